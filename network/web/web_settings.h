// The [Web] section of the settings file: whether the station serves its own
// web page, where it listens and the limits that keep a slow or hostile
// client from costing reception anything.
//
//   [Web]
//   enabled=1                 0 or 1; default 1 in trevalo-station, 0 in the monitor
//   address=127.0.0.1         listen address; 0.0.0.0 opens it to the local network
//   port=8088                 TCP port; 0 takes a free one (tests)
//   token=...                 access token; required when the address is not loopback
//   maxConnections=64         open sockets at once (HTTP and live sockets together; at
//                             most half the descriptors the process may open)
//   timeoutSeconds=15         each write of a reply must leave within this time (a
//                             request head within 5 s, or this when shorter)
//   hostNames=station.lan     names besides 127.0.0.1, [::1], localhost and the listen
//                             address that a request without a token may be sent to
//                             (comma separated)
//   metrics=1                 0 or 1; the station's metrics for Prometheus at /metrics
//                             (with the page, under the same token); default 1
//
// The token is read here and compared by the server; it is never printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace trv::net::web {

struct WebSettings {
  bool enabled = false;
  std::string address = "127.0.0.1";
  std::uint16_t port = 8088;
  std::string token;  // empty: no token asked for (loopback only)
  int maxConnections = 64;
  int timeoutSeconds = 15;
  // Without a token, a request's Host must name this machine: the listen
  // address, 127.0.0.1, [::1], localhost or one of these (lower case, no
  // port). Keeps pages of other sites whose names resolve here (DNS
  // rebinding) from reading the station.
  std::vector<std::string> hostNames;
  // GET /metrics: the station's metrics in Prometheus' text format.
  bool metrics = true;
  // Largest request head (request line and headers), bytes. Requests carry
  // no body: the page only reads.
  std::size_t maxHeaderBytes = 8192;
  // Messages waiting for one live client before it is dropped: about 5 s
  // of batches and states. Not in the settings file.
  std::size_t liveQueueMessages = 64;
};

// Reads one "Web/<key>" value of the settings file; nullopt when missing.
using SettingLookup = std::function<std::optional<std::string>(const std::string& key)>;

// The section as read; a missing or malformed value keeps its default, and
// a malformed one adds a line to `problems` that names the key and the value
// used instead. `enabledByDefault`: the service serves the page unless told
// not to, the monitor only when told to.
WebSettings readWebSettings(const SettingLookup& lookup, bool enabledByDefault, std::vector<std::string>& problems);

// Empty when the settings can be served; otherwise why not, in words that
// never contain the token.
std::string checkWebSettings(const WebSettings& settings);

// True when a settings file holding a token may be read by others than its
// owner (group or other read bits set); the token should be in a 0600 file.
bool readableByOthers(const std::string& settingsFile);

// True for 127.0.0.0/8 and ::1.
bool isLoopbackAddress(const std::string& address);

}  // namespace trv::net::web
