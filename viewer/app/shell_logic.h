// The viewer window's logic without a window: settings and their defaults,
// placement arithmetic, the frame toggle, the Escape/cancel rule, the context
// menu and the single-instance decision. CMeriscaDlg and CMeriscaApp only
// connect these to Qt events.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/instance_lock.h"
#include "station_version.h"
#include "viewer/core/viewer_core.h"

namespace trv::viewer {

// The window's outer sizes are given for a Windows frame; the window manager
// here draws its own frame outside the client area, so a nominal frame of
// 16 x 39 pixels converts them (422 x 298 outer is 406 x 259 client).
inline constexpr int kFrameExtraWidth = 16;
inline constexpr int kFrameExtraHeight = 39;

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// Outer size limits of the framed window, as client sizes.
inline constexpr Size kMinClientSize{420 - kFrameExtraWidth, 163 - kFrameExtraHeight};  // 404 x 124
inline constexpr Size kMaxClientSize{422 - kFrameExtraWidth, 299 - kFrameExtraHeight};  // 406 x 260

// The viewer's persisted values, in ~/.config/Halvenor/Merisca.ini.
struct ViewerSettings {
  Rect windowRect;      // [WinPos] outer rectangle of the framed window, screen pixels
  int minRange = 0;     // [AccelGraph] MinRange: non-zero keeps the accel range at +-5 or more
  int frameHidden = 0;  // [Title] View: 1 hides title bar and frame
  int onTop = 1;        // [Other] Ontop: 1 keeps the window above the others

  // Defaults for a work area of workWidth x workHeight: a 422 x 298 window
  // centred on it (integer halves; the work area's origin is not added).
  static ViewerSettings defaults(int workWidth, int workHeight);
};

// Menu commands.
enum Command : int {
  kCmdSeparator = 0,
  kCmdAbout = 16,
  kCmdToggleFrame = 32771,
  kCmdMove = 32772,
  kCmdExit = 32773,
  kCmdMinRange = 32778,
  kCmdOnTop = 32780,
};

struct MenuItem {
  int command = kCmdSeparator;
  std::string_view text;  // UTF-8; empty for a separator
  bool checked = false;
};

// The window state that the shell owns (the graphs' state is ViewerCore's).
class ShellState {
 public:
  explicit ShellState(const ViewerSettings& settings);

  // The normal outer rectangle in the current frame mode: the framed outer
  // rectangle, or with the frame hidden the client rectangle (outer = client).
  Rect normalRect() const { return normal_; }
  Size clientSize() const;
  bool frameHidden() const { return frameHidden_; }
  bool onTop() const { return onTop_; }

  // The window was moved or resized (outer top-left, client size).
  void placed(Point outerTopLeft, Size client);

  // F2 and command 32771: hides or shows the frame keeping the outer top-left
  // corner and the client size.
  void toggleFrame();
  void toggleOnTop() { onTop_ = !onTop_; }

  // Escape key-down: remembered, so that the cancel it turns into keeps the
  // window open.
  void escapeKey() { escapePending_ = true; }
  bool escapePending() const { return escapePending_; }
  // The cancel command (Escape, the close box, Alt+F4): true when the window
  // is to close; an Escape-born cancel only consumes the pending Escape.
  bool cancel();

  // The popup menu "設定": only "常に手前に表示" ever carries a check mark.
  std::vector<MenuItem> menu() const;

  // What the teardown stores: always the framed rectangle.
  ViewerSettings settingsToSave(bool minRange) const;

 private:
  Rect normal_;
  bool frameHidden_ = false;
  bool onTop_ = true;
  bool escapePending_ = false;
};

// What the program does for the result of the single-instance lock.
enum class StartDecision {
  RunWindow,            // lock held
  RunWindowUnguarded,   // the lock could not be set up: run, as a failed mutex would
  ShowAlreadyRunning,   // another copy runs: message box, exit, no window, no settings
};
StartDecision decideStart(platform::InstanceLock::Result result);

// Texts the user sees.
inline constexpr std::string_view kAppTitle = "Merisca";
inline constexpr std::string_view kAlreadyRunningText = "このアプリは起動済みです。";
inline constexpr std::string_view kAboutTitle = "バージョン情報 Merisca";
inline constexpr std::string_view kAboutText = "Merisca, Version " TRV_VIEWER_VERSION;
// The about box's second line: what the program is.
inline constexpr std::string_view kAboutSecondLine = "地震計の震度・加速度グラフ表示";
inline constexpr std::string_view kInstanceLockName = "Merisca.exe";

}  // namespace trv::viewer
