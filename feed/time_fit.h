// Sample times for a board without a clock.
//
// Frames are stamped when they arrive, and arrival times jitter by several
// milliseconds (serial buffering, scheduling). Seismic records need evenly
// spaced samples, so the arrival times are not used one by one. Instead the
// fit numbers the frames (0, 1, 2, ... plus the frames known to be lost) and
// draws a straight line, arrival time = a + b * frame number, over a sliding
// window of the last `windowFrames` frames. A frame can arrive late (a busy
// machine, a buffered read) but never before it was sent, so the line runs
// along the lower edge of the arrival times rather than through their middle:
// the slope comes from the earliest arrival of the older half of the window
// and the earliest of the newer half (the board's real rate; earliest
// against the slope measured so far), and the line passes through the
// latter (while the two lie less than minSlopeFrames apart, the last slope
// measured is kept). A burst of late frames leaves it where it is.
//
// Every frame gets the line's time, smoothed (the board's rate is kept, not
// forced to exactly 10 ms). The caller packs records at the nominal rate
// from the time of each record's first sample, so consecutive records step a small
// fraction of a sample apart. A new segment starts only when frames were
// lost, the stream paused, the clock stepped or the line jumped by more
// than half a sample (a small step of the clock).
// After a pause in the stream (no frame for `pauseMicros`, e.g. a reception
// stop) the window starts afresh.
//
// A step of the machine's clock (set by hand or by a time daemon) moves
// every arrival from then on by the same amount. Left to the line, a step
// bends its slope for a minute, beyond the rate limit, and the running time
// is cut into a new segment every few dozen frames. So a step is followed
// once instead: a frame that arrives more than `stepMicros` before the line
// (frames never arrive before they are sent) is a backward step, and
// `stepConfirmFrames` frames in a row that all arrive more than
// `stepMicros` after it are a forward step. Either starts the window afresh
// on the frames after the step and one new segment, whose first sample
// overlaps the previous one or leaves a gap as large as the step; the stamp
// carries the step for the caller to report.
//
// A loss that was not one (a busy machine held every frame of the caller's
// check back, so it believed the receive path's count) shows later: frames
// arrive before the line, as it ran before the loss, allows with the loss
// counted. Left alone, the window would hold the frames before and after
// the loss a period apart and bend the slope for a minute. So for
// `lossReviewFrames` after a loss, a frame that arrives more than half a
// period before that line takes back as many lost frames as it rules out:
// the frames from the loss on are numbered again and the stamps start a new
// segment (it overlaps the samples since the loss).
//
// Times are UTC microseconds since 1970 (the unit of libmseed's hptime_t).
#pragma once

#include <cmath>
#include <cstdint>
#include <deque>

namespace trv::feed {

struct TimeFitSettings {
  std::int64_t periodMicros = 10000;   // 100 samples a second
  std::size_t windowFrames = 6000;     // 60 s of frames in the line
  std::size_t minSlopeFrames = 300;    // 3 s between the halves' earliest arrivals, else the nominal rate
  double maxRateError = 0.01;          // the slope stays within 1 % of the nominal period
  std::int64_t pauseMicros = 1000000;  // a longer silence restarts the fit
  std::int64_t stepMicros = 20000;     // two samples off the line: a clock step
  std::size_t stepConfirmFrames = 100;  // late frames in a row that make a forward step
  // Frames in the window before steps are looked for; the feed holds the
  // first frames after a (re)start this long, until the line knows the
  // board's rate (10 s).
  std::size_t settledFrames = 1000;
  std::size_t smoothingFrames = 100;    // time constant of the stamps' pull towards the line (1 s)
  // Frames after a loss during which an arrival that the loss rules out
  // takes it back (30 s).
  std::size_t lossReviewFrames = 3000;
};

struct SampleStamp {
  std::int64_t timeMicros = 0;
  bool newSegment = false;
  std::uint64_t frameNumber = 0;
  // A clock step followed at this frame (µs, negative when the clock went
  // back; 0 for none). The stamp then starts a new segment.
  std::int64_t clockStepMicros = 0;
};

class TimeFit {
 public:
  explicit TimeFit(TimeFitSettings settings = {}) : settings_(settings) {}

  // The sample time of the next frame, which arrived at `arrivalMicros` after
  // `lostBefore` frames were lost since the previous one.
  SampleStamp place(std::int64_t arrivalMicros, std::uint64_t lostBefore);

  // Arrival time that the line gives for a frame number (the running value
  // for diagnostics and tests); the last arrival when nothing is fitted yet.
  double lineAt(std::uint64_t frameNumber) const;
  // The same, rounded to a sample time in µs.
  std::int64_t timeOf(std::uint64_t frameNumber) const { return std::llround(lineAt(frameNumber)); }
  // The next stamps run on from the line's time of the last frame placed
  // (after the caller gave the frames so far their line times).
  void resync();
  // The number the next frame gets (before its losses).
  std::uint64_t nextFrame() const { return next_; }
  // Frames in the line since it (re)started.
  std::size_t framesInLine() const { return window_.size(); }
  // The line's period between frames in µs (the nominal one until the
  // window holds enough frames to measure it).
  double measuredPeriodMicros() const;
  // The board's rate against the nominal one, in ppm (positive: the board
  // sends faster than 100 frames a second).
  double boardRatePpm() const;
  std::uint64_t segments() const { return segments_; }

 private:
  struct Point {
    std::int64_t x;  // frame number minus base_
    std::int64_t y;  // arrival minus baseTime_, microseconds
    std::uint64_t position;  // count of points added since the restart
  };
  void restart(std::uint64_t frameNumber, std::int64_t arrivalMicros);
  // The clock step that this arrival shows (0: none), see above.
  std::int64_t stepAt(std::uint64_t frameNumber, std::int64_t arrivalMicros);
  // Starts the window afresh on its newest `keep` points.
  void restartOnNewest(std::size_t keep, std::uint64_t frameNumber, std::int64_t arrivalMicros);
  void add(Point p);
  // Takes back lost frames that this arrival rules out (see above); the
  // number of frames taken back.
  std::uint64_t reviewLoss(std::int64_t arrivalMicros);
  // Measures the slope from the halves' earliest arrivals (see above).
  void measureSlope();
  TimeFitSettings settings_;
  std::deque<Point> window_;
  Point anchor_{};  // the newer half's earliest arrival: the line passes through it
  std::uint64_t added_ = 0;     // positions handed out since the restart
  std::uint64_t base_ = 0;
  std::int64_t baseTime_ = 0;
  bool started_ = false;
  std::uint64_t next_ = 0;  // number of the next frame
  std::int64_t lastArrival_ = 0;
  std::int64_t lastTime_ = 0;  // the last stamp's time
  double smoothed_ = 0;         // the last stamp's time before rounding, µs
  bool smoothing_ = false;
  double slopeMicros_ = 0;  // the last measured period between frames; 0 none since the restart
  std::uint64_t segments_ = 0;
  std::size_t lateFrames_ = 0;    // frames in a row after the line by more than stepMicros
  std::int64_t leastLateMicros_ = 0;  // the least of their distances from it
  // The last loss under review: the frames of it not yet taken back, the
  // number the frame after it got, the number of the first frame said lost,
  // the line's time of that frame and the line's period when it was said.
  std::uint64_t lossLeft_ = 0;
  std::uint64_t lossFrame_ = 0;
  std::uint64_t lossFirst_ = 0;
  double lossLineMicros_ = 0;
  double lossPeriodMicros_ = 0;
};

}  // namespace trv::feed
