// Cuts the sensor board's byte stream into 42-byte frames. The frame has no
// start marker: alignment rests on the 16-bit sum of bytes 0..39 alone. After
// a failed sum the caller throws one more byte of the stream away (the
// explicit resynchronisation step), so that on a back-to-back stream entered
// at the wrong offset each failed attempt consumes 43 bytes and the window
// slides one byte per attempt until it meets a frame boundary.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "acquisition/measures.h"
#include "acquisition/sensor_frame.h"

namespace trv {

enum class FrameStatus {
  NeedMore,     // fewer than 42 bytes stored so far
  BadChecksum,  // 42 bytes whose sum does not match; discard one more byte
  Good,         // 42 bytes with a matching sum; frame() holds them
};

class FrameAssembler {
 public:
  // Stores one byte. On the 42nd byte the sum is checked and count() goes
  // back to 0; frame() keeps the 42 bytes until the next push().
  FrameStatus push(std::uint8_t byte) {
    bytes_[count_++] = byte;
    if (count_ < kFrameBytes) return FrameStatus::NeedMore;
    count_ = 0;
    if (frameChecksum(bytes_) == storedChecksum(bytes_)) return FrameStatus::Good;
    badChecksums_.fetch_add(1, std::memory_order_relaxed);
    return FrameStatus::BadChecksum;
  }

  // Drops a partly assembled frame (read time-out, reception start).
  void clear() {
    bytes_.fill(0);
    count_ = 0;
  }

  std::size_t count() const { return count_; }
  const FrameBytes& frame() const { return bytes_; }
  // 42-byte attempts whose sum failed since the program started (each one
  // throws away about a frame's worth of the stream). Readable from any
  // thread; never reset, so a status line can show the losses of a whole run.
  std::uint64_t badChecksums() const { return badChecksums_.load(std::memory_order_relaxed); }

 private:
  FrameBytes bytes_{};
  std::size_t count_ = 0;  // bytes stored so far, 0..41 between pushes
  std::atomic<std::uint64_t> badChecksums_{0};
};

// True when the 32-bit pattern is an infinity or a NaN: all eight exponent
// bits set.
constexpr bool isNonFiniteFloatBits(std::uint32_t bits) { return (bits & 0x7F800000u) == 0x7F800000u; }

// Takes every finite one of the nine fields (offsets 0..32) into readings,
// widened to double; a non-finite field leaves the previous value. The
// reserved bytes 36..39 are neither tested nor used.
void acceptFields(const FrameBytes& frame, SensorReadings& readings);

}  // namespace trv
