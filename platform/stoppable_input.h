// Standard input as a byte source that a stop request can end: a read waits
// for bytes in slices of kWakeMs, checking the stop word between them, so
// that SIGINT or SIGTERM ends a replay of an idle pipe or terminal at once
// instead of when its writer closes it. The bytes and their order are
// exactly those of the input; only a stop ends the stream early.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "acquisition/byte_source.h"

namespace trv::platform {

class StoppableInput final : public ByteSource {
 public:
  static constexpr int kWakeMs = 100;

  // Reads descriptor 0 (not closed here); `stop` is the word a signal
  // handler sets to 1.
  explicit StoppableInput(const std::atomic<int>& stop) : stop_(stop) {}

  // Waits until some bytes are there (returns how many), the input ends or
  // fails, or a stop is requested (the last three return 0 and end the stream).
  std::size_t read(std::span<std::uint8_t> buf) override;
  bool endOfStream() const override { return ended_; }
  // True when the stream ended on a read error.
  bool failed() const { return failed_; }
  // True when the stream ended because a stop was requested.
  bool stopped() const { return stopped_; }

 private:
  const std::atomic<int>& stop_;
  bool ended_ = false;
  bool failed_ = false;
  bool stopped_ = false;
};

}  // namespace trv::platform
