#include "network/metrics/metrics_exposition.h"

#include <prometheus/text_serializer.h>

#include <algorithm>
#include <sstream>

#include "network/metrics/process_usage.h"

namespace trv::net::metrics {

prometheus::ClientMetric& ScrapeSet::add(const std::string& name, const std::string& help,
                                         prometheus::MetricType type, const prometheus::Labels& labels) {
  auto family = std::find_if(families_.begin(), families_.end(),
                             [&name](const prometheus::MetricFamily& f) { return f.name == name; });
  if (family == families_.end()) {
    families_.push_back(prometheus::MetricFamily{.name = name, .help = help, .type = type, .metric = {}});
    family = std::prev(families_.end());
  }
  prometheus::ClientMetric& metric = family->metric.emplace_back();
  for (const auto& [key, value] : labels) metric.label.push_back({key, value});
  return metric;
}

void ScrapeSet::counter(const std::string& name, const std::string& help, double value,
                        const prometheus::Labels& labels) {
  add(name, help, prometheus::MetricType::Counter, labels).counter.value = value;
}

void ScrapeSet::gauge(const std::string& name, const std::string& help, double value,
                      const prometheus::Labels& labels) {
  add(name, help, prometheus::MetricType::Gauge, labels).gauge.value = value;
}

void gatherProcess(ScrapeSet& set) {
  const ProcessUsage usage = processUsage();
  if (usage.cpuSeconds) {
    set.counter("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.", *usage.cpuSeconds);
  }
  if (usage.residentBytes) {
    set.gauge("process_resident_memory_bytes", "Resident memory size in bytes.", *usage.residentBytes);
  }
}

MetricsExposition::MetricsExposition(Gather gather, std::chrono::milliseconds cacheFor)
    : gather_(std::move(gather)), cacheFor_(cacheFor), registry_(std::make_shared<prometheus::Registry>()) {}

std::string MetricsExposition::text() {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    if (cachedAt_ && now - *cachedAt_ < cacheFor_) return cached_;
  }
  // Gathered without the lock: the callback reads other parts' locks. Two
  // threads that find the text old at once both gather; the later one's
  // text stays.
  ScrapeSet set;
  if (gather_) gather_(set);
  std::vector<prometheus::MetricFamily> families = registry_->Collect();
  for (auto& family : set.families()) families.push_back(std::move(family));
  std::ostringstream out;
  prometheus::TextSerializer().Serialize(out, families);
  gatherings_.fetch_add(1, std::memory_order_relaxed);
  std::string text = out.str();
  std::lock_guard lock(mutex_);
  cached_ = text;
  cachedAt_ = now;
  return text;
}

}  // namespace trv::net::metrics
