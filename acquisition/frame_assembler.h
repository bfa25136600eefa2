// Cuts the sensor board's byte stream into 42-byte frames. The frame has no
// start marker: alignment rests on the 16-bit sum of bytes 0..39 alone. After
// a failed sum exactly one byte is thrown away, the window's first (the
// explicit resynchronisation step): the other 41 stay, and the sum is tested
// again as soon as the next byte makes 42. The window thus slides one byte
// per failed sum over bytes already read, and every byte position of the
// stream is tested once; on a back-to-back stream a spoiled frame costs 42
// failed sums and that frame alone, and a stream entered at the wrong offset
// aligns on the next frame boundary.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "acquisition/measures.h"
#include "acquisition/sensor_frame.h"

namespace trv {

enum class FrameStatus {
  NeedMore,     // fewer than 42 bytes stored so far
  BadChecksum,  // 42 bytes whose sum does not match; the first was thrown away
  Good,         // 42 bytes with a matching sum; frame() holds them
};

class FrameAssembler {
 public:
  // Stores one byte. On the 42nd byte the sum is checked: a good frame
  // sets count() back to 0 and frame() keeps its 42 bytes until the next
  // push(); a failed sum throws the window's first byte away and keeps the
  // other 41 (count() is then 41).
  FrameStatus push(std::uint8_t byte) {
    bytes_[count_++] = byte;
    if (count_ < kFrameBytes) return FrameStatus::NeedMore;
    if (frameChecksum(bytes_) == storedChecksum(bytes_)) {
      count_ = 0;
      return FrameStatus::Good;
    }
    badChecksums_.fetch_add(1, std::memory_order_relaxed);
    std::copy(bytes_.begin() + 1, bytes_.end(), bytes_.begin());
    count_ = kFrameBytes - 1;
    return FrameStatus::BadChecksum;
  }

  // Drops a partly assembled frame (read time-out, reception start).
  void clear() {
    bytes_.fill(0);
    count_ = 0;
  }

  std::size_t count() const { return count_; }
  const FrameBytes& frame() const { return bytes_; }
  // 42-byte windows whose sum failed since the program started (each one
  // throws away one byte of the stream; a spoiled frame gives up to 42).
  // Readable from any thread; never reset, so a status line can show the
  // failures of a whole run.
  std::uint64_t badChecksums() const { return badChecksums_.load(std::memory_order_relaxed); }

 private:
  FrameBytes bytes_{};
  std::size_t count_ = 0;  // bytes of the window so far, 0..41 between pushes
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
