// The station's metrics in Prometheus' text format, built with Prometheus'
// own C++ client library (its core: registry, histograms, text serializer).
//
// Most values already live in the parts as counters and states of their
// own (atomics, short locks): a Gather callback reads them at scrape time
// into a ScrapeSet, so nothing is counted twice and the receive thread does
// no work for the metrics. What only exists as a stream of observations (a
// latency) is a histogram in the registry, observed where it happens.
//
// A scrape storm costs one gathering a second: the text is kept for
// `cacheFor` and every scrape in that time gets the same text.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <prometheus/labels.h>
#include <prometheus/metric_family.h>
#include <prometheus/registry.h>
#include <string>
#include <vector>

namespace trv::net::metrics {

// The families of one scrape. Samples of one name (with different labels)
// go into one family; the help text is the first one given.
class ScrapeSet {
 public:
  // A total since the start (names end in _total).
  void counter(const std::string& name, const std::string& help, double value,
               const prometheus::Labels& labels = {});
  // A value now (NaN when unknown: Prometheus takes NaN).
  void gauge(const std::string& name, const std::string& help, double value,
             const prometheus::Labels& labels = {});
  std::vector<prometheus::MetricFamily>& families() { return families_; }

 private:
  prometheus::ClientMetric& add(const std::string& name, const std::string& help, prometheus::MetricType type,
                                const prometheus::Labels& labels);
  std::vector<prometheus::MetricFamily> families_;
};

// process_cpu_seconds_total and process_resident_memory_bytes of this
// process (/proc/self); a value that cannot be read is left out.
void gatherProcess(ScrapeSet& set);

class MetricsExposition {
 public:
  using Gather = std::function<void(ScrapeSet&)>;
  static constexpr std::chrono::milliseconds kCacheFor{1000};

  // `gather` is called from the thread that asks for the text, never with
  // a lock held; it must not block for long.
  explicit MetricsExposition(Gather gather, std::chrono::milliseconds cacheFor = kCacheFor);
  MetricsExposition(const MetricsExposition&) = delete;
  MetricsExposition& operator=(const MetricsExposition&) = delete;

  // For the families observed between scrapes (histograms). Thread-safe.
  prometheus::Registry& registry() { return *registry_; }

  // Any thread: the registry's families and the gathered ones in the text
  // format (version 0.0.4). Gathered at most once per `cacheFor`; in
  // between, the text of the last gathering.
  std::string text();
  // How many times the families were gathered (for tests and benchmarks).
  std::uint64_t gatherings() const { return gatherings_.load(std::memory_order_relaxed); }

  // The Content-Type of the text.
  static constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

 private:
  Gather gather_;
  std::chrono::milliseconds cacheFor_;
  std::shared_ptr<prometheus::Registry> registry_;
  std::mutex mutex_;  // guards cached_ and cachedAt_
  std::string cached_;
  std::optional<std::chrono::steady_clock::time_point> cachedAt_;
  std::atomic<std::uint64_t> gatherings_{0};
};

}  // namespace trv::net::metrics
