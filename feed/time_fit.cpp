#include "feed/time_fit.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace trv::feed {

void TimeFit::restart(std::uint64_t frameNumber, std::int64_t arrivalMicros) {
  window_.clear();
  added_ = 0;
  anchor_ = {};
  base_ = frameNumber;
  baseTime_ = arrivalMicros;
  lateFrames_ = 0;
  slopeMicros_ = 0;
  lossLeft_ = 0;
}

void TimeFit::restartOnNewest(std::size_t keep, std::uint64_t frameNumber, std::int64_t arrivalMicros) {
  keep = std::min(keep, window_.size());
  std::vector<std::pair<std::uint64_t, std::int64_t>> kept;  // frame number, arrival µs
  for (std::size_t i = window_.size() - keep; i < window_.size(); ++i)
    kept.emplace_back(base_ + static_cast<std::uint64_t>(window_[i].x), baseTime_ + window_[i].y);
  if (kept.empty()) {
    restart(frameNumber, arrivalMicros);
    return;
  }
  restart(kept.front().first, kept.front().second);
  for (const auto& [number, arrival] : kept)
    add({static_cast<std::int64_t>(number - base_), arrival - baseTime_, 0});
}

std::int64_t TimeFit::stepAt(std::uint64_t frameNumber, std::int64_t arrivalMicros) {
  if (window_.size() < settings_.settledFrames) return 0;
  const auto off = static_cast<std::int64_t>(std::llround(static_cast<double>(arrivalMicros) - lineAt(frameNumber)));
  if (off < -settings_.stepMicros) return off;
  if (off <= settings_.stepMicros) {
    lateFrames_ = 0;
    return 0;
  }
  leastLateMicros_ = lateFrames_ == 0 ? off : std::min(leastLateMicros_, off);
  if (++lateFrames_ < settings_.stepConfirmFrames) return 0;
  return leastLateMicros_;
}

std::uint64_t TimeFit::reviewLoss(std::int64_t arrivalMicros) {
  if (lossLeft_ == 0) return 0;
  if (next_ - lossFrame_ >= settings_.lossReviewFrames) {
    lossLeft_ = 0;
    return 0;
  }
  // The earliest this frame can arrive if the loss was real.
  const double earliest = lossLineMicros_ + lossPeriodMicros_ * static_cast<double>(next_ - lossFirst_);
  const double early = earliest - static_cast<double>(arrivalMicros);
  if (early <= lossPeriodMicros_ / 2) return 0;
  const auto back = std::min<std::uint64_t>(lossLeft_, static_cast<std::uint64_t>(std::llround(early / lossPeriodMicros_)));
  lossLeft_ -= back;
  next_ -= back;
  const auto from = static_cast<std::int64_t>(lossFrame_ - base_);
  for (Point& p : window_)
    if (p.x >= from) p.x -= static_cast<std::int64_t>(back);
  lossFrame_ -= back;
  measureSlope();
  return back;
}

void TimeFit::add(Point p) {
  p.position = added_++;
  window_.push_back(p);
  while (window_.size() > settings_.windowFrames) window_.pop_front();
  // A small window is measured at every frame, a full one every tenth (the
  // smoothing of the stamps hides the wait).
  if (window_.size() < 200 || p.position % 10 == 0) measureSlope();
}

// The earliest arrival of each half of the window, earliest against the
// slope measured so far (against the nominal period a board far off it
// would favour one end of each half); the slope joins the two, and once
// more with that slope, so both are points of the lower edge.
void TimeFit::measureSlope() {
  if (window_.empty()) return;
  const auto period = static_cast<double>(settings_.periodMicros);
  const double limit = settings_.maxRateError * period;
  double slope = measuredPeriodMicros();
  const std::size_t half = window_.size() / 2;
  auto earliest = [&](std::size_t from, std::size_t to, double s) {
    std::size_t best = from;
    double bestOffset = 0;
    for (std::size_t i = from; i < to; ++i) {
      const double off = static_cast<double>(window_[i].y) - s * static_cast<double>(window_[i].x);
      if (i == from || off <= bestOffset) {
        best = i;
        bestOffset = off;
      }
    }
    return window_[best];
  };
  for (int pass = 0; pass < 2; ++pass) {
    anchor_ = earliest(half, window_.size(), slope);
    if (half == 0) break;
    const Point older = earliest(0, half, slope);
    // Two earliest arrivals close together say little about the rate: the
    // last measured one stays.
    if (anchor_.x - older.x < static_cast<std::int64_t>(settings_.minSlopeFrames)) break;
    const double rate = static_cast<double>(anchor_.y - older.y) / static_cast<double>(anchor_.x - older.x);
    slope = slopeMicros_ = std::clamp(rate, period - limit, period + limit);
  }
  anchor_ = earliest(half, window_.size(), slope);
}

