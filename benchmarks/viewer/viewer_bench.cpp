#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "common/shared_gal_block.h"
#include "viewer/core/face_composer.h"
#include "viewer/core/viewer_core.h"

namespace {

using trv::viewer::PixelBuffer;
using trv::viewer::Rect;
using trv::viewer::ViewerCore;

// Publishes one intensity sample and one batch of a 2 Hz wave of `amplitude`
// gal, as the monitor does four times (intensity) and twenty times (batch) a
// second.
void publish(std::array<std::byte, 256>& block, int item, double amplitude) {
  namespace gal = trv::gal;
  block[gal::kIntensityValue] = std::byte(static_cast<std::uint8_t>(30 + item % 40));
  gal::storeFlagPair(block.data(), gal::kIntensityBusy, gal::kPublishedFlags);
  for (int axis = 0; axis < 3; ++axis) {
    for (std::size_t k = 0; k < 5; ++k) {
      const double t = (item * 5.0 + double(k)) / 100.0;
      gal::storeDouble(block.data(), gal::axisOffset(axis) + 8 * k, amplitude * std::sin(12.566 * t + axis));
    }
  }
  gal::storeFlagPair(block.data(), gal::kAccelBusy, gal::kPublishedFlags);
}

// One tick that consumes an intensity sample and a batch drawn into all 24
// strips; every 180th includes the shift of all 25 strips.
void BM_TickWithIntensityAndBatch(benchmark::State& state) {
  const double amplitude = static_cast<double>(state.range(0));
  std::array<std::byte, 256> block{};
  ViewerCore core(false);
  core.openBlock(block.data());
  std::vector<Rect> repaint;
  int item = 0;
  for (auto _ : state) {
    state.PauseTiming();
    publish(block, item++, amplitude);
    repaint.clear();
    state.ResumeTiming();
    core.tick(repaint);
    benchmark::DoNotOptimize(repaint.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TickWithIntensityAndBatch)->Arg(2)->Arg(400)->Arg(1000000);

// A tick with nothing published: the cost of polling alone.
void BM_IdleTick(benchmark::State& state) {
  std::array<std::byte, 256> block{};
  ViewerCore core(false);
  core.openBlock(block.data());
  std::vector<Rect> repaint;
  for (auto _ : state) {
    repaint.clear();
    core.tick(repaint);
    benchmark::DoNotOptimize(repaint.data());
  }
}
BENCHMARK(BM_IdleTick);

// The whole face: sheet regions, caption sprite, intensity window, label
// cells and the three stretched bands.
void BM_Paint(benchmark::State& state) {
  std::array<std::byte, 256> block{};
  ViewerCore core(state.range(0) != 0);  // minRange: 31 -> 33 rows; else 61 -> 33
  core.openBlock(block.data());
  std::vector<Rect> repaint;
  for (int i = 0; i < 200; ++i) {
    publish(block, i, 2.0);
    core.tick(repaint);
  }
  const PixelBuffer sheet(trv::viewer::kSheetWidth, trv::viewer::kSheetHeight, trv::viewer::rgb(43, 43, 43));
  PixelBuffer client(trv::viewer::kClientWidth, trv::viewer::kClientHeight);
  for (auto _ : state) {
    core.paint(sheet, client);
    benchmark::DoNotOptimize(client.data());
  }
}
BENCHMARK(BM_Paint)->Arg(0)->Arg(1);

// What the window does per tick instead: a tick with an intensity sample and
// a batch, then the face brought up to date (scrolled, new columns and
// changed texts composed). Compare with BM_TickWithIntensityAndBatch + BM_Paint.
// Arg 1: the scroll left to the window's backing store (only the new columns
// composed), as the window does at whole-number scales.
void BM_TickAndCompose(benchmark::State& state) {
  std::array<std::byte, 256> block{};
  ViewerCore core(false);
  core.openBlock(block.data());
  const PixelBuffer sheet(trv::viewer::kSheetWidth, trv::viewer::kSheetHeight, trv::viewer::rgb(43, 43, 43));
  PixelBuffer face;
  trv::viewer::FaceComposer composer;
  std::vector<Rect> repaint;
  std::vector<trv::viewer::FaceChange> changes;
  composer.compose(core, sheet, face, changes);
  int item = 0;
  for (auto _ : state) {
    state.PauseTiming();
    publish(block, item++, 2.0);
    repaint.clear();
    changes.clear();
    state.ResumeTiming();
    core.tick(repaint);
    composer.compose(core, sheet, face, changes, state.range(0) != 0);
    benchmark::DoNotOptimize(face.data());
  }
}
BENCHMARK(BM_TickAndCompose)->Arg(0)->Arg(1);

}  // namespace
