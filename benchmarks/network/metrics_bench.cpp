// The cost of one /metrics scrape's text: the station's families gathered
// from a station and a state board, the process's /proc reads, the clock's
// state, the feed latency histogram, serialized by prometheus-cpp
// ("Gathered"); and a scrape within the cache's second ("Cached"), which is
// what a scrape storm costs per request besides HTTP.
#include <benchmark/benchmark.h>

#include "acquisition/monitor_settings.h"
#include "assembly/station_metrics.h"

namespace {

using trv::assembly::StationMetrics;

void scrapeBenchmark(benchmark::State& state, std::chrono::milliseconds cacheFor) {
  trv::AcquisitionSettings settings;
  trv::Station station(settings);
  trv::net::StationStateBoard board;
  board.publish({.utcMillis = 0, .framesReceived = 123456});
  StationMetrics metrics(cacheFor);
  metrics.parts().station = &station;
  metrics.parts().board = &board;
  for (int i = 0; i < 1000; ++i) metrics.recordSent(1000 * (i % 300));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = metrics.text();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["text_bytes"] = static_cast<double>(bytes);
  state.counters["gatherings"] = static_cast<double>(metrics.gatherings());
}

void gathered(benchmark::State& state) { scrapeBenchmark(state, std::chrono::milliseconds(0)); }
void cached(benchmark::State& state) { scrapeBenchmark(state, std::chrono::seconds(1)); }

}  // namespace

BENCHMARK(gathered)->Name("MetricsScrapeGathered")->Unit(benchmark::kMicrosecond);
BENCHMARK(cached)->Name("MetricsScrapeCached")->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
