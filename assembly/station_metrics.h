// The station's metrics for Prometheus, served at /metrics by the web page
// ([Web] metrics=1, the default, whenever the page is served).
//
// Read at scrape time from the counters and states the parts keep anyway
// (the state board, the frame assembler and loss counter, the recorder, the
// report worker, the feed, SeedLink, MQTT and push, the web server), on the
// web server's loop thread: the receive thread does nothing for them. The
// one family observed as it happens is the feed's latency, a histogram fed
// by the SeedLink server. The text is gathered at most once a second
// (MetricsExposition), so a scrape storm costs one gathering a second and
// the web server's connection limits do the rest. The metric names are
// listed in the README.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "acquisition/station.h"
#include "assembly/station_feed.h"
#include "network/core/station_state.h"
#include "network/metrics/metrics_exposition.h"
#include "network/mqtt/station_messaging.h"
#include "network/web/web_server.h"
#include "reports/report_worker.h"

namespace prometheus {
class Histogram;
}

namespace trv::assembly {

// What the metrics read. A null pointer is a part that is off (its families
// are left out). Set before the first scrape; each part must outlive the
// scrapes (the web server that asks for them).
struct StationMetricParts {
  const Station* station = nullptr;
  const net::StationStateBoard* board = nullptr;  // also the receive rate
  const StationFeed* feed = nullptr;
  net::StationMessaging* messaging = nullptr;
  const reports::EventReportWorker* reports = nullptr;
  const net::web::WebServer* web = nullptr;
};

// The clock's error and the board's frame rate as the feed's time fit
// measures them. Without a feed, or before its first frames, boardTimingOf
// gives nothing and the gauges (trevalo_clock_error_seconds,
// trevalo_board_rate_hertz, trevalo_arrival_spread_seconds) are left out.
struct BoardTiming {
  double clockErrorSeconds = -1.0;  // -1: the kernel gives none
  double boardRateHertz = 0.0;
  double residualSpreadSeconds = 0.0;
};
std::optional<BoardTiming> boardTimingOf(const StationFeed* feed);

class StationMetrics {
 public:
  // `cacheFor`: how long one gathering's text is served (benchmarks set 0).
  explicit StationMetrics(std::chrono::milliseconds cacheFor = net::metrics::MetricsExposition::kCacheFor);
  StationMetrics(const StationMetrics&) = delete;
  StationMetrics& operator=(const StationMetrics&) = delete;

  StationMetricParts& parts() { return parts_; }

  // The recorder's closed-file hook (its writer thread): a recording made
  // whole, or one whose writes failed.
  void recordingClosed(bool whole);
  // The SeedLink server's hook (the loop): one record sent in real time,
  // `closeToSendMicros` after its end.
  void recordSent(std::int64_t closeToSendMicros);

  // The text for /metrics (any thread; gathered at most once a second).
  std::string text() { return exposition_.text(); }
  std::uint64_t gatherings() const { return exposition_.gatherings(); }

 private:
  void gather(net::metrics::ScrapeSet& set) const;

  StationMetricParts parts_;
  std::atomic<std::uint64_t> recordingsMade_{0};
  std::atomic<std::uint64_t> recordingsBroken_{0};
  net::metrics::MetricsExposition exposition_;
  prometheus::Histogram* feedLatency_ = nullptr;  // owned by the exposition's registry
};

}  // namespace trv::assembly
