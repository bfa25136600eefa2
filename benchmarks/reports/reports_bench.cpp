// The cost of one event report of a 300-second record: the JMA record
// AA06EA01 (30000 samples), and the same samples as a station accelerogram
// written with the recorder's row format into a temporary folder. One
// iteration is one whole step:
//   ReadRecord:      parse the CSV file;
//   JmaIntensity:    three forward and three inverse transforms of 32768
//                    points, the filter, the 0.3 s rank;
//   Analyse:         JMA intensity, drift-free PGV (65536 points), peaks and
//                    the live intensity run over the record;
//   RenderPng:       draw and encode the figure;
//   WholeReport/png: read, analyse, draw, write .png, .txt and events.csv.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "acquisition/clock.h"
#include "acquisition/wave_recorder.h"
#include "reports/event_report.h"
#include "reports/report_plot.h"

namespace {

namespace fs = std::filesystem;
using namespace trv;
using namespace trv::reports;

const fs::path kJmaRecord = fs::path(STATION_DATA_DIR) / "jma" / "AA06EA01.csv";

StrongMotionRecord load(const fs::path& path) {
  std::string error;
  auto record = readStrongMotionRecord(path, error);
  if (!record) {
    std::fprintf(stderr, "reports_bench: %s\n", error.c_str());
    std::exit(1);
  }
  return *record;
}

// The JMA samples as the station would have recorded them.
fs::path stationRecording(const fs::path& dir) {
  const StrongMotionRecord jma = load(kJmaRecord);
  const LocalTime first{2000, 10, 6, 13, 30, 10, 0};
  std::string bytes =
      "\xEF\xBB\xBF"
      "日付,時間,ms, 震度, 合成GAL(フィルタ有), X軸(E-W), Y軸(N-S), Z軸(U-D), 合成速度\r\n\r\n";
  for (std::size_t i = 0; i < jma.samplesGal.size(); ++i) {
    const auto& s = jma.samplesGal[i];
    appendWaveRow(bytes, addMilliseconds(first, 10LL * static_cast<long long>(i)), {3.0, 1.0, s[0], s[1], s[2], 0.5});
  }
  const fs::path path = dir / waveFileName(first);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

void ReadRecord(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(load(kJmaRecord));
}

void JmaIntensityOf300s(benchmark::State& state) {
  const StrongMotionRecord record = load(kJmaRecord);
  for (auto _ : state) benchmark::DoNotOptimize(computeJmaIntensity(record.samplesGal));
}

void Analyse(benchmark::State& state) {
  const StrongMotionRecord record = load(kJmaRecord);
  std::string error;
  for (auto _ : state) benchmark::DoNotOptimize(analyseRecord(record, "AA06EA01", error));
}

void RenderPng(benchmark::State& state) {
  std::string error;
  const auto analysis = analyseRecord(load(kJmaRecord), "AA06EA01", error);
  for (auto _ : state) benchmark::DoNotOptimize(renderReportPng(*analysis, error));
}

void WholeReport(benchmark::State& state, bool stationFormat) {
  const fs::path dir = fs::temp_directory_path() / ("trv_reports_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path record = stationFormat ? stationRecording(dir) : kJmaRecord;
  const ReportOptions options{.outDir = dir, .png = state.range(0) != 0};
  for (auto _ : state) {
    const ReportOutcome out = makeEventReport(record, options);
    if (!out.ok) state.SkipWithError(out.error.c_str());
  }
  fs::remove_all(dir);
}

BENCHMARK(ReadRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(JmaIntensityOf300s)->Unit(benchmark::kMillisecond);
BENCHMARK(Analyse)->Unit(benchmark::kMillisecond);
BENCHMARK(RenderPng)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeReport, JmaCsv, false)->Arg(0)->Arg(1)->ArgName("png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeReport, StationCsv, true)->Arg(0)->Arg(1)->ArgName("png")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
