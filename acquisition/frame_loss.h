// The frames really lost: frame periods (10 ms each, the board's nominal
// rate) in which no good frame arrived, as opposed to the assembler's count
// of failed sums (a spoiled frame gives up to 42 of those and costs one
// frame). The receive path knows two things, and both are used:
//
//  - the bytes thrown away: after a failed sum one byte, at a read time-out
//    a partial frame (which counts as the frame it began). Between two good
//    frames round(bytes / 42) frames are lost: a spoiled frame 1, a few
//    bytes of line noise 0, a frame cut short by a pause 1;
//  - the arrival times: a board that stalls sends nothing to throw away.
//    Between two frames that arrived on time ("anchors") lie as many frame
//    periods as their distance says; those periods minus the frames that
//    came in between are lost, as far as the bytes have not already said
//    so (the two see the same gap: the larger is taken, never the sum).
//
// A frame is on time unless the next one follows it within half a period:
// frames that come faster than the board sends them were held up on the way
// (the receive thread was late, the line delivered a batch), and their
// arrival times say nothing about the board. So a frame's loss is settled
// when the next frame comes (or at a read time-out, a reception start or the
// end of the loop, when nothing follows it): the counts run one frame
// behind. The distance between anchors is measured against the board's own
// pace (the earliest arrivals, followed slowly, so a board a little slow or
// fast never adds up to a loss); an anchor is taken no later than a period
// before the next frame's arrival, and counts into the next period only
// when it is more than 85 % of a period late.
//
// Before the first good frame after a start nothing is counted: there is
// no frame before it to measure from. Arrival time kNoArrivalTime (a file
// run, where arrival times mean nothing): only the bytes count.
//
// One writer (the receive thread); the totals are read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

#include "acquisition/sensor_frame.h"

namespace trv {

class FrameLossCounter {
 public:
  static constexpr std::int64_t kFramePeriodUs = 10'000;
  static constexpr std::int64_t kNoArrivalTime = std::numeric_limits<std::int64_t>::min();

  // One byte (or more) thrown away by the assembler after a failed sum.
  void discarded(std::uint64_t bytes) { discardedBytes_ += bytes; }
  // A partial frame of `bytes` dropped at a read time-out: the frame it
  // began is lost, however few of its bytes came. Nothing followed the last
  // good frame for a read time-out, so its loss is settled too.
  void partialFrameDropped(std::uint64_t bytes) {
    settle();
    if (bytes == 0) return;
    discardedBytes_ = (discardedBytes_ + bytes + kFrameBytes - 1) / kFrameBytes * kFrameBytes;
  }

  // A good frame arrived at `arrivalUs` (a steady clock in microseconds, or
  // kNoArrivalTime). Settles the frame before it.
  void goodFrame(std::int64_t arrivalUs) {
    const std::uint64_t byBytes = afterStart_ ? 0 : (discardedBytes_ + kFrameBytes / 2) / kFrameBytes;
    discardedBytes_ = 0;
    afterStart_ = false;
    if (pending_) {
      const bool heldUp = arrivalUs == kNoArrivalTime || pendingArrivalUs_ == kNoArrivalTime ||
                          arrivalUs - pendingArrivalUs_ < kFramePeriodUs / 2;
      settlePending(heldUp, arrivalUs);
    }
    pending_ = true;
    pendingArrivalUs_ = arrivalUs;
    pendingByBytes_ = byBytes;
  }

  // Nothing follows the last good frame (read time-out, end of the loop):
  // settles it as on time.
  void settle() {
    if (pending_) settlePending(pendingArrivalUs_ == kNoArrivalTime, kNoArrivalTime);
  }

  // A reception start: the gap to the previous reception is not a loss.
  void restart() {
    settle();
    afterStart_ = true;
    anchored_ = false;
    discardedBytes_ = 0;
  }

  // Frames lost since the program started; never reset. Runs one frame
  // behind (see above).
  std::uint64_t framesLost() const { return total_.load(std::memory_order_relaxed); }
  // Good frames whose loss is settled, since the program started, and the
  // frames lost just before the last of them (for the feed, which numbers
  // its samples with them).
  std::uint64_t framesSettled() const { return settled_; }
  std::uint64_t lostBeforeLastSettled() const { return lastLostBefore_; }

 private:
  // `nextArrivalUs`: when the frame after it came (kNoArrivalTime: none yet).
  void settlePending(bool heldUp, std::int64_t nextArrivalUs) {
    pending_ = false;
    std::uint64_t lost = pendingByBytes_;
    // The board sent the next frame a period after this one, and no frame
    // arrives before it was sent: so this one was due a period before the
    // next one's arrival at the latest (a late frame whose successor came
    // on time is put back where it belongs).
    std::int64_t arrivalUs = pendingArrivalUs_;
    if (nextArrivalUs != kNoArrivalTime && nextArrivalUs - kFramePeriodUs < arrivalUs)
      arrivalUs = nextArrivalUs - kFramePeriodUs;
    if (heldUp) {
      ++framesSinceAnchor_;
      bytesLossSinceAnchor_ += lost;
    } else if (!anchored_) {
      anchor(arrivalUs);
    } else {
      // Periods from the last anchor to this frame, on the board's pace; a
      // frame counts into the next period only when it is more than 85 %
      // of a period late (arrival times are late, rarely early).
      const std::int64_t sinceUs = arrivalUs - scheduleUs_;
      const std::int64_t periods =
          sinceUs < 0 ? 0 : (sinceUs + kFramePeriodUs * 15 / 100) / kFramePeriodUs;
      const std::int64_t frames = static_cast<std::int64_t>(framesSinceAnchor_) + 1;
      const std::int64_t byBytes = static_cast<std::int64_t>(bytesLossSinceAnchor_ + lost);
      const std::int64_t byTime = periods - frames;
      if (byTime > byBytes) lost += static_cast<std::uint64_t>(byTime - byBytes);
      // The board's pace: this frame's place by the count, pulled back to
      // its arrival if that was earlier, else followed an eighth of the way.
      const std::int64_t number = periods > frames + byBytes ? periods : frames + byBytes;
      std::int64_t expectedUs = scheduleUs_ + number * kFramePeriodUs;
      if (arrivalUs < expectedUs) expectedUs = arrivalUs;
      else expectedUs += (arrivalUs - expectedUs) / 8;
      anchor(expectedUs);
    }
    total_.fetch_add(lost, std::memory_order_relaxed);
    lastLostBefore_ = lost;
    ++settled_;
  }

  void anchor(std::int64_t scheduleUs) {
    anchored_ = true;
    scheduleUs_ = scheduleUs;
    framesSinceAnchor_ = 0;
    bytesLossSinceAnchor_ = 0;
  }

  std::uint64_t discardedBytes_ = 0;  // since the last good frame
  bool afterStart_ = true;            // no good frame yet since the start
  bool pending_ = false;              // the last good frame, not yet settled
  std::int64_t pendingArrivalUs_ = 0;
  std::uint64_t pendingByBytes_ = 0;
  bool anchored_ = false;
  std::int64_t scheduleUs_ = 0;  // when the last anchor was due on the board's pace
  std::uint64_t framesSinceAnchor_ = 0;     // held-up frames since the last anchor
  std::uint64_t bytesLossSinceAnchor_ = 0;  // frames they lost by the bytes
  std::uint64_t settled_ = 0;
  std::uint64_t lastLostBefore_ = 0;
  std::atomic<std::uint64_t> total_{0};
};

}  // namespace trv
