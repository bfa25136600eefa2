// The sensor board's 42-byte frame. No start marker, no length, no sequence
// number; alignment rests on the checksum alone. All values little-endian.
//
//   offset size field             encoding     unit
//   0      4    siGal             IEEE single  gal   board's combined accel
//   4      4    velocity          IEEE single  cm/s  board's combined velocity
//   8      4    accelX            IEEE single  gal   east-west
//   12     4    accelY            IEEE single  gal   north-south
//   16     4    accelZ            IEEE single  gal   up-down
//   20     4    temperature       IEEE single  degC
//   24     4    humidity          IEEE single  %
//   28     4    pressure          IEEE single  hPa   at the station
//   32     4    seaLevelPressure  IEEE single  hPa
//   36     4    reserved          any bytes, covered by the checksum
//   40     2    checksum          u16 = sum of bytes 0..39 mod 65536
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace trv {

inline constexpr std::size_t kFrameBytes = 42;
inline constexpr std::size_t kFrameFields = 9;       // siGal .. seaLevelPressure
inline constexpr std::size_t kChecksumOffset = 40;
inline constexpr std::size_t kReservedOffset = 36;

enum FrameField : std::size_t {
  kSiGal = 0, kVelocity, kAccelX, kAccelY, kAccelZ,
  kTemperature, kHumidity, kPressure, kSeaLevelPressure,
};

using FrameBytes = std::array<std::uint8_t, kFrameBytes>;

// Sum of bytes 0..39 as unsigned values in a wrapping 16-bit accumulator.
inline std::uint16_t frameChecksum(std::span<const std::uint8_t, kFrameBytes> f) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < kChecksumOffset; ++i) sum = static_cast<std::uint16_t>(sum + f[i]);
  return sum;
}

inline std::uint16_t storedChecksum(std::span<const std::uint8_t, kFrameBytes> f) {
  return static_cast<std::uint16_t>(f[kChecksumOffset] | (f[kChecksumOffset + 1] << 8));
}

inline std::uint32_t fieldBits(std::span<const std::uint8_t, kFrameBytes> f, std::size_t field) {
  const std::size_t o = field * 4;
  return static_cast<std::uint32_t>(f[o]) | (static_cast<std::uint32_t>(f[o + 1]) << 8) |
         (static_cast<std::uint32_t>(f[o + 2]) << 16) | (static_cast<std::uint32_t>(f[o + 3]) << 24);
}

inline float fieldValue(std::span<const std::uint8_t, kFrameBytes> f, std::size_t field) {
  return std::bit_cast<float>(fieldBits(f, field));
}

// Builds a frame with a correct checksum (for the simulator and the tests).
inline FrameBytes encodeFrame(const std::array<float, kFrameFields>& fields,
                              std::uint32_t reserved = 0) {
  FrameBytes f{};
  for (std::size_t i = 0; i < kFrameFields; ++i) {
    const auto bits = std::bit_cast<std::uint32_t>(fields[i]);
    for (std::size_t b = 0; b < 4; ++b) f[i * 4 + b] = static_cast<std::uint8_t>(bits >> (8 * b));
  }
  for (std::size_t b = 0; b < 4; ++b) f[kReservedOffset + b] = static_cast<std::uint8_t>(reserved >> (8 * b));
  const std::uint16_t sum = frameChecksum(f);
  f[kChecksumOffset] = static_cast<std::uint8_t>(sum & 0xFF);
  f[kChecksumOffset + 1] = static_cast<std::uint8_t>(sum >> 8);
  return f;
}

}  // namespace trv
