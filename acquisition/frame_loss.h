// The frames really lost: frame periods (10 ms each) in which no good frame
// arrived, as opposed to the assembler's count of 42-byte attempts whose sum
// failed. During a resynchronisation the window slides one byte per attempt,
// so one spoiled frame costs up to 42 failed attempts; what those attempts
// throw away are the bytes of the frames that follow, and those frames are
// the ones lost.
//
// Between two good frames the loss is known two ways, and the larger is
// taken (they see the same gap, never add them):
//  - from the bytes discarded in between: round(bytes / 42) frames (a
//    spoiled frame and the resynchronisation behind it, line noise, a frame
//    cut short by a pause);
//  - from the arrival times: round(gap / 10 ms) - 1 frames (a board that
//    stalled and sent nothing). Frames that then arrive faster than the
//    board sends them were only held up on the way (the receive thread was
//    late, the line delivered a batch): each half period they gain gives
//    back one frame counted that way. Each gap is measured on its own, so a board whose
//    clock runs a little slow or fast never adds up to a loss.
// Before the first good frame after a start nothing is counted: there is no
// frame before it to measure from.
//
// One writer (the receive thread); the totals are read from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "acquisition/sensor_frame.h"

namespace trv {

class FrameLossCounter {
 public:
  static constexpr std::int64_t kFramePeriodUs = 10'000;

  // Bytes thrown away by the assembler (a failed attempt's 42 and the one
  // after it, a partial frame dropped at a read time-out).
  void discarded(std::uint64_t bytes) { discardedBytes_ += bytes; }
  // A partial frame of `bytes` dropped at a read time-out: the frame it
  // began is lost, however few of its bytes came.
  void partialFrameDropped(std::uint64_t bytes) {
    if (bytes == 0) return;
    discardedBytes_ = (discardedBytes_ + bytes + kFrameBytes - 1) / kFrameBytes * kFrameBytes;
  }

  // A good frame arrived at `arrivalUs` (a steady clock in microseconds, or
  // 0 for every frame when arrival times mean nothing, as in a file run).
  void goodFrame(std::int64_t arrivalUs) {
    if (started_) {
      const std::uint64_t byBytes = (discardedBytes_ + kFrameBytes / 2) / kFrameBytes;
      const std::int64_t gapUs = arrivalUs - lastArrivalUs_;
      const std::int64_t periods = (gapUs + kFramePeriodUs / 2) / kFramePeriodUs;
      const std::uint64_t byTime = periods > 1 ? static_cast<std::uint64_t>(periods - 1) : 0;
      if (byTime > byBytes) {
        // Seen by the time alone: maybe only held up on the way.
        heldBack_ = byTime - byBytes;
        earlyUs_ = 0;
      } else if (heldBack_ > 0 && gapUs < kFramePeriodUs) {
        // Frames coming faster than the board sends them were held up, not
        // lost: each half period they gain gives back a frame counted above.
        earlyUs_ += kFramePeriodUs - gapUs;
        for (; heldBack_ > 0 && earlyUs_ >= kFramePeriodUs / 2; earlyUs_ -= kFramePeriodUs) {
          --heldBack_;
          total_.fetch_sub(1, std::memory_order_relaxed);
        }
      }
      total_.fetch_add(byTime > byBytes ? byTime : byBytes, std::memory_order_relaxed);
    }
    started_ = true;
    lastArrivalUs_ = arrivalUs;
    discardedBytes_ = 0;
  }

  // A reception start: the gap to the previous reception is not a loss.
  void restart() {
    started_ = false;
    discardedBytes_ = 0;
    heldBack_ = 0;
    earlyUs_ = 0;
  }

  // Frames lost since the program started; never reset.
  std::uint64_t framesLost() const { return total_.load(std::memory_order_relaxed); }

 private:
  bool started_ = false;
  std::int64_t lastArrivalUs_ = 0;
  std::uint64_t discardedBytes_ = 0;
  std::uint64_t heldBack_ = 0;  // counted from a gap alone, given back if a burst follows
  std::int64_t earlyUs_ = 0;    // how far the frames since have come ahead of the board's pace
  std::atomic<std::uint64_t> total_{0};
};

}  // namespace trv
