// Tray state and the Esc/close rule of the main window.
#pragma once

namespace trv::ui {

// 0 at start; 1 once the timer has hidden the minimised window; 2 after the
// tray has shown it again. Only state 1 lets the tray show the window.
class TrayState {
 public:
  int value() const { return state_; }
  // The timer cycle found the window minimised and hid it.
  void hiddenWhileMinimized() { state_ = 1; }
  // Double click on the icon or "メインウインドウを表示": true when the
  // window is to be shown (restored, raised, focused).
  bool showFromTray() {
    if (state_ != 1) return false;
    state_ = 2;
    return true;
  }

 private:
  int state_ = 0;
};

// Esc sets the flag; the cancel that the window makes of it is swallowed.
// Every other close request (close box, Alt+F4, "Close", tray "終了")
// arrives without the flag and closes the window.
class EscGuard {
 public:
  void escPressed() { escFlag_ = true; }
  bool flag() const { return escFlag_; }
  // The cancel command: true when the window is to close.
  bool cancelCloses() {
    if (escFlag_) {
      escFlag_ = false;
      return false;
    }
    return true;
  }

 private:
  bool escFlag_ = false;
};

inline constexpr char kTrayTip[] = "Trevalo\nダブルクリックでメインウインドウを表示します";

}  // namespace trv::ui
