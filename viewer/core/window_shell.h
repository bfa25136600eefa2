// The window-side state machines that need no window: the bottom caption
// cycle and dragging by the client area.
#pragma once

#include <optional>

#include "viewer/core/raster.h"

namespace trv::viewer {

// The caption below the acceleration graph: blank, the note dimmed, the note,
// the legend dimmed, the legend. Stepped once per 10 ms tick; one cycle is
// 2001 ticks.
class CaptionCycle {
 public:
  static constexpr int kCycleTicks = 2000;  // cycleTick wraps to 0 above this
  static constexpr int kSpriteColumn = 150;
  static constexpr int kSpriteWidth = 246;
  static constexpr int kSpriteHeight = 15;
  static constexpr Point kWindowPosition{150, 238};

  // Advances one tick; true when the caption changed its state on this tick
  // (or the cycle restarted), i.e. when its rectangle needs repainting.
  bool step();

  int state() const { return state_; }
  int tick() const { return tick_; }

  // Sheet row of a state's 246 x 15 sprite at column 150.
  static int spriteRow(int state);

 private:
  int tick_ = 0;
  int state_ = 0;
};

// Dragging the window by its client area: the stored normal placement moves
// by the cursor's offset from where the drag started.
class WindowDrag {
 public:
  void press(Rect normalPlacement, Point cursor);  // ignored while active
  void release() { active_ = false; }
  bool active() const { return active_; }
  // The placement to apply for the current cursor position, or nullopt if not active.
  std::optional<Rect> follow(Point cursor) const;

 private:
  bool active_ = false;
  Rect savedPlacement_{};
  Point start_{};
};

}  // namespace trv::viewer
