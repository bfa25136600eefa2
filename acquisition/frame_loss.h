// The frames really lost: frame periods (10 ms each, the board's nominal
// rate) in which no good frame arrived, as opposed to the assembler's count
// of failed sums (a spoiled frame gives up to 42 of those and costs one
// frame). The receive path knows two things, and both are used:
//
//  - the bytes thrown away: after a failed sum one byte, at a read time-out
//    a partial frame (which counts as the frame it began). Between two good
//    frames round(bytes / 42) frames are lost: a spoiled frame 1, a few
//    bytes of line noise 0, a frame cut short by a pause 1. Each frame so
//    lost moves the next good frame's number on by one;
//  - the arrival times: a board that stalls sends nothing to throw away.
//    No frame arrives before the board sent it, so every arrival lies on or
//    above the board's pace line (the earliest arrivals: the line's own
//    delay, followed as the board runs a little slow or fast). A frame that
//    arrives k periods or more above the line where its number puts it may
//    follow k lost frames, or it was only held up (a busy machine, a USB
//    adapter's 1..30 ms delays, its bursts and short stalls). The frames
//    after it decide: they keep its numbering, so if any of them arrives
//    less than k periods above the line, fewer frames were lost. So the loss
//    before a frame is the least lateness, in whole periods, of that frame
//    and of the frames that follow it within kCheckFrames (2 s), never less
//    than the bytes said. Held-up frames are followed by frames on time
//    within a few periods and cost nothing; a real silence of the board
//    stays above the line for ever after.
//
// A frame is settled (its loss known) once a frame on the line follows it,
// the check's frames are all in, or nothing can follow (a read time-out, a
// reception start, the end of the loop): on a clean stream a frame is
// settled when it arrives, after a suspect gap up to 2 s later. The
// frames are settled in order.
//
// Before the first good frame after a start nothing is counted: there is
// no frame before it to measure from. Arrival time kNoArrivalTime (a file
// run, where arrival times mean nothing): only the bytes count.
//
// One writer (the receive thread); framesLost() is read from any thread,
// the rest by the writer's thread only.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>

#include "acquisition/sensor_frame.h"

namespace trv {

class FrameLossCounter {
 public:
  static constexpr std::int64_t kFramePeriodUs = 10'000;
  static constexpr std::int64_t kNoArrivalTime = std::numeric_limits<std::int64_t>::min();
  // Frames after a suspect one that may still show it was only held up.
  static constexpr std::size_t kCheckFrames = 200;
  // Settled frames whose loss stays readable through lostBefore().
  static constexpr std::uint64_t kKeptSettled = 512;

  // One byte (or more) thrown away by the assembler after a failed sum.
  void discarded(std::uint64_t bytes) { discardedBytes_ += bytes; }
  // A partial frame of `bytes` dropped at a read time-out: the frame it
  // began is lost, however few of its bytes came. Nothing followed the
  // last good frames for a read time-out, so their losses are settled too.
  void partialFrameDropped(std::uint64_t bytes) {
    settle();
    if (bytes == 0) return;
    discardedBytes_ = (discardedBytes_ + bytes + kFrameBytes - 1) / kFrameBytes * kFrameBytes;
  }

  // A good frame arrived at `arrivalUs` (a steady clock in microseconds, or
  // kNoArrivalTime).
  void goodFrame(std::int64_t arrivalUs) {
    const std::uint64_t byBytes = afterStart_ ? 0 : (discardedBytes_ + kFrameBytes / 2) / kFrameBytes;
    discardedBytes_ = 0;
    afterStart_ = false;
    ++received_;
    pending_.push_back({arrivalUs, byBytes});
    settleWhatIsKnown(false);
  }

  // Nothing can follow the frames received so far (read time-out, end of
  // the loop): settles them on what is known.
  void settle() { settleWhatIsKnown(true); }

  // A reception start: the gap to the previous reception is not a loss.
  void restart() {
    settle();
    afterStart_ = true;
    lined_ = false;
    delays_.fill(0);
    delaysSeen_ = 0;
    discardedBytes_ = 0;
  }

  // Frames lost since the program started; never reset.
  std::uint64_t framesLost() const { return total_.load(std::memory_order_relaxed); }
  // Good frames given to goodFrame(), and those of them settled, since the
  // program started; the difference is at most kCheckFrames + 1.
  std::uint64_t framesReceived() const { return received_; }
  std::uint64_t framesSettled() const { return settled_; }
  // The frames lost just before good frame `index` (0 for the first frame
  // received): for a settled frame among the last kKeptSettled, else 0.
  std::uint64_t lostBefore(std::uint64_t index) const {
    if (index >= settled_ || settled_ - index > kKeptSettled) return 0;
    return recent_[index % kKeptSettled];
  }

 private:
  struct Pending {
    std::int64_t arrivalUs;
    std::uint64_t byBytes;
  };

