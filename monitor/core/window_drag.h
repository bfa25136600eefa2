// Moving the window with the left mouse button: the placement and the cursor
// position taken when the button went down; every timer tick moves the
// normal rectangle by the cursor's movement since then. No mouse capture: a
// release outside the window is not seen and the drag goes on.
#pragma once

#include "monitor/core/window_geometry.h"

namespace trv::monitor {

class WindowDrag {
 public:
  // Button down on the client area: starts a drag unless one runs.
  void begin(const WindowPlacement& placement, PixelPoint cursor) {
    if (dragging_) return;
    dragging_ = true;
    start_ = placement;
    cursor_ = cursor;
  }
  void end() { dragging_ = false; }
  bool dragging() const { return dragging_; }

  // The placement for the cursor now (every edge moved by the difference).
  WindowPlacement follow(PixelPoint cursor) const {
    WindowPlacement p = start_;
    p.moveBy(static_cast<long long>(cursor.x) - cursor_.x, static_cast<long long>(cursor.y) - cursor_.y);
    return p;
  }

 private:
  bool dragging_ = false;
  WindowPlacement start_{WindowRect{}, 0};
  PixelPoint cursor_;
};

}  // namespace trv::monitor
