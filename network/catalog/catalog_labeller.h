// Names a detection after the catalog's earthquake that explains it: asks
// an FDSN event web service ([Detection] CatalogUrl) some time after the
// detection (CatalogFirstDelay) and, when that found nothing, once more
// later (CatalogSecondDelay): catalogs publish an event minutes after it.
// A match (network/catalog/fdsn_events.h) is written into the station's
// detections table: the catalog label and the verdict "earthquake".
//
// One worker thread of its own (libcurl): detected() only copies into a
// bounded queue (a full one drops the detection, counted) and returns.
// Every query has a time limit and takes at most kMaxAnswerBytes; a query
// that fails (no answer, a status other than 200 or 204, an answer that is
// no FDSN text or too large) gives no label, is said once (the same
// failure again is not said until a query succeeds), and the next query
// waits a back-off (5 s doubling up to 5 min). Stopping abandons a query
// in hand at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "detection/detection.h"
#include "detection/network_settings.h"

namespace trv::net::catalog {

class CatalogLabeller {
 public:
  using Say = std::function<void(const std::string&)>;
  using Update = std::function<bool(std::int64_t startMicros, const std::function<void(detection::Detection&)>&)>;
  static constexpr std::size_t kQueueCapacity = 64;
  static constexpr std::size_t kMaxAnswerBytes = 1 << 20;

  // `latitude`, `longitude`: the station's, as it publishes them (rounded).
  CatalogLabeller(const detection::DetectionNetworkSettings& settings, double latitude, double longitude,
                  Update update, Say say);
  ~CatalogLabeller();  // stop()
  CatalogLabeller(const CatalogLabeller&) = delete;
  CatalogLabeller& operator=(const CatalogLabeller&) = delete;

  void stop();
  // Any thread: queue a new detection for its queries.
  void detected(const detection::Detection& d);

  std::uint64_t queries() const { return queries_.load(); }
  std::uint64_t failures() const { return failures_.load(); }
  std::uint64_t labelled() const { return labelled_.load(); }
  std::uint64_t dropped() const { return dropped_.load(); }
  // Queued or asked for, not yet done with.
  std::size_t pending() const;

 private:
  using Steady = std::chrono::steady_clock;
  struct Pending {
    detection::Detection detection;
    int attempt = 0;  // 0: the first query, 1: the second
    Steady::time_point due;
  };

  void run(std::stop_token stop);
  void ask(Pending p, const std::stop_token& stop);
  // The answer's body, or nullopt with the reason.
  std::optional<std::string> fetch(const std::string& url, const std::stop_token& stop, std::string& reason);

  detection::DetectionNetworkSettings settings_;
  double latitude_;
  double longitude_;
  Update update_;
  Say say_;
  std::string shownUrl_;

  // The worker's only.
  std::string lastFailure_;
  int backoffStep_ = 0;
  Steady::time_point nextQuery_{};

  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Pending> queue_;
  std::uint64_t handedIn_ = 0;  // detections handed in so far
  bool busy_ = false;
  std::atomic<std::uint64_t> queries_{0};
  std::atomic<std::uint64_t> failures_{0};
  std::atomic<std::uint64_t> labelled_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::jthread thread_;  // last
};

}  // namespace trv::net::catalog
