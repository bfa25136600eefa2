// IntensityTrace: the upper graph. One published intensity byte b becomes
// v = b - 30 tenths of intensity, drawn at strip row 73 - v; rows 0 .. 87
// (v = 73 .. -14, intensity 7.3 .. -1.4) are shown, everything else is
// clipped or lands in the hidden rows 88 .. 99.
#pragma once

#include <array>
#include <cstdint>

#include "viewer/core/history_strip.h"

namespace trv::viewer {

class IntensityTrace {
 public:
  static constexpr int kStripWidth = 1200;
  static constexpr int kStripHeight = 100;
  static constexpr int kUsedRows = 88;
  static constexpr int kZeroRow = 73;          // row of intensity 0.0 (byte 30)
  static constexpr int kByteOffset = 30;       // byte of intensity 0.0
  static constexpr int kStartValue = -14;      // tenths; puts the first segment's left end on row 87
  static constexpr int kWrapColumn = 360;
  static constexpr int kColumnsPerItem = 2;
  static constexpr std::uint32_t kBackground = rgb(43, 43, 60);
  static constexpr std::uint32_t kGridColour = rgb(73, 73, 73);
  static constexpr Pen kWidePen{rgb(160, 160, 160), 2};  // pen A
  static constexpr Pen kCorePen{rgb(220, 220, 220), 1};  // pen B
  // Class boundaries 6.5, 6.0, 5.5, 5.0, 4.5, 3.5, 2.5, 1.5, 0.5 (row 73 - 10*I).
  static constexpr std::array<int, 9> kGridRows{8, 13, 18, 23, 28, 38, 48, 58, 68};
  static constexpr int kGridEndColumn = 1199;  // grid lines run towards it, end excluded

  IntensityTrace();

  // The poll's part: wrap the column at 360, draw the sample, advance 2.
  void consume(std::uint8_t sample);
  // DrawIntensityStep at the current (already wrapped) column.
  void drawStep(std::uint8_t sample);

  static int rowOf(int tenths) { return kZeroRow - tenths; }

  int column() const { return column_; }
  int previous() const { return previous_; }
  int beforePrevious() const { return beforePrevious_; }
  const PixelBuffer& strip() const { return strip_.pixels(); }

 private:
  HistoryStrip strip_{kStripWidth, kStripHeight, HistoryStrip::kVisibleColumns, kUsedRows, kBackground};
  int column_ = 0;
  int previous_ = kStartValue;
  int beforePrevious_ = kStartValue;
};

}  // namespace trv::viewer
