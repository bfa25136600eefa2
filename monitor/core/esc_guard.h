// The Esc rule of the main window.
#pragma once

namespace trv::monitor {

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

}  // namespace trv::monitor