  // The pace line rises at most this much a period (a board 2000 ppm slow),
  // and a frame may lie this far below it and still count as on it (the
  // line's own uncertainty).
  static constexpr std::int64_t kCreepUs = 20;
  static constexpr std::int64_t kMarginUs = 2'000;
  static constexpr std::size_t kSureFrames = 16;

  // Where the line puts frame number `number`.
  std::int64_t lineAt(std::int64_t number) const { return lineUs_ + (number - lineNumber_) * kFramePeriodUs; }

  // How far the first pending frame and those after it lie above the line
  // at least, numbered after the last settled frame by their bytes alone;
  // 0 without a line or arrival times. Stops looking once one lies on it.
  std::int64_t leastAboveUs() const {
    if (!lined_) return 0;
    std::int64_t number = lastNumber_;
    std::int64_t least = std::numeric_limits<std::int64_t>::max();
    for (const Pending& p : pending_) {
      number += 1 + static_cast<std::int64_t>(p.byBytes);
      if (p.arrivalUs == kNoArrivalTime) return 0;
      least = std::min(least, p.arrivalUs - lineAt(number));
      if (least < kFramePeriodUs - kMarginUs) return least;
    }
    return least;
  }

  void settleWhatIsKnown(bool nothingFollows) {
    while (!pending_.empty()) {
      const std::int64_t leastUs = leastAboveUs();
      // The most frames the arrivals allow to have been lost.
      std::int64_t byTime = std::max<std::int64_t>(0, (leastUs + kMarginUs) / kFramePeriodUs);
      if (byTime > 0 && !nothingFollows && pending_.size() <= kCheckFrames) return;
      // Cut short (nothing follows) after fewer than kSureFrames, the check
      // may not have met a frame on the line yet: only what the usual
      // delays of this reception (all but the latest 1 % of its frames) do
      // not explain. A longer run of frames all above the line is taken as
      // a silence of the board, not as delays (a USB adapter's 1..30 ms
      // leave none of 16 frames in a row on the line about once in 80
      // such ends).
      if (nothingFollows && pending_.size() < kSureFrames) {
        const std::int64_t surely = (leastUs - usualDelayUs() + kFramePeriodUs - 1) / kFramePeriodUs;
        byTime = std::clamp<std::int64_t>(surely, 0, byTime);
      }
      settleFirst(static_cast<std::uint64_t>(byTime));
    }
  }

  // The delay (µs) that 99 % of the settled frames of this reception stayed
  // within, rounded up to the millisecond.
  std::int64_t usualDelayUs() const {
    std::uint64_t seen = 0;
    for (std::size_t ms = 0; ms < kDelayBins; ++ms) {
      seen += delays_[ms];
      if (seen * 100 >= delaysSeen_ * 99) return static_cast<std::int64_t>(ms + 1) * 1000;
    }
    return static_cast<std::int64_t>(kDelayBins) * 1000;
  }

  void settleFirst(std::uint64_t byTime) {
    const Pending f = pending_.front();
    pending_.pop_front();
    const std::uint64_t lost = f.byBytes + byTime;
    lastNumber_ += 1 + static_cast<std::int64_t>(lost);
    if (f.arrivalUs != kNoArrivalTime) {
      if (!lined_) {
        lined_ = true;
        lineUs_ = f.arrivalUs;
      } else {
        // The line follows the earliest arrivals at once, later ones only
        // as fast as a slow board can make it rise.
        const std::int64_t expectedUs = lineAt(lastNumber_);
        const std::int64_t delayMs = std::clamp<std::int64_t>((f.arrivalUs - expectedUs) / 1000, 0, kDelayBins - 1);
        ++delays_[static_cast<std::size_t>(delayMs)];
        ++delaysSeen_;
        const std::int64_t rise = kCreepUs * (lastNumber_ - lineNumber_);
        lineUs_ = f.arrivalUs < expectedUs ? f.arrivalUs : std::min(f.arrivalUs, expectedUs + rise);
      }
      lineNumber_ = lastNumber_;
    }
    recent_[settled_ % kKeptSettled] = lost;
    ++settled_;
    total_.fetch_add(lost, std::memory_order_relaxed);
  }

  std::uint64_t discardedBytes_ = 0;  // since the last good frame
  bool afterStart_ = true;            // no good frame yet since the start
  std::deque<Pending> pending_;       // received, not yet settled
  std::int64_t lastNumber_ = 0;       // the last settled frame's number (periods since the first)
  bool lined_ = false;                // a pace line since the start
  std::int64_t lineUs_ = 0;           // the line's time at frame lineNumber_
  std::int64_t lineNumber_ = 0;
  // How far settled frames of this reception came above the line: 1 ms
  // bins, the last one for all beyond.
  static constexpr std::size_t kDelayBins = 300;
  std::array<std::uint64_t, kDelayBins> delays_{};
  std::uint64_t delaysSeen_ = 0;
  std::uint64_t received_ = 0;
  std::uint64_t settled_ = 0;
  std::array<std::uint64_t, kKeptSettled> recent_{};
  std::atomic<std::uint64_t> total_{0};
};

}  // namespace trv
