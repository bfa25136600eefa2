#include "network/core/station_state.h"

#include <utility>

namespace trv::net {

void StationStateBoard::publish(StationState state) {
  std::lock_guard lock(mutex_);
  state_ = std::move(state);
  ++version_;
}

StationState StationStateBoard::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::uint64_t StationStateBoard::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

}  // namespace trv::net
