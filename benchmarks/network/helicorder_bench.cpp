// The cost of the archive's day plot: a whole UTC day of HNE, HNN and HNZ at
// 100 Hz (3 x 8.64 million samples, Steim-2 records as the feed writes them)
// in a temporary SDS archive, made once. One iteration is one step:
//   ReadDay:      decode one channel's day file (libmseed), every sample;
//   ReduceDay:    one channel's samples into the per-column min/max;
//   RenderPng:    draw and encode the picture from the columns;
//   DrawDay:      the whole: read, reduce, marks, draw (what a request or the
//                 day's end costs);
//   Traces900s:   /api/traces for 15 minutes of the three channels with the
//                 intensity over time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "feed/mseed_packer.h"
#include "feed/sds_archive.h"
#include "feed/sds_reader.h"
#include "network/web/archive_views.h"
#include "reports/helicorder.h"

namespace {

namespace fs = std::filesystem;
using namespace trv;

constexpr std::int64_t kDay = 1'797'379'200'000'000;  // 2026-12-16 00:00 UTC, µs
constexpr std::int64_t kSamples = 8'640'000;
const feed::StreamId kHnz{"XX", "TRV01", "00", "HNZ"};

// The archive, written once for all benchmarks: sensor noise of some
// hundred counts (0.01-0.05 gal) with a slow drift, as a quiet day gives.
const fs::path& archive() {
  static const fs::path root = [] {
    const fs::path r = fs::temp_directory_path() / ("trv-helicorder-bench-" + std::to_string(::getpid()));
    feed::SdsArchive sds(r);
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 150);
    for (const char* channel : {"HNE", "HNN", "HNZ"}) {
      feed::ChannelPacker packer({"XX", "TRV01", "00", channel}, 10'000, 0,
                                 [&sds](const feed::PackedRecord& rec) { sds.write(rec); });
      for (std::int64_t i = 0; i < kSamples; ++i) {
        const double drift = 500 * std::sin(static_cast<double>(i) * 1e-5);
        packer.add(kDay + i * 10'000, static_cast<std::int32_t>(noise(random) + drift), i == 0, feed::ClockQuality{});
      }
      packer.flush();
    }
    sds.close();
    return r;
  }();
  return root;
}

struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    fs::remove_all(fs::temp_directory_path() / ("trv-helicorder-bench-" + std::to_string(::getpid())), ec);
  }
} cleanup;

void ReadDay(benchmark::State& state) {
  const fs::path& root = archive();
  for (auto _ : state) {
    std::int64_t sum = 0;
    const auto stats = feed::readSdsRange(root, kHnz, kDay, kDay + 86'400'000'000,
                                          [&sum](std::int64_t, double, std::span<const std::int32_t> c) {
                                            sum += static_cast<std::int64_t>(c.size());
                                          });
    if (sum != kSamples) state.SkipWithError("samples missing");
    benchmark::DoNotOptimize(stats);
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(ReadDay)->Unit(benchmark::kMillisecond);

std::vector<std::pair<std::int64_t, std::vector<std::int32_t>>> daySamples() {
  std::vector<std::pair<std::int64_t, std::vector<std::int32_t>>> blocks;
  feed::readSdsRange(archive(), kHnz, kDay, kDay + 86'400'000'000,
                     [&blocks](std::int64_t start, double, std::span<const std::int32_t> c) {
                       blocks.emplace_back(start, std::vector<std::int32_t>(c.begin(), c.end()));
                     });
  return blocks;
}

void ReduceDay(benchmark::State& state) {
  const auto blocks = daySamples();
  for (auto _ : state) {
    reports::HelicorderDay day({kDay, 30, reports::kHelicorderColumns});
    for (const auto& [start, counts] : blocks) day.add(start, 100.0, counts);
    benchmark::DoNotOptimize(day.samples());
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(ReduceDay)->Unit(benchmark::kMillisecond);

void RenderPng(benchmark::State& state) {
  reports::HelicorderDay day({kDay, static_cast<int>(state.range(0)), reports::kHelicorderColumns});
  for (const auto& [start, counts] : daySamples()) day.add(start, 100.0, counts);
  for (auto _ : state) {
    std::string error;
    auto png = reports::renderHelicorderPng(day, {.title = "bench", .utcOffsetSeconds = {}, .note = ""}, error);
    if (!png) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(png);
  }
}
BENCHMARK(RenderPng)->Arg(30)->Arg(15)->Unit(benchmark::kMillisecond);

net::web::ArchiveViewsOptions options() {
  return {.archiveRoot = archive(),
          .station = {"XX", "TRV01", "00", ""},
          .dataDir = archive() / "none",
          .helicorder = {},
          .retentionDays = 0,
          .writeDailyFiles = false,
          .say = {},
          .nowMicros = [] { return kDay + 2 * 86'400'000'000LL; }};
}

void DrawDay(benchmark::State& state) {
  net::web::ArchiveViews views(options());
  for (auto _ : state) {
    std::string error;
    auto png = views.drawDay(kDay, "HNZ", error);
    if (!png) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(png);
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(DrawDay)->Unit(benchmark::kMillisecond);

void Traces900s(benchmark::State& state) {
  net::web::ArchiveViews views(options());
  for (auto _ : state) {
    auto answer = views.traces(kDay + 3600'000'000LL, 900, 1000);
    if (answer.status != 200) state.SkipWithError(answer.body.c_str());
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(Traces900s)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
