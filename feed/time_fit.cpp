#include "feed/time_fit.h"

#include <cmath>

namespace trv::feed {

void TimeFit::add(Point p) {
  window_.push_back(p);
  sumX_ += p.x;
  sumY_ += p.y;
  sumXX_ += static_cast<__int128>(p.x) * p.x;
  sumXY_ += static_cast<__int128>(p.x) * p.y;
}

void TimeFit::removeOldest() {
  const Point p = window_.front();
  window_.pop_front();
  sumX_ -= p.x;
  sumY_ -= p.y;
  sumXX_ -= static_cast<__int128>(p.x) * p.x;
  sumXY_ -= static_cast<__int128>(p.x) * p.y;
}

void TimeFit::restart(std::uint64_t frameNumber, std::int64_t arrivalMicros) {
  window_.clear();
  sumX_ = sumY_ = sumXX_ = sumXY_ = 0;
  base_ = frameNumber;
  baseTime_ = arrivalMicros;
}

double TimeFit::lineAt(std::uint64_t frameNumber) const {
  const auto n = static_cast<long double>(window_.size());
  if (window_.empty()) return static_cast<double>(lastArrival_);
  const long double meanX = static_cast<long double>(sumX_) / n;
  const long double meanY = static_cast<long double>(sumY_) / n;
  long double slope = static_cast<long double>(settings_.periodMicros);
  if (window_.size() >= settings_.minFitFrames) {
    const __int128 den = static_cast<__int128>(window_.size()) * sumXX_ - sumX_ * sumX_;
    if (den > 0) {
      const __int128 num = static_cast<__int128>(window_.size()) * sumXY_ - sumX_ * sumY_;
      slope = static_cast<long double>(num) / static_cast<long double>(den);
    }
  }
  const long double x = static_cast<long double>(frameNumber) - static_cast<long double>(base_);
  return static_cast<double>(static_cast<long double>(baseTime_) + meanY + slope * (x - meanX));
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
  add({static_cast<std::int64_t>(number - base_), arrivalMicros - baseTime_});
  while (window_.size() > settings_.windowFrames) removeOldest();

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
