// AccelTrace: the middle graph. Every batch of five samples per axis is
// drawn into 8 scale sets x 3 axes = 24 strips of 1300 x 61 pixels; the
// range rule (AccelRangeTable, UpdateAccelRange) picks which scale set and
// which band of rows paint stretches onto the 33 screen rows of a strip.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "viewer/core/history_strip.h"

namespace trv::viewer {

inline constexpr int kAxes = 3;       // 0 X (E-W), 1 Y (N-S), 2 Z (U-D)
inline constexpr int kScaleSets = 8;
inline constexpr int kBatchSamples = 5;

// Pixels per gal of each scale set.
inline constexpr std::array<double, kScaleSets> kScaleFactors{10, 3, 1, 0.3, 0.1, 0.03, 0.01, 0.003};

// One row of AccelRangeTable: entered when some axis's batch peak reaches
// thresholdGal (row 0 has none); shows the label cell at labelCell of the
// sheet, the scale set and the source band (firstRow, rowCount) stretched to
// 33 screen rows.
struct AccelRange {
  double thresholdGal;
  const char* label;
  Point labelCell;
  int scaleSet;
  int firstRow;
  int rowCount;
};

inline constexpr int kRangeRows = 20;
inline constexpr std::array<AccelRange, kRangeRows> kAccelRangeTable{{
    {0, "3", {90, 268}, 0, 0, 61},
    {3, "5", {118, 268}, 1, 15, 31},
    {5, "8", {146, 268}, 1, 6, 49},
    {8, "10", {174, 268}, 1, 0, 61},
    {10, "15", {202, 268}, 2, 15, 31},
    {15, "20", {230, 268}, 2, 10, 41},
    {20, "30", {258, 268}, 2, 0, 61},
    {30, "50", {286, 268}, 3, 15, 31},
    {50, "80", {314, 268}, 3, 6, 49},
    {80, "100", {6, 302}, 3, 0, 61},
    {100, "150", {34, 302}, 4, 15, 31},
    {150, "200", {62, 302}, 4, 10, 41},
    {200, "300", {90, 302}, 4, 0, 61},
    {300, "500", {118, 302}, 5, 15, 31},
    {500, "800", {146, 302}, 5, 6, 49},
    {800, "1000", {174, 302}, 5, 0, 61},
    {1000, "1500", {202, 302}, 6, 15, 31},
    {1500, "2000", {230, 302}, 6, 10, 41},
    {2000, "3000", {258, 302}, 6, 0, 61},
    {3000, "5000", {286, 302}, 7, 15, 31},
}};

// The row paint shows for a rangeIndex: any value outside 0 .. 18 is row 19.
inline const AccelRange& accelRangeRow(int rangeIndex) {
  const int row = rangeIndex >= 0 && rangeIndex <= 18 ? rangeIndex : kRangeRows - 1;
  return kAccelRangeTable[static_cast<std::size_t>(row)];
}

// Samples of one batch, [axis][k], gal, oldest first.
using AccelBatch = std::array<std::array<double, kBatchSamples>, kAxes>;

class AccelTrace {
 public:
  static constexpr int kStripWidth = 1300;
  static constexpr int kStripHeight = 61;
  static constexpr int kZeroRow = 30;
  static constexpr int kWrapColumn = 360;
  static constexpr int kColumnsPerItem = 2;
  static constexpr int kHoldBatches = 179;
  // Scaled samples (pixels) are clamped to this magnitude before truncation:
  // far off every strip, far inside the int range.
  static constexpr double kScaledLimit = 1e6;
  static constexpr int kCentreEndColumn = 1199;  // centre line runs towards it, end excluded
  static constexpr std::uint32_t kBackground = rgb(43, 43, 60);
  static constexpr std::uint32_t kCentreColour = rgb(127, 127, 127);
  static constexpr std::array<std::uint32_t, kAxes> kTraceColours{rgb(230, 70, 70), rgb(100, 200, 100),
                                                                  rgb(150, 150, 255)};

  explicit AccelTrace(bool minRange);

  // The poll's part: wrap the column at 360, DrawAccelBatch (which runs
  // UpdateAccelRange first), advance 2.
  void consume(const AccelBatch& batch);
  // DrawAccelBatch at the current (already wrapped) column.
  void drawBatch(const AccelBatch& batch);
  // UpdateAccelRange: batch peaks -> hold counters -> rangeIndex.
  void updateRange(const AccelBatch& batch);
  // The minimum-range command.
  void setMinRange(bool on);

  // Strip row of a sample in a scale set: 30 - trunc(s * f), with s * f
  // clamped to +-1e6 first. A NaN has no row: segments to or from it are not
  // drawn (the pen moves on without drawing), so it never reaches the band.
  static std::optional<int> rowOf(double sampleGal, int scaleSet);

  int column() const { return column_; }
  int rangeIndex() const { return rangeIndex_; }
  bool minRange() const { return minRange_; }
  int holdCounter(int row) const { return holdCounter_[static_cast<std::size_t>(row - 1)]; }
  const std::array<double, kAxes>& batchPeak() const { return batchPeak_; }
  const std::array<double, kAxes>& lastSample() const { return lastSample_; }
  const PixelBuffer& strip(int scaleSet, int axis) const {
    return strips_[static_cast<std::size_t>(scaleSet * kAxes + axis)].pixels();
  }

 private:
  std::vector<HistoryStrip> strips_;  // index scaleSet * 3 + axis
  int column_ = 0;
  std::array<double, kAxes> lastSample_{};
  std::array<double, kAxes> batchPeak_{};
  std::array<int, kRangeRows - 1> holdCounter_{};  // rows 1 .. 19
  bool minRange_;
  int rangeIndex_;
};

}  // namespace trv::viewer
