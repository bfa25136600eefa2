/*
 * Steps the caption through its states from a tick counter, and moves a saved window placement by
 * the cursor's offset while a drag is active.
 */
#include "viewer/core/window_shell.h"

#include <array>
#include <cstdint>

#include "common/window_coordinates.h"

namespace trv::viewer {

namespace {

struct CaptionChange {
  int tick;
  int state;
};

// 4: note dimmed, 8: note, 1496: dimmed, 1500: blank, 1504: legend dimmed,
// 1508: legend, 1996: dimmed; blank again from 2001 (the restart).
constexpr std::array<CaptionChange, 7> kCaptionChanges{
    {{4, 1}, {8, 2}, {1496, 1}, {1500, 0}, {1504, 3}, {1508, 4}, {1996, 3}}};

}  // namespace

bool CaptionCycle::step() {
  ++tick_;
  // Ticks run 1 .. 2000; the step that would reach 2001 resets to tick 0 and the blank state.
  if (tick_ > kCycleTicks) {
    tick_ = 0;
    state_ = 0;
    return true;
  }
  // Only the seven listed ticks change the state; any other tick reports no repaint.
  for (const CaptionChange& change : kCaptionChanges) {
    if (change.tick == tick_) {
      state_ = change.state;
      return true;
    }
  }
  return false;
}

int CaptionCycle::spriteRow(int state) {
  switch (state) {
    case 1: return 466;
    case 2: return 481;
    case 3: return 496;
    case 4: return 511;
    default: return 436;
  }
}

void WindowDrag::press(Rect normalPlacement, Point cursor) {
  // A second press keeps the first start point and placement.
  if (active_) return;
  active_ = true;
  savedPlacement_ = normalPlacement;
  start_ = cursor;
}

std::optional<Rect> WindowDrag::follow(Point cursor) const {
  if (!active_) return std::nullopt;
  // 64-bit offsets, saturated: a wild cursor must not overflow the rectangle.
  const std::int64_t dx = std::int64_t{cursor.x} - start_.x;
  const std::int64_t dy = std::int64_t{cursor.y} - start_.y;
  // Every edge moves by the same offset: a cursor moved from (100, 50) to (130, 40) shifts the
  // rectangle 30 right and 10 up.
  return Rect{offsetEdge(savedPlacement_.left, dx), offsetEdge(savedPlacement_.top, dy),
              offsetEdge(savedPlacement_.right, dx), offsetEdge(savedPlacement_.bottom, dy)};
}

}  // namespace trv::viewer
