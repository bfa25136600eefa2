#include "viewer/core/intensity_trace.h"

namespace trv::viewer {

IntensityTrace::IntensityTrace() {
  Painter painter(strip_.pixels());
  painter.selectPen(Pen{kGridColour, 1});
  for (int row : kGridRows) {
    painter.moveTo({0, row});
    painter.lineTo({kGridEndColumn, row});
  }
}

void IntensityTrace::consume(std::uint8_t sample) {
  if (column_ == kWrapColumn) column_ = 0;
  drawStep(sample);
  column_ += kColumnsPerItem;
}

void IntensityTrace::drawStep(std::uint8_t sample) {
  const int v = int{sample} - kByteOffset;
  if (column_ == 0) strip_.shift();
  const int x = column_ + HistoryStrip::kPassStart;
  Painter painter(strip_.pixels());
  const Pen kept = painter.selectPen(kWidePen);
  painter.moveTo({x, rowOf(previous_)});
  painter.lineTo({x + 2, rowOf(v)});
  // The core: the previous core segment again (over the left end of the new
  // wide segment), then the new one.
  painter.selectPen(kCorePen);
  painter.moveTo({x - 2, rowOf(beforePrevious_)});
  painter.lineTo({x, rowOf(previous_)});
  painter.moveTo({x, rowOf(previous_)});
  painter.lineTo({x + 2, rowOf(v)});
  beforePrevious_ = previous_;
  previous_ = v;
  painter.selectPen(kept);
}

}  // namespace trv::viewer
