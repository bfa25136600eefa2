/*
 * Keeps placement, frame and on-top state as plain integers for the dialog. The profile holds the
 * framed outer rectangle: the constructor turns it into the current mode's rectangle, placed and
 * toggleFrame keep it in that mode, and settingsToSave turns it back. escapeKey arms exactly one
 * refused cancel.
 */
#include "viewer/app/shell_logic.h"

#include <cstdint>

#include "common/window_coordinates.h"

namespace trv::viewer {

// Integer halves round down: a 1921 x 1040 work area gives 960 and 520, so the rectangle is (749,
// 371, 1171, 669).
ViewerSettings ViewerSettings::defaults(int workWidth, int workHeight) {
  ViewerSettings s;
  const int halfW = workWidth / 2;
  const int halfH = workHeight / 2;
  s.windowRect = Rect{halfW - 211, halfH - 149, halfW + 211, halfH + 149};
  return s;
}

ShellState::ShellState(const ViewerSettings& settings)
    : normal_(settings.windowRect), frameHidden_(settings.frameHidden == 1), onTop_(settings.onTop == 1) {
  // Any stored "View" other than 1 starts framed and is saved back as 0, so a
  // later toggle can never grow the window by a frame it never lost.
  if (frameHidden_) {
    // With the frame hidden, the stored 422 x 298 framed rectangle becomes the 406 x 259 client
    // rectangle, and top and left stay where they are.
    normal_.right = offsetEdge(normal_.right, -kFrameExtraWidth);
    normal_.bottom = offsetEdge(normal_.bottom, -kFrameExtraHeight);
  }
}

Size ShellState::clientSize() const {
  const int extraW = frameHidden_ ? 0 : kFrameExtraWidth;
  const int extraH = frameHidden_ ? 0 : kFrameExtraHeight;
  // Widened to 64 bits so that the edge difference cannot overflow before saturatedInt turns it
  // back into an int.
  return Size{saturatedInt(std::int64_t{normal_.right} - normal_.left - extraW),
              saturatedInt(std::int64_t{normal_.bottom} - normal_.top - extraH)};
}

void ShellState::placed(Point outerTopLeft, Size client) {
  normal_.left = outerTopLeft.x;
  normal_.top = outerTopLeft.y;
  // When framed, the nominal frame is added back to the client size, so normal_ stays an outer
  // rectangle.
  normal_.right = offsetEdge(outerTopLeft.x, std::int64_t{client.width} + (frameHidden_ ? 0 : kFrameExtraWidth));
  normal_.bottom = offsetEdge(outerTopLeft.y, std::int64_t{client.height} + (frameHidden_ ? 0 : kFrameExtraHeight));
}

void ShellState::toggleFrame() {
  // Hiding (-1) and showing (+1) move only right and bottom, so the top-left corner holds and
  // clientSize() gives the same size before and after.
  const int sign = frameHidden_ ? 1 : -1;
  normal_.right = offsetEdge(normal_.right, sign * kFrameExtraWidth);
  normal_.bottom = offsetEdge(normal_.bottom, sign * kFrameExtraHeight);
  frameHidden_ = !frameHidden_;
}

bool ShellState::cancel() {
  if (escapePending_) {
    escapePending_ = false;
    return false;
  }
  return true;
}

std::vector<MenuItem> ShellState::menu() const {
  return {
      {kCmdToggleFrame, "フレーム枠の表示切り替え", false},
      {kCmdMove, "移動", false},
      {kCmdSeparator, {}, false},
      {kCmdMinRange, "加速度グラフの最小レンジ切替", false},
      {kCmdOnTop, "常に手前に表示", onTop_},
      {kCmdSeparator, {}, false},
      {kCmdExit, "終了", false},
      // Window managers cannot add to the system menu: the about box goes here.
      {kCmdSeparator, {}, false},
      {kCmdAbout, "バージョン情報 Merisca(&A)...", false},
  };
}

ViewerSettings ShellState::settingsToSave(bool minRange) const {
  ViewerSettings s;
  s.windowRect = normal_;
  // This undoes the constructor's shrink: a hidden-frame 406 x 259 rectangle is saved as 422 x
  // 298.
  if (frameHidden_) {
    s.windowRect.right = offsetEdge(s.windowRect.right, kFrameExtraWidth);
    s.windowRect.bottom = offsetEdge(s.windowRect.bottom, kFrameExtraHeight);
  }
  s.minRange = minRange ? 1 : 0;
  s.frameHidden = frameHidden_ ? 1 : 0;
  s.onTop = onTop_ ? 1 : 0;
  return s;
}

StartDecision decideStart(platform::InstanceLock::Result result) {
  switch (result) {
    case platform::InstanceLock::Result::Acquired:
      return StartDecision::RunWindow;
    case platform::InstanceLock::Result::AlreadyRunning:
      return StartDecision::ShowAlreadyRunning;
    case platform::InstanceLock::Result::Error:
      break;
  }
  return StartDecision::RunWindowUnguarded;
}

}  // namespace trv::viewer
