// The station's web server: the page, the JSON API and the live socket, on
// the program's one Asio loop (network/core/io_loop.h).
//
//   GET /                        the page (also /app.js, /style.css)
//   GET /api/state               the station's state (web_json.h)
//   GET /api/recordings          the recordings, newest first
//   GET /api/recordings/<name>   one recording with its summary text
//   GET /api/detections          the recent detections, newest first
//   GET /files/<name>.csv|.txt|.png   downloads of a listed recording
//   GET /api/helicorder?date=&cha=  a UTC day of the archive as a PNG (archive_views.h)
//   GET /api/traces?start=&seconds=  a stretch of the archive's three channels
//   GET /live  (WebSocket)       the state at each refresh and every sample
//   GET /metrics                 the station's metrics for Prometheus, when
//                                WebSources::metricsText is set
//   GET, POST /fdsnws/...        the FDSN web services (web_fdsn.cpp), when given
//
// Read only: GET and HEAD, nothing else. Each connection runs on a strand
// of its own with a time-out on every read and write; a bounded number of
// connections (at most half the descriptors the process may open), a
// bounded request head that must arrive within a few seconds, and no
// request body. When every slot is taken, the connection waiting longest
// for its head gives its slot to the new one. Downloads go out from the
// file in pieces. A live client
// has a bounded queue of messages; a client that lets it overflow is
// dropped (and said), so it never slows reception or another client. The
// receive thread only publishes to the board and the ring; the server reads
// them ten times a second on the loop.
//
// With a token in the settings every request but the page's own files needs
// it: "Authorization: Bearer <token>", "?token=<token>" or the cookie the
// page gets when it is opened with ?token=. Without one, a request is
// answered only when its Host names this machine (the listen address,
// 127.0.0.1, [::1], localhost or [Web] hostNames, any port): pages of other
// sites whose names resolve here get nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "network/core/io_loop.h"
#include "network/core/live_samples.h"
#include "network/core/station_state.h"
#include "network/web/web_settings.h"

namespace trv::net::fdsn {
class FdsnService;
}

namespace trv::net::web {

class ArchiveViews;

struct WebSources {
  const StationStateBoard* board = nullptr;  // must outlive the server
  const LiveSampleRing* ring = nullptr;      // must outlive the server
  std::filesystem::path recordingsFolder;    // the station's Accelerogram folder
  std::function<int()> languageNumber;       // the station's language setting; empty: English
  ArchiveViews* archive = nullptr;           // the archive's helicorder and traces; nullptr: none
  // /api/detections: the station's recent detections as a JSON array,
  // newest first (network/mqtt/detection_messages.h); called on the
  // loop's thread, must not block for long. Empty: no detection ([]).
  std::function<std::string()> detectionsJson;
  // Lines worth saying (a client dropped); called on the loop's thread, must
  // not block. May be empty.
  std::function<void(const std::string&)> say;
  // The text of /metrics (Prometheus' text format), on the loop's thread;
  // must not block for long. Empty: /metrics is not served.
  std::function<std::string()> metricsText;
  // The FDSN web services under /fdsnws/ (network/fdsn); null: none.
  std::shared_ptr<const fdsn::FdsnService> fdsn;
};

struct WebCounters {
  std::uint64_t connectionsRefused = 0;  // over maxConnections with no slot to free
  std::uint64_t connectionsEvicted = 0;  // waiting for a request head when a slot was needed
  std::uint64_t requestsRefused = 0;     // 4xx answers (bad, forbidden, unknown, too large)
  std::uint64_t liveClientsDropped = 0;  // their queue overflowed
  int connectionsOpen = 0;
  int liveClients = 0;
  int connectionLimit = 0;  // maxConnections as the descriptor limit allows it
};

// An address that opens the page when the server listens on `listenAddress`:
// the machine's name for 0.0.0.0 or ::, an IPv6 address in brackets.
std::string pageAddressOf(const std::string& listenAddress, std::uint16_t port);

class WebServer {
 public:
  WebServer(IoLoop& loop, WebSettings settings, WebSources sources);
  ~WebServer();  // stop()
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds and listens; false with the reason in `error` (a port taken, an
  // address not here, a token missing for a non-loopback address). Raises
  // the process's soft descriptor limit to its hard one where allowed, and
  // says when maxConnections had to be lowered to fit it.
  bool start(std::string& error);
  // Closes the listener and every connection; waits for the loop to do it.
  void stop();
  // The port listened on (the one chosen when the settings said 0).
  std::uint16_t port() const;
  // "http://127.0.0.1:8088/": where to open the page (pageAddressOf).
  std::string pageAddress() const;
  WebCounters counters() const;

  // The largest number of samples in one live message (60 s).
  static constexpr std::size_t kMaxBatchSamples = 6000;

  struct Impl;

 private:
  IoLoop& loop_;
  std::shared_ptr<Impl> impl_;
};

}  // namespace trv::net::web
