/*
 * AccelTrace draws each five-sample batch per axis into 24 history strips (8 scale sets x 3 axes),
 * two columns per batch. It also picks the range row from the batch peaks, using hold counters.
 * consume wraps the column at 360, then drawBatch runs updateRange, shifts the strips at column 0,
 * draws every strip from the previous batch's last sample onwards, and stores the new last
 * samples.
 */
#include "viewer/core/accel_trace.h"

#include <algorithm>
#include <cmath>

namespace trv::viewer {

// With the minimum range on, row 1 is shown even before the first batch arrives.
AccelTrace::AccelTrace(bool minRange) : minRange_(minRange), rangeIndex_(minRange ? 1 : 0) {
  strips_.reserve(kScaleSets * kAxes);
  for (int i = 0; i < kScaleSets * kAxes; ++i) {
    // The acceleration pass is 361 columns: its last column is the first
    // column of the next item, which the shift must carry over.
    strips_.emplace_back(kStripWidth, kStripHeight, HistoryStrip::kVisibleColumns + 1, kStripHeight, kBackground);
    Painter painter(strips_.back().pixels());
    painter.selectPen(Pen{kCentreColour, 1});
    painter.moveTo({0, kZeroRow});
    painter.lineTo({kCentreEndColumn, kZeroRow});
  }
}

std::optional<int> AccelTrace::rowOf(double sampleGal, int scaleSet) {
  const double scaled = sampleGal * kScaleFactors[static_cast<std::size_t>(scaleSet)];
  if (std::isnan(scaled)) return std::nullopt;
  // static_cast truncates toward zero: in set 1, 2.5 gal scales to 7.5, giving row 23, and -2.5
  // gal scales to -7.5, giving row 37.
  return kZeroRow - static_cast<int>(std::clamp(scaled, -kScaledLimit, kScaledLimit));
}

void AccelTrace::consume(const AccelBatch& batch) {
  if (column_ == kWrapColumn) column_ = 0;
  drawBatch(batch);
  column_ += kColumnsPerItem;
}

void AccelTrace::updateRange(const AccelBatch& batch) {
  batchPeak_.fill(0.0);
  for (int k = 0; k < kBatchSamples; ++k) {
    for (int axis = 0; axis < kAxes; ++axis) {
      const double magnitude = std::fabs(batch[static_cast<std::size_t>(axis)][static_cast<std::size_t>(k)]);
      auto& peak = batchPeak_[static_cast<std::size_t>(axis)];
      if (magnitude > peak) peak = magnitude;  // strict; a NaN compares false and never wins
    }
  }
  const double largest = std::max({batchPeak_[0], batchPeak_[1], batchPeak_[2]});
  // Rows 19 down to 1 are scanned. A reached row gets 179 batches of hold, and the others count
  // down, so the highest live row wins. A peak of 12 gal reaches rows 1 to 4, giving index 4.
  rangeIndex_ = 0;
  for (int row = kRangeRows - 1; row >= 1; --row) {
    int& counter = holdCounter_[static_cast<std::size_t>(row - 1)];
    const bool reached = largest >= kAccelRangeTable[static_cast<std::size_t>(row)].thresholdGal ||
                         (row == 1 && minRange_);
    if (reached) {
      counter = kHoldBatches;
    } else if (counter >= 1) {
      --counter;
    }
    if (counter > 0 && rangeIndex_ == 0) rangeIndex_ = row;
  }
}

void AccelTrace::drawBatch(const AccelBatch& batch) {
  updateRange(batch);
  if (column_ == 0) {
    for (HistoryStrip& strip : strips_) strip.shift();
  }
  const int x = column_ + HistoryStrip::kPassStart;
  // Columns of the joining point (the previous batch's s4) and of s0 .. s4.
  constexpr std::array<int, kBatchSamples + 1> kColumnOffset{0, 0, 1, 1, 2, 2};
  // Sample s0 lands at x, s1 and s2 at x+1, and s3 and s4 at x+2, so each batch spans two columns.
  for (int set = 0; set < kScaleSets; ++set) {
    for (int axis = 0; axis < kAxes; ++axis) {
      const auto& samples = batch[static_cast<std::size_t>(axis)];
      Painter painter(strips_[static_cast<std::size_t>(set * kAxes + axis)].pixels());
      const Pen kept = painter.selectPen(Pen{kTraceColours[static_cast<std::size_t>(axis)], 1});
      // A NaN last sample leaves row empty, so the first segment is skipped. The zero row here is
      // only a pen position.
      std::optional<int> row = rowOf(lastSample_[static_cast<std::size_t>(axis)], set);
      painter.moveTo({x, row.value_or(kZeroRow)});
      for (int k = 0; k < kBatchSamples; ++k) {
        const std::optional<int> next = rowOf(samples[static_cast<std::size_t>(k)], set);
        const Point to{x + kColumnOffset[static_cast<std::size_t>(k + 1)], next.value_or(kZeroRow)};
        if (row && next) {
          painter.lineTo(to);
        } else {
          painter.moveTo(to);  // a NaN end: no segment
        }
        row = next;
      }
      painter.selectPen(kept);
    }
  }
  // These are stored after all sets are drawn, so each set joins from the same point.
  for (int axis = 0; axis < kAxes; ++axis) {
    lastSample_[static_cast<std::size_t>(axis)] = batch[static_cast<std::size_t>(axis)][kBatchSamples - 1];
  }
}

void AccelTrace::setMinRange(bool on) {
  minRange_ = on;
  if (on) {
    rangeIndex_ = 1;
  } else {
    // This drops row 1's forced hold at once instead of letting it run out. The next batch
    // recomputes the index.
    holdCounter_[0] = 0;
    rangeIndex_ = 0;
  }
}

}  // namespace trv::viewer
