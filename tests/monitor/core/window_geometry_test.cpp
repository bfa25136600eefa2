// The window's placement arithmetic: dialog units, the frame toggle, the
// rectangle saved, out-of-range stored rectangles.
#include <gtest/gtest.h>

#include <climits>

#include "monitor/core/window_geometry.h"

namespace trv::monitor {
namespace {

TEST(WindowGeometry, TemplateLandsOnThePixelRectangles) {
  EXPECT_EQ(ControlRect(kIdcIcon), (PixelRect{28, 41, 96, 80}));  // the 96 x 80 icons fit
  EXPECT_EQ(ControlRect(kIdcPeakX), (PixelRect{301, 44, 84, 18}));
  EXPECT_EQ(ControlRect(kIdcPeakZ), (PixelRect{302, 80, 83, 12}));  // moved
  EXPECT_EQ(ControlRect(kIdcIntensity), (PixelRect{81, 125, 50, 28}));
  EXPECT_EQ(ControlRect(kIdcStart), (PixelRect{98, 177, 79, 21}));
  EXPECT_EQ(ControlRect(999), (PixelRect{}));
  // Everything fits the largest client area.
  for (int id = 1000; id <= 1012; ++id) {
    const PixelRect r = ControlRect(id);
    EXPECT_LE(r.x + r.width, kMaxClientSize.width) << id;
    EXPECT_LE(r.y + r.height, kMaxClientSize.height) << id;
  }
}

TEST(WindowGeometry, DefaultWindowIsFramed422By248) {
  WindowPlacement p(defaultMonitorRect(1920, 1050), 0);
  EXPECT_EQ(p.normal(), (WindowRect{749, 401, 1171, 649}));
  EXPECT_EQ(p.clientSize(), (PixelSize{406, 209}));
  EXPECT_EQ(p.rectToSave(), p.normal());
}

TEST(WindowGeometry, FrameToggleKeepsCornerAndClientAndTwiceReturns) {
  WindowPlacement p(WindowRect{100, 50, 522, 278}, 0);
  const WindowRect before = p.normal();
  const PixelSize client = p.clientSize();
  p.toggleFrame();
  EXPECT_TRUE(p.frameless());
  EXPECT_EQ(p.topLeft(), (PixelPoint{100, 50}));
  EXPECT_EQ(p.clientSize(), client);
  EXPECT_EQ(p.rectToSave(), before);  // the framed rectangle, always
  p.toggleFrame();
  EXPECT_EQ(p.normal(), before);
}

TEST(WindowGeometry, FramelessStartHasTheSameClientAtTheSameCorner) {
  const WindowRect stored{300, 200, 722, 448};
  WindowPlacement framed(stored, 0), frameless(stored, 1);
  EXPECT_EQ(frameless.topLeft(), framed.topLeft());
  EXPECT_EQ(frameless.clientSize(), framed.clientSize());
  EXPECT_EQ(frameless.rectToSave(), stored);
  // Moved while frameless: the saved rectangle is the framed one at the new place.
  frameless.placed({10, 20}, frameless.clientSize());
  EXPECT_EQ(frameless.rectToSave(), (WindowRect{10, 20, 432, 268}));
}

TEST(WindowGeometry, OutOfRangeStoredRectanglesGiveAUsableWindow) {
  const WindowRect cases[] = {
      {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
      {INT_MAX, INT_MAX, INT_MIN, INT_MIN},
      {0, 0, 0, 0},
      {INT_MAX - 10, 0, INT_MAX, 5},
  };
  for (const WindowRect& r : cases) {
    for (int view : {0, 1}) {
      WindowPlacement p(r, view);
      const PixelSize c = p.clientSize();
      EXPECT_EQ(c.width, kMaxClientSize.width);
      EXPECT_GE(c.height, kMinClientSize.height);
      EXPECT_LE(c.height, kMaxClientSize.height);
      const WindowRect n = p.normal();
      EXPECT_LT(n.left, n.right);
      EXPECT_LT(n.top, n.bottom);
      EXPECT_LE(std::abs(static_cast<long long>(n.left)), 1LL << 28);
      p.moveBy(LLONG_MAX / 4, LLONG_MIN / 4);  // a drag cannot overflow either
      EXPECT_LT(p.normal().left, p.normal().right);
      EXPECT_GT(p.normal().bottom, p.normal().top);
    }
  }
}

TEST(WindowGeometry, HeightFollowsTheTrackingSizes) {
  WindowPlacement p(WindowRect{0, 0, 422, 100}, 0);
  EXPECT_EQ(p.clientSize().height, kMinClientSize.height);
  p.placed({0, 0}, {500, 190});
  EXPECT_EQ(p.clientSize(), (PixelSize{406, 190}));
  EXPECT_EQ(p.rectToSave(), (WindowRect{0, 0, 422, 229}));
}

}  // namespace
}  // namespace trv::monitor
