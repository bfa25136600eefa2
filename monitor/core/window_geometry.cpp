#include "monitor/core/window_geometry.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace trv::monitor {
namespace {

// Qt keeps geometry in ints and adds sizes (and, on scaled screens, scales
// them): positions stay within +-2^28 pixels so that none of that overflows.
constexpr long long kCoordLimit = 1LL << 28;

int clampCoord(long long v) { return static_cast<int>(std::clamp(v, -kCoordLimit, kCoordLimit)); }

int roundHalfAway(double v) { return static_cast<int>(std::lround(v)); }

struct ControlUnits {
  int id, x, y, width, height;
};

// Template 102 in dialog units.
constexpr ControlUnits kTemplate[] = {
    {1000, 16, 27, 55, 53},  {1001, 172, 29, 48, 12}, {1002, 172, 41, 48, 12}, {1003, 172, 53, 48, 12},
    {1004, 88, 26, 38, 12},  {1005, 110, 77, 19, 12}, {1006, 110, 89, 19, 12}, {1007, 180, 77, 27, 12},
    {1008, 180, 89, 27, 12}, {1009, 88, 57, 38, 12},  {1010, 47, 83, 25, 19},  {1011, 56, 118, 45, 14},
    {1012, 135, 118, 45, 14},
};

// The four fields moved to fixed pixel rectangles at initialisation.
constexpr struct {
  int id;
  PixelRect rect;
} kMovedFields[] = {
    {1003, {302, 80, 83, 12}},
    {1004, {152, 39, 68, 12}},
    {1009, {152, 85, 68, 12}},
    {1010, {81, 125, 50, 28}},
};

}  // namespace

const std::array<PixelRect, 16> kBackgroundPieces{{
    {0, 0, 25, 172},    {25, 0, 103, 39},   {25, 118, 56, 54}, {81, 152, 47, 20},
    {152, 55, 70, 28},  {222, 35, 78, 63},  {128, 0, 24, 98},  {128, 98, 62, 74},
    {152, 0, 148, 35},  {190, 98, 110, 12}, {300, 0, 110, 38}, {300, 98, 110, 12},
    {388, 38, 22, 60},  {227, 110, 87, 44}, {363, 110, 47, 44}, {190, 154, 220, 18},
}};

PixelRect DialogUnitsToPixels(int x, int y, int width, int height) {
  return {roundHalfAway(x * 1.75), roundHalfAway(y * 1.5), roundHalfAway(width * 1.75),
          roundHalfAway(height * 1.5)};
}

PixelRect ControlRect(int controlId) {
  for (const auto& m : kMovedFields)
    if (m.id == controlId) return m.rect;
  for (const ControlUnits& c : kTemplate)
    if (c.id == controlId) return DialogUnitsToPixels(c.x, c.y, c.width, c.height);
  return {};
}

PixelPoint ClampTopLeft(long long x, long long y) {
  return {clampCoord(x), clampCoord(y)};
}

PixelPoint DialogClientOrigin(const PixelRect& workArea, const PixelRect& mainOuter, PixelSize client,
                              const FrameMargins& frame, double devicePixelRatio) {
  const long long slack = devicePixelRatio == 1.0 ? 0 : kScaledSlack;
  const long long outerWidth = static_cast<long long>(client.width) + frame.left + frame.right;
  const long long outerHeight = static_cast<long long>(client.height) + frame.top + frame.bottom;
  const auto place = [slack](long long areaFrom, long long areaLength, long long centre, long long length) {
    const long long lowest = areaFrom + slack;
    const long long highest = areaFrom + areaLength - slack - length;
    return std::max(lowest, std::min(centre - length / 2, highest));
  };
  const long long x = place(workArea.x, workArea.width, mainOuter.x + mainOuter.width / 2LL, outerWidth);
  const long long y = place(workArea.y, workArea.height, mainOuter.y + mainOuter.height / 2LL, outerHeight);
  return ClampTopLeft(x + frame.left, y + frame.top);
}

WindowPlacement::WindowPlacement(const WindowRect& stored, int titleView) : frameless_(titleView == 1) {
  const long long height = static_cast<long long>(stored.bottom) - stored.top;
  const long long outerHeight = std::clamp<long long>(height, kMinOuterSize.height, kMaxOuterSize.height);
  const PixelPoint tl = ClampTopLeft(stored.left, stored.top);
  const PixelSize outer{kMaxOuterSize.width, static_cast<int>(outerHeight)};
  normal_ = {tl.x, tl.y, tl.x + outer.width, tl.y + outer.height};
  if (frameless_) {
    normal_.right -= kFrameOverhead.width;
    normal_.bottom -= kFrameOverhead.height;
  }
}

PixelSize WindowPlacement::clientSize() const {
  const PixelSize overhead = frameless_ ? PixelSize{} : kFrameOverhead;
  return {normal_.right - normal_.left - overhead.width, normal_.bottom - normal_.top - overhead.height};
}

void WindowPlacement::placed(PixelPoint topLeft, PixelSize client) {
  const PixelSize overhead = frameless_ ? PixelSize{} : kFrameOverhead;
  const int height = std::clamp(client.height, kMinClientSize.height, kMaxClientSize.height);
  const PixelPoint tl = ClampTopLeft(topLeft.x, topLeft.y);
  normal_ = {tl.x, tl.y, tl.x + kMinClientSize.width + overhead.width, tl.y + height + overhead.height};
}

void WindowPlacement::moveBy(long long dx, long long dy) {
  const PixelPoint tl = ClampTopLeft(normal_.left + dx, normal_.top + dy);
  const int w = normal_.right - normal_.left, h = normal_.bottom - normal_.top;
  normal_ = {tl.x, tl.y, tl.x + w, tl.y + h};
}

void WindowPlacement::toggleFrame() {
  const int sign = frameless_ ? 1 : -1;
  normal_.right += sign * kFrameOverhead.width;
  normal_.bottom += sign * kFrameOverhead.height;
  frameless_ = !frameless_;
}

WindowRect WindowPlacement::rectToSave() const {
  WindowRect r = normal_;
  if (frameless_) {
    r.right += kFrameOverhead.width;
    r.bottom += kFrameOverhead.height;
  }
  return r;
}

}  // namespace trv::monitor
