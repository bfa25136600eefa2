#include "viewer/app/shell_logic.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <filesystem>
#include <string>

#include "common/window_coordinates.h"
#include "viewer/app/viewer_profile.h"

namespace trv::viewer {
namespace {

std::string str(const Rect& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + ")";
}

TEST(ViewerSettingsTest, DefaultsCentreA422By298WindowOnTheWorkArea) {
  struct Case {
    int w, h;
    Rect expected;
  };
  const Case cases[] = {
      {1920, 1040, {749, 371, 1171, 669}},
      {1366, 705, {472, 203, 894, 501}},  // odd sizes: integer halves
      {0, 0, {-211, -149, 211, 149}},
  };
  for (const Case& c : cases) {
    const ViewerSettings s = ViewerSettings::defaults(c.w, c.h);
    EXPECT_EQ(s.windowRect, c.expected) << c.w << " x " << c.h << " gave " << str(s.windowRect);
    EXPECT_EQ(s.minRange, 0);
    EXPECT_EQ(s.frameHidden, 0);
    EXPECT_EQ(s.onTop, 1);
  }
}

TEST(ShellStateTest, StoredRectangleGivesTheClientSizeThroughTheNominalFrame) {
  ViewerSettings s;
  s.windowRect = {100, 50, 522, 348};  // 422 x 298 outer
  const ShellState framed(s);
  EXPECT_EQ(framed.clientSize(), (Size{406, 259}));
  EXPECT_EQ(framed.normalRect(), s.windowRect);

  s.frameHidden = 1;
  const ShellState frameless(s);
  EXPECT_TRUE(frameless.frameHidden());
  EXPECT_EQ(frameless.clientSize(), (Size{406, 259}));
  EXPECT_EQ(frameless.normalRect(), (Rect{100, 50, 506, 309})) << str(frameless.normalRect());
}

// Start, toggle, move, save, start again: the framed rectangle is what is
// stored, so repeated runs never shrink or grow the window.
TEST(ShellStateTest, FrameToggleKeepsCornerAndClientAndSavesTheFramedRectangle) {
  for (int view : {0, 1, 2}) {
    ViewerSettings s;
    s.windowRect = {10, 20, 432, 318};
    s.frameHidden = view;
    ShellState state(s);
    const Rect start = state.normalRect();
    const Size client = state.clientSize();

    state.toggleFrame();
    EXPECT_EQ(state.clientSize(), client) << "View " << view;
    EXPECT_EQ(state.normalRect().left, 10) << "View " << view;
    EXPECT_EQ(state.normalRect().top, 20) << "View " << view;
    state.toggleFrame();
    EXPECT_EQ(state.normalRect(), start) << "F2 twice, View " << view << ": " << str(state.normalRect());

    state.placed(Point{300, 400}, client);
    const ViewerSettings saved = state.settingsToSave(false);
    EXPECT_EQ(saved.windowRect, (Rect{300, 400, 722, 698})) << "View " << view << ": " << str(saved.windowRect);
    // Only 1 hides the frame; anything else was a framed window and is saved as 0.
    EXPECT_EQ(saved.frameHidden, view == 1 ? 1 : 0) << "View " << view;

    const ShellState again(saved);
    EXPECT_EQ(again.clientSize(), client) << "second run, View " << view;
  }
}

TEST(ShellStateTest, SavedValuesFollowTheToggles) {
  ViewerSettings s = ViewerSettings::defaults(800, 600);
  s.onTop = 7;  // only 1 means on top
  ShellState state(s);
  EXPECT_FALSE(state.onTop());
  state.toggleOnTop();
  state.toggleFrame();
  const ViewerSettings saved = state.settingsToSave(true);
  EXPECT_EQ(saved.onTop, 1);
  EXPECT_EQ(saved.frameHidden, 1);
  EXPECT_EQ(saved.minRange, 1);
  EXPECT_EQ(saved.windowRect, s.windowRect) << str(saved.windowRect);
}

// Edges at the ends of the int range: sizes and frame sums are taken in 64
// bits and saturate instead of wrapping round to the other end.
TEST(ShellStateTest, ExtremeEdgesNeitherWrapNorGiveNegativeSizes) {
  const int lo = std::numeric_limits<int>::min();
  const int hi = std::numeric_limits<int>::max();
  const struct {
    Rect stored;
    int view;
    Size client;
    Rect saved;
  } cases[] = {
      {{lo, lo, hi, hi}, 0, {hi, hi}, {lo, lo, hi, hi}},
      {{lo, lo, hi, hi}, 1, {hi, hi}, {lo, lo, hi, hi}},
      {{lo, lo, lo + 5, lo + 5}, 1, {0, 0}, {lo, lo, lo + kFrameExtraWidth, lo + kFrameExtraHeight}},
      {{hi - 5, hi - 5, hi, hi}, 0, {-11, -34}, {hi - 5, hi - 5, hi, hi}},
  };
  for (const auto& c : cases) {
    ShellState state(ViewerSettings{c.stored, 0, c.view, 1});
    const Size client = state.clientSize();
    EXPECT_EQ(client, c.client) << str(c.stored) << " View " << c.view;
    EXPECT_EQ(state.settingsToSave(false).windowRect, c.saved) << str(c.stored) << " View " << c.view;
    state.placed(Point{hi - 10, hi - 10}, Size{406, 259});
    const Rect placed = state.settingsToSave(false).windowRect;
    EXPECT_EQ(placed, (Rect{hi - 10, hi - 10, hi, hi})) << str(placed);
  }
}

// The profile brings edges beyond any desktop back within reach.
TEST(ViewerProfileTest, ExtremeStoredEdgesAreBroughtWithinTheCoordinateLimit) {
  char folder[] = "/tmp/merisca_profile_XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string ini = std::string(folder) + "/Merisca.ini";
  {
    std::ofstream out(ini);
    out << "[WinPos]\ntop=-2147483648\nleft=-2147483648\nbottom=2147483647\nright=2147483647\n[Title]\nView=1\n";
  }
  QSettings profile(QString::fromStdString(ini), QSettings::IniFormat);
  const ViewerSettings s = loadViewerSettings(profile, 800, 600);
  const int lim = kWindowCoordinateLimit;
  EXPECT_EQ(s.windowRect, (Rect{-lim, -lim, lim, lim})) << str(s.windowRect);
  const ShellState state(s);
  EXPECT_EQ(state.settingsToSave(false).windowRect, s.windowRect);
  std::filesystem::remove_all(folder);
}

TEST(ShellStateTest, EscapeIsConsumedByTheNextCancelOnly) {
  ShellState state(ViewerSettings{});
  EXPECT_TRUE(state.cancel()) << "a plain cancel (close box) closes";
  state.escapeKey();
  EXPECT_TRUE(state.escapePending());
  EXPECT_FALSE(state.cancel()) << "the cancel born of Escape keeps the window open";
  EXPECT_FALSE(state.escapePending());
  EXPECT_TRUE(state.cancel()) << "the close box after Escape closes";
}

TEST(ShellStateTest, MenuChecksOnlyAlwaysOnTopAndOnlyWhenSet) {
  const int order[] = {kCmdToggleFrame, kCmdMove, kCmdSeparator, kCmdMinRange, kCmdOnTop,
                       kCmdSeparator,   kCmdExit, kCmdSeparator, kCmdAbout};
  for (int onTop : {0, 1}) {
    ViewerSettings s;
    s.onTop = onTop;
    const auto menu = ShellState(s).menu();
    ASSERT_EQ(menu.size(), std::size(order));
    for (std::size_t i = 0; i < menu.size(); ++i) {
      EXPECT_EQ(menu[i].command, order[i]) << "item " << i;
      EXPECT_EQ(menu[i].checked, onTop == 1 && menu[i].command == kCmdOnTop)
          << "onTop " << onTop << ", item " << menu[i].text;
    }
    EXPECT_EQ(menu[4].text, "常に手前に表示");
    EXPECT_EQ(menu[6].text, "終了");
  }
}

TEST(StartDecisionTest, SecondCopyIsToldAndGetsNoWindow) {
  using R = platform::InstanceLock::Result;
  EXPECT_EQ(decideStart(R::Acquired), StartDecision::RunWindow);
  EXPECT_EQ(decideStart(R::AlreadyRunning), StartDecision::ShowAlreadyRunning);
  EXPECT_EQ(decideStart(R::Error), StartDecision::RunWindowUnguarded);

  // With the real lock: a second acquire of "Merisca.exe" is refused.
  char folder[] = "/tmp/merisca_lock_XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  auto [first, held] = platform::InstanceLock::acquire(kInstanceLockName, folder);
  auto [second, none] = platform::InstanceLock::acquire(kInstanceLockName, folder);
  EXPECT_EQ(decideStart(first), StartDecision::RunWindow);
  EXPECT_EQ(decideStart(second), StartDecision::ShowAlreadyRunning);
  held.release();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace trv::viewer
