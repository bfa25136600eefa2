// Per-frame cost of the motion measures on a real record (JMA AA06EA01,
// 30000 frames, packed into frames and accepted as the station does), one
// benchmark iteration per frame:
//   Window*: only the 0.3-second acceleration (store + order statistic);
//   Frame*:  the whole measure step of a frame.
// The literal method copies and sorts the whole window (1000 values every
// frame, or 6000 once a second); the engine keeps a sorted ring (10 s) or the
// 30 largest values of each block (60 s). Before timing, both are run over
// the whole record in both modes and must give identical accel03 on every
// frame, else the program exits with status 1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "acquisition/frame_assembler.h"
#include "acquisition/intensity_engine.h"
#include "detection/sta_lta_detector.h"
#include "support/literal_intensity.h"
#include "tools/support/strong_motion_record.h"

namespace {

using namespace trv;

std::vector<SensorReadings> gReadings;  // per frame, after field acceptance
std::vector<double> gCompositeGal;      // per frame, the engine's compositeGal

bool loadRecord() {
  std::string error;
  const auto record = readStrongMotionRecord(std::string(STATION_DATA_DIR) + "/jma/AA06EA01.csv", error);
  if (!record) {
    std::fprintf(stderr, "acquisition_bench: %s\n", error.c_str());
    return false;
  }
  SensorReadings r;
  for (const auto& frame : packRecordFrames(*record)) {
    acceptFields(frame, r);
    gReadings.push_back(r);
  }
  IntensityEngine engine;
  for (std::size_t i = 0; i < gReadings.size(); ++i) {
    engine.process(gReadings[i], static_cast<int>(i % 1000), {});
    engine.endOfFrame(gReadings[i]);
    gCompositeGal.push_back(engine.measures().compositeGal);
  }
  return true;
}

// The literal window: copy and sort (descending), element 29.
class LiteralWindow {
 public:
  double step(double compositeGal, int sampleIndex, bool window60s) {
    if (!window60s) {
      ring_[static_cast<std::size_t>(sampleIndex)] = compositeGal;
      std::vector<double> copy(ring_.begin(), ring_.end());
      std::sort(copy.begin(), copy.end(), std::greater<>());
      return accel03_ = copy[29];
    }
    current_[static_cast<std::size_t>(sampleIndex % 100)] = compositeGal;
    if (sampleIndex % 100 == 0) {
      std::sort(sortBuffer_.begin(), sortBuffer_.end(), std::greater<>());
      accel03_ = sortBuffer_[29];
    }
    if (sampleIndex % 100 == 99) {
      blocks_[blockIndex_] = current_;
      for (std::size_t b = 0; b < 60; ++b) std::copy(blocks_[b].begin(), blocks_[b].end(), sortBuffer_.begin() + 100 * b);
      blockIndex_ = (blockIndex_ + 1) % 60;
    }
    return accel03_;
  }

 private:
  std::array<double, 1000> ring_{};
  std::array<double, 100> current_{};
  std::array<std::array<double, 100>, 60> blocks_{};
  std::size_t blockIndex_ = 0;
  std::vector<double> sortBuffer_ = std::vector<double>(6000, 0.0);
  double accel03_ = 0.0;
};

bool sameAccel03OnEveryFrame() {
  for (const bool window60s : {false, true}) {
    LiteralWindow literalWindow;
    JmaWindow window;
    test::LiteralIntensity literal;
    IntensityEngine engine;
    const IntensityOptions options{.window60s = window60s};
    double accel03 = 0.0;
    for (std::size_t i = 0; i < gReadings.size(); ++i) {
      const int sampleIndex = static_cast<int>(i % 1000);
      const double want = literalWindow.step(gCompositeGal[i], sampleIndex, window60s);
      accel03 = window.step(gCompositeGal[i], sampleIndex, window60s, accel03);
      literal.process(gReadings[i], sampleIndex, options);
      engine.process(gReadings[i], sampleIndex, options);
      literal.endOfFrame(gReadings[i]);
      engine.endOfFrame(gReadings[i]);
      if (std::bit_cast<std::uint64_t>(want) != std::bit_cast<std::uint64_t>(accel03) ||
          std::bit_cast<std::uint64_t>(literal.m.accel03) != std::bit_cast<std::uint64_t>(engine.measures().accel03)) {
        std::fprintf(stderr, "acquisition_bench: accel03 differs at frame %zu (%s mode)\n", i,
                     window60s ? "60 s" : "10 s");
        return false;
      }
    }
    std::printf("accel03 identical on all %zu frames, %s mode\n", gReadings.size(), window60s ? "60 s" : "10 s");
  }
  return true;
}

template <class Window>
void windowBenchmark(benchmark::State& state) {
  const bool window60s = state.range(0) == 60;
  Window window;
  std::size_t i = 0;
  double accel03 = 0.0;
  for (auto _ : state) {
    const int sampleIndex = static_cast<int>(i % 1000);
    if constexpr (std::is_same_v<Window, LiteralWindow>) {
      accel03 = window.step(gCompositeGal[i], sampleIndex, window60s);
    } else {
      accel03 = window.step(gCompositeGal[i], sampleIndex, window60s, accel03);
    }
    benchmark::DoNotOptimize(accel03);
    i = i + 1 == gCompositeGal.size() ? 0 : i + 1;
  }
}

template <class Engine>
void frameBenchmark(benchmark::State& state) {
  const IntensityOptions options{.window60s = state.range(0) == 60};
  Engine engine;
  std::size_t i = 0;
  for (auto _ : state) {
    engine.process(gReadings[i], static_cast<int>(i % 1000), options);
    engine.endOfFrame(gReadings[i]);
    benchmark::ClobberMemory();
    i = i + 1 == gReadings.size() ? 0 : i + 1;
  }
}

// The earthquake detector's per-frame work on the receive thread: three
// axes band-passed, the averages, the state and the detection's shape (the
// record's strong motion makes detections start and end).
void detectorBenchmark(benchmark::State& state) {
  detection::StaLtaDetector detector(detection::DetectionSettings{});
  std::size_t i = 0;
  std::int64_t micros = 0;
  for (auto _ : state) {
    const SensorReadings& r = gReadings[i];
    auto ended = detector.push(r.accelX, r.accelY, r.accelZ, micros);
    benchmark::DoNotOptimize(ended);
    micros += 10000;
    i = i + 1 == gReadings.size() ? 0 : i + 1;
  }
}

// 60 s mode does its heavy work once per 100 frames: run whole seconds.
constexpr benchmark::IterationCount kFrames = 30000;

BENCHMARK(windowBenchmark<LiteralWindow>)->Name("WindowLiteral")->Arg(10)->Arg(60)->Iterations(kFrames);
BENCHMARK(windowBenchmark<JmaWindow>)->Name("WindowEngine")->Arg(10)->Arg(60)->Iterations(kFrames);
BENCHMARK(frameBenchmark<test::LiteralIntensity>)->Name("FrameLiteral")->Arg(10)->Arg(60)->Iterations(kFrames);
BENCHMARK(frameBenchmark<IntensityEngine>)->Name("FrameEngine")->Arg(10)->Arg(60)->Iterations(kFrames);
BENCHMARK(detectorBenchmark)->Name("FrameDetector")->Iterations(10 * kFrames);

}  // namespace

int main(int argc, char** argv) {
  if (!loadRecord() || !sameAccel03OnEveryFrame()) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
