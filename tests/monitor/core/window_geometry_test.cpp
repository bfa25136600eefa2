// The window's placement arithmetic: dialog units, the frame toggle, the
// rectangle saved, out-of-range stored rectangles.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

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

// The settings dialog (485 x 489 logical pixels) over the main window, on
// desktops scaled by 1, 1.5, 2 and 1.25. The window manager's frame is 5
// device pixels with a title bar of 24; Qt hands it over in logical pixels,
// rounded. On the screen, in device pixels, the framed dialog must lie
// wholly inside the work area, and be centred over the main window where
// there is room.
TEST(WindowGeometry, DialogOverTheMainWindowStaysOnTheScreenAtEveryScale) {
  const PixelSize client{485, 489};
  const int frameDev = 5, titleDev = 24;
  struct Case {
    const char* name;
    double scale;
    PixelSize screenDev;  // the work area: the screen less a taskbar of 30 device pixels at the bottom
    const char* where;    // the main window: "top" centre, lower right "corner", "middle"
  };
  const Case cases[] = {
      {"1280x800", 1.0, {1280, 800}, "top"},        {"1280x800", 1.0, {1280, 800}, "corner"},
      {"1280x800", 1.0, {1280, 800}, "middle"},     {"1920x1080 at 1.5", 1.5, {1920, 1080}, "top"},
      {"1920x1080 at 1.5", 1.5, {1920, 1080}, "corner"}, {"1920x1080 at 1.5", 1.5, {1920, 1080}, "middle"},
      {"2560x1600 at 2", 2.0, {2560, 1600}, "top"}, {"2560x1600 at 2", 2.0, {2560, 1600}, "corner"},
      {"1600x1000 at 1.25", 1.25, {1600, 1000}, "corner"}, {"1600x1000 at 1.25", 1.25, {1600, 1000}, "top"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", main window at the " + c.where);
    const auto logical = [&](double device) { return static_cast<int>(std::lround(device / c.scale)); };
    const auto device = [&](int logicalPixels) { return std::lround(logicalPixels * c.scale); };
    const PixelRect area{0, 0, static_cast<int>(c.screenDev.width / c.scale),
                         static_cast<int>((c.screenDev.height - 30) / c.scale)};
    PixelRect main{0, 0, 422, 248};
    if (std::string(c.where) == "corner") main = {area.width - 430, area.height - 260, 422, 248};
    if (std::string(c.where) == "top") main = {area.width / 2 - 211, 0, 422, 248};
    if (std::string(c.where) == "middle") main = {area.width / 2 - 211, area.height / 2 - 124, 422, 248};
    const FrameMargins frame{logical(frameDev), logical(titleDev), logical(frameDev), logical(frameDev)};
    const PixelPoint origin = DialogClientOrigin(area, main, client, frame, c.scale);
    const long left = device(origin.x) - frameDev, top = device(origin.y) - titleDev;
    const long right = device(origin.x) + device(client.width) + frameDev;
    const long bottom = device(origin.y) + device(client.height) + frameDev;
    EXPECT_GE(left, 0);
    EXPECT_GE(top, 0) << "the title bar above the screen";
    EXPECT_LE(right, device(area.width));
    EXPECT_LE(bottom, device(area.height));
    if (std::string(c.where) == "middle") {
      EXPECT_NEAR(origin.x + client.width / 2, main.x + main.width / 2, 4);
      EXPECT_NEAR(origin.y + client.height / 2, main.y + main.height / 2, 12);
    }
  }
}

}  // namespace
}  // namespace trv::monitor
