#include "feed/time_fit.h"

#include <algorithm>
#include <cmath>

namespace trv::feed {

void TimeFit::restart(std::uint64_t frameNumber, std::int64_t arrivalMicros) {
  window_.clear();
  base_ = frameNumber;
  baseTime_ = arrivalMicros;
}

double TimeFit::lineAt(std::uint64_t frameNumber) const {
  if (window_.empty()) return static_cast<double>(lastArrival_);
  const std::int64_t period = settings_.periodMicros;
  // Offsets from the nominal rate: arrival minus frame number times period.
  // The earliest (smallest) offset of each half of the window.
  const std::size_t half = window_.size() / 2;
  auto earliest = [&](std::size_t from, std::size_t to) {
    const Point* best = &window_[from];
    for (std::size_t i = from + 1; i < to; ++i) {
      const Point& p = window_[i];
      if (p.y - p.x * period <= best->y - best->x * period) best = &p;  // ties: the newer
    }
    return *best;
  };
  const Point newer = earliest(half, window_.size());
  double slope = static_cast<double>(period);
  if (half > 0) {
    const Point older = earliest(0, half);
    if (newer.x - older.x >= static_cast<std::int64_t>(settings_.minSlopeFrames)) {
      const double rate = static_cast<double>(newer.y - older.y) / static_cast<double>(newer.x - older.x);
      const double limit = settings_.maxRateError * static_cast<double>(period);
      slope = std::clamp(rate, static_cast<double>(period) - limit, static_cast<double>(period) + limit);
    }
  }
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
    next_ += lostBefore;
    newSegment = lostBefore > 0;
  }
  const std::uint64_t number = next_++;
  lastArrival_ = arrivalMicros;
  window_.push_back({static_cast<std::int64_t>(number - base_), arrivalMicros - baseTime_});
  while (window_.size() > settings_.windowFrames) window_.pop_front();

  const double line = lineAt(number);
  if (!newSegment) {
    const std::int64_t running =
        segmentStart_ + static_cast<std::int64_t>(number - segmentFrame_) * settings_.periodMicros;
    newSegment = std::fabs(line - static_cast<double>(running)) > 0.5 * static_cast<double>(settings_.periodMicros);
  }
  if (newSegment) {
    segmentFrame_ = number;
    segmentStart_ = std::llround(line);
    ++segments_;
  }
  stamp.timeMicros = segmentStart_ + static_cast<std::int64_t>(number - segmentFrame_) * settings_.periodMicros;
  stamp.newSegment = newSegment;
  stamp.frameNumber = number;
  return stamp;
}

}  // namespace trv::feed
