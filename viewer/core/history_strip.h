// HistoryStrip: an off-screen bitmap holding a scrolling trace at two pixel
// columns per item. Column roles:
//
//   0 .. passColumns-1        the previous pass, shifted in at the last wrap
//   360 .. 720                the pass being written (items land just right
//                             of the 360-column visible window)
//   721 .. 729                gap, never drawn on
//   730 .. 1089               template: empty background, never drawn on
//                             after start-up
//   1090 .. right edge        never drawn on
//
// The visible window is the 360 columns starting at the write column.
#pragma once

#include "viewer/core/raster.h"

namespace trv::viewer {

class HistoryStrip {
 public:
  static constexpr int kVisibleColumns = 360;
  static constexpr int kPassStart = 360;       // first column of the pass being written
  static constexpr int kTemplateStart = 730;   // first template column
  static constexpr int kTemplateColumns = 360;

  // passColumns: how many columns of the pass move to the left half at a
  // shift (360 for intensity, 361 for acceleration); usedRows: rows moved.
  HistoryStrip(int width, int height, int passColumns, int usedRows, std::uint32_t background)
      : pixels_(width, height, background), passColumns_(passColumns), usedRows_(usedRows) {}

  // The wrap: the pass being written moves to the left half, then the
  // template covers the right half. Two in-bitmap SRCCOPY copies.
  void shift() {
    copyPixels(pixels_, 0, 0, passColumns_, usedRows_, pixels_, kPassStart, 0);
    copyPixels(pixels_, passColumns_, 0, kTemplateColumns, usedRows_, pixels_, kTemplateStart, 0);
  }

  PixelBuffer& pixels() { return pixels_; }
  const PixelBuffer& pixels() const { return pixels_; }

 private:
  PixelBuffer pixels_;
  int passColumns_;
  int usedRows_;
};

}  // namespace trv::viewer