void TimeFit::resync() {
  if (started_) {
    smoothed_ = lineAt(next_ - 1);
    lastTime_ = std::llround(smoothed_);
  }
}

double TimeFit::measuredPeriodMicros() const {
  return slopeMicros_ > 0 ? slopeMicros_ : static_cast<double>(settings_.periodMicros);
}

double TimeFit::boardRatePpm() const {
  return (static_cast<double>(settings_.periodMicros) / measuredPeriodMicros() - 1.0) * 1e6;
}

double TimeFit::lineAt(std::uint64_t frameNumber) const {
  if (window_.empty()) return static_cast<double>(lastArrival_);
  const Point& newer = anchor_;
  const double slope = measuredPeriodMicros();
  const double x = static_cast<double>(static_cast<std::int64_t>(frameNumber - base_));
  return static_cast<double>(baseTime_) + static_cast<double>(newer.y) + slope * (x - static_cast<double>(newer.x));
}

SampleStamp TimeFit::place(std::int64_t arrivalMicros, std::uint64_t lostBefore) {
  SampleStamp stamp;
  bool newSegment = false;
  if (!started_ || arrivalMicros - lastArrival_ > settings_.pauseMicros) {
    // First frame, or the stream paused: the old line says nothing about
    // the frames from now on.
    if (started_) next_ += 1 + lostBefore;
    started_ = true;
    restart(next_, arrivalMicros);
    newSegment = true;
  } else {
    if (lostBefore > 0 && window_.size() >= settings_.settledFrames) {
      lossFirst_ = next_;
      lossLineMicros_ = lineAt(next_);
      lossPeriodMicros_ = measuredPeriodMicros();
      lossLeft_ = lostBefore;
      lossFrame_ = next_ + lostBefore;
    }
    next_ += lostBefore;
    newSegment = lostBefore > 0;
    if (reviewLoss(arrivalMicros) > 0) newSegment = true;
    stamp.clockStepMicros = stepAt(next_, arrivalMicros);
    if (stamp.clockStepMicros < 0) {
      restart(next_, arrivalMicros);
      newSegment = true;
    } else if (stamp.clockStepMicros > 0) {
      // The late frames before this one are already after the step.
      restartOnNewest(settings_.stepConfirmFrames - 1, next_, arrivalMicros);
      newSegment = true;
    }
  }
  const std::uint64_t number = next_++;
  lastArrival_ = arrivalMicros;
  add({static_cast<std::int64_t>(number - base_), arrivalMicros - baseTime_, 0});

  // The sample time follows the line smoothly: the line moves by up to a
  // millisecond or two whenever one of its two earliest arrivals leaves the
  // window's half, so each time runs on one measured period from the one
  // before and takes 1/smoothingFrames of its distance from the line (about
  // a second's time constant).
  const double line = lineAt(number);
  if (newSegment || !smoothing_) {
    smoothed_ = line;
  } else {
    const double predicted = smoothed_ + measuredPeriodMicros();
    smoothed_ = predicted + (line - predicted) / static_cast<double>(std::max<std::size_t>(settings_.smoothingFrames, 1));
  }
  smoothing_ = true;
  stamp.timeMicros = std::llround(smoothed_);
  // The times jumped anyway: the samples no longer join.
  if (!newSegment && std::llabs(stamp.timeMicros - lastTime_ - settings_.periodMicros) > settings_.periodMicros / 2)
    newSegment = true;
  lastTime_ = stamp.timeMicros;
  if (newSegment) ++segments_;
  stamp.newSegment = newSegment;
  stamp.frameNumber = number;
  return stamp;
}

}  // namespace trv::feed
