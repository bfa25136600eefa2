// A ByteSource decorator that hands out a recorded stream at the board's own
// pace, 100 frames (4200 bytes) a second, so that a viewer can follow a
// replay as it would follow the monitor. Bytes go out one frame's worth (42
// bytes) at a time; chunk i is released at start + i x 10 ms, an absolute
// deadline, so that time spent processing never adds up into drift.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "acquisition/byte_source.h"

namespace trv {

class PacedByteSource final : public ByteSource {
 public:
  using Clock = std::chrono::steady_clock;
  // Sleeps until the time point, or returns early when the run is being
  // stopped (the next read then goes on at once).
  using SleepUntil = std::function<void(Clock::time_point)>;

  static constexpr std::size_t kChunkBytes = 42;                         // one frame
  static constexpr std::chrono::microseconds kChunkPeriod{10'000};       // 100 a second

  // inner must outlive the decorator. start: the release time of the first
  // chunk.
  PacedByteSource(ByteSource& inner, Clock::time_point start, SleepUntil sleepUntil);

  std::size_t read(std::span<std::uint8_t> buf) override;
  // The inner stream has ended and every byte taken from it has been handed out.
  bool endOfStream() const override { return pos_ == chunk_.size() && inner_.endOfStream(); }
  // The pace is the decorator's own, not the board's.
  bool arrivalTimesFollowTheBoard() const override { return false; }

 private:
  ByteSource& inner_;
  Clock::time_point start_;
  SleepUntil sleepUntil_;
  std::vector<std::uint8_t> chunk_;
  std::size_t pos_ = 0;
  std::uint64_t chunksReleased_ = 0;
};

}  // namespace trv
