#include "network/core/live_samples.h"

#include <algorithm>

namespace trv::net {

LiveSampleRing::LiveSampleRing(std::size_t capacity) : slots_(std::max<std::size_t>(capacity, 1)) {}

void LiveSampleRing::push(LiveSample sample) {
  std::lock_guard lock(mutex_);
  sample.sequence = ++last_;
  slots_[sample.sequence % slots_.size()] = sample;
}

std::uint64_t LiveSampleRing::readAfter(std::uint64_t after, std::vector<LiveSample>& out,
                                        std::size_t maxCount) const {
  std::lock_guard lock(mutex_);
  const std::uint64_t oldest = last_ >= slots_.size() ? last_ - slots_.size() + 1 : 1;
  std::uint64_t from = std::max(after + 1, oldest);
  for (std::size_t n = 0; from <= last_ && n < maxCount; ++from, ++n) {
    out.push_back(slots_[from % slots_.size()]);
  }
  return last_;
}

std::uint64_t LiveSampleRing::lastSequence() const {
  std::lock_guard lock(mutex_);
  return last_;
}

}  // namespace trv::net
