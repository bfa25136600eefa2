// Whether the main window lives in the tray: 0 at start, 1 once the timer
// cycle has hidden the minimised window, 2 once the tray has shown it again.
// Only state 1 lets the tray show the window.
#pragma once

namespace trv::monitor {

class TrayState {
 public:
  int value() const { return value_; }
  // The timer cycle found the window minimised (and hides it).
  void hiddenWhileMinimised() { value_ = 1; }
  // Double click on the tray icon or "メインウインドウを表示": true when the
  // window is to be shown (and the state moves to 2).
  bool showFromTray() {
    if (value_ != 1) return false;
    value_ = 2;
    return true;
  }

 private:
  int value_ = 0;
};

}  // namespace trv::monitor
