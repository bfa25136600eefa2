#include "network/core/station_state.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace trv::net {
namespace {

// The larger magnitude, its sign kept.
double largerMagnitude(double a, double b) { return std::abs(b) > std::abs(a) ? b : a; }

}  // namespace

StationState withoutReception(StationState state) {
  constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();
  state.receiving = false;
  state.recording = false;
  state.receiveCount = 0;
  state.intensity = kUnknown;
  state.pgaGal = state.pgvCmPerS = kUnknown;
  state.accelXGal = state.accelYGal = state.accelZGal = kUnknown;
  return state;
}

void StationStateBoard::publish(StationState state) {
  std::lock_guard lock(mutex_);
  if (!hasPeaks_) {
    peaks_ = state;
    hasPeaks_ = true;
  } else {
    peaks_.pgaGal = std::max(peaks_.pgaGal, state.pgaGal);
    peaks_.pgvCmPerS = std::max(peaks_.pgvCmPerS, state.pgvCmPerS);
    peaks_.accelXGal = largerMagnitude(peaks_.accelXGal, state.accelXGal);
    peaks_.accelYGal = largerMagnitude(peaks_.accelYGal, state.accelYGal);
    peaks_.accelZGal = largerMagnitude(peaks_.accelZGal, state.accelZGal);
  }
  state_ = std::move(state);
  ++version_;
}

StationState StationStateBoard::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

StationState StationStateBoard::takeWithPeaks() const {
  std::lock_guard lock(mutex_);
  StationState s = state_;
  if (hasPeaks_) {
    s.pgaGal = peaks_.pgaGal;
    s.pgvCmPerS = peaks_.pgvCmPerS;
    s.accelXGal = peaks_.accelXGal;
    s.accelYGal = peaks_.accelYGal;
    s.accelZGal = peaks_.accelZGal;
    hasPeaks_ = false;
  }
  return s;
}

std::uint64_t StationStateBoard::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

}  // namespace trv::net
