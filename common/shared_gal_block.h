// The 256-byte shared block "TRV_GAL_READ_MEM_110" through which the monitor
// hands its results to the viewer: layout, offsets and the busy/new flag
// protocol. Both programs include this header; it is the only definition of
// the layout.
//
// Byte layout (little-endian, doubles IEEE-754 binary64, every other byte 0):
//
//   0    u8      intensityBusy    0 after every intensity publication
//   1    u8      intensityNew     0xFF after a publication; reader clears bit 0
//   2    u8      intensityValue   low 8 bits of trunc(peakJma * 10 + 30)
//   3..4         reserved
//   5    u8      accelBusy        1 while a batch is copied in, 0 after
//   6    u8      accelNew         0xFF after every batch; reader clears bit 0
//   7..15        reserved
//   16   f64[6]  accelXSamples    5 samples oldest first (gal), [5] always 0.0
//   64   f64[6]  accelYSamples
//   112  f64[6]  accelZSamples
//   160..191     reserved
//   192  u8      envBusy          0 after every environment publication
//   193  u8      envNew           0xFF after every environment publication
//   194..207     reserved
//   208  f64     envTemperature   degC
//   216  f64     envHumidity      %
//   224  f64     envPressure      hPa
//   232  f64     envSeaLevelPressure hPa
//   240..255     reserved
//
// Hand-over: the writer completes the data, then stores busy=0 and new=0xFF
// together as ONE 16-bit store (0xFF00 little-endian) with release ordering.
// A reader takes an item only when busy is 0 and bit 0 of new is 1 (both read
// with acquire ordering, busy first), reads the data, then clears bit 0 of the
// new byte and keeps its other bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace trv::gal {

// POSIX shared-memory object name (the leading slash is POSIX's; the block's
// own name is the part after it).
inline constexpr const char* kShmName = "/TRV_GAL_READ_MEM_110";
inline constexpr std::size_t kBlockBytes = 256;

inline constexpr std::size_t kIntensityBusy = 0;
inline constexpr std::size_t kIntensityNew = 1;
inline constexpr std::size_t kIntensityValue = 2;
inline constexpr std::size_t kAccelBusy = 5;
inline constexpr std::size_t kAccelNew = 6;
inline constexpr std::size_t kAccelXSamples = 16;
inline constexpr std::size_t kAccelYSamples = 64;
inline constexpr std::size_t kAccelZSamples = 112;
inline constexpr std::size_t kAxisSlots = 6;          // doubles per axis array
inline constexpr std::size_t kBatchFrames = 5;        // samples per batch
inline constexpr std::size_t kAxisStrideBytes = kAxisSlots * sizeof(double);  // 48
inline constexpr std::size_t kBatchBegin = 16;        // first byte of the three arrays
inline constexpr std::size_t kBatchBytes = 144;       // offsets 16..159
inline constexpr std::size_t kEnvBusy = 192;
inline constexpr std::size_t kEnvNew = 193;
inline constexpr std::size_t kEnvTemperature = 208;
inline constexpr std::size_t kEnvHumidity = 216;
inline constexpr std::size_t kEnvPressure = 224;
inline constexpr std::size_t kEnvSeaLevelPressure = 232;

// busy = 0x00 at the lower address, new = 0xFF at the higher one.
inline constexpr std::uint16_t kPublishedFlags = 0xFF00;

inline constexpr std::size_t axisOffset(int axis) {  // 0 = X, 1 = Y, 2 = Z
  return kAccelXSamples + static_cast<std::size_t>(axis) * kAxisStrideBytes;
}

// Store a busy/new pair as one 16-bit little-endian store with release
// ordering: every data byte written before it is visible to a reader in any
// process that sees the new flag. Offset 5 is odd, so std::atomic_ref (which
// requires natural alignment) cannot be used; on x86 a 16-bit store that does
// not cross a cache line is a single indivisible access.
inline void storeFlagPair(std::byte* block, std::size_t offset, std::uint16_t value) {
  auto* p = reinterpret_cast<std::uint16_t*>(block + offset);
#if defined(__x86_64__) || defined(__i386__)
  __atomic_store_n(p, value, __ATOMIC_RELEASE);
#else
  __atomic_thread_fence(__ATOMIC_RELEASE);
  *reinterpret_cast<volatile std::uint16_t*>(p) = value;
#endif
}

inline void storeByte(std::byte* block, std::size_t offset, std::uint8_t value) {
  __atomic_store_n(reinterpret_cast<std::uint8_t*>(block + offset), value, __ATOMIC_RELEASE);
}

inline std::uint8_t loadByte(const std::byte* block, std::size_t offset) {
  return __atomic_load_n(reinterpret_cast<const std::uint8_t*>(block + offset), __ATOMIC_ACQUIRE);
}

// Reader side: clear bit 0 of a new-data byte, keeping bits 1..7.
inline void clearNewBit(std::byte* block, std::size_t offset) {
  __atomic_fetch_and(reinterpret_cast<std::uint8_t*>(block + offset), std::uint8_t{0xFE},
                     __ATOMIC_ACQ_REL);
}

// True when the item announced by (busy, new) may be taken.
inline bool itemWaiting(const std::byte* block, std::size_t busyOffset) {
  if (loadByte(block, busyOffset) != 0) return false;
  return (loadByte(block, busyOffset + 1) & 0x01) != 0;
}

inline double loadDouble(const std::byte* block, std::size_t offset) {
  double v;
  std::memcpy(&v, block + offset, sizeof v);
  return v;
}

inline void storeDouble(std::byte* block, std::size_t offset, double v) {
  std::memcpy(block + offset, &v, sizeof v);
}

// The intensity byte for a JMA peak: low eight bits of the integer part of
// peakJma * 10 + 30, truncated toward zero (-3.0 -> 0, 0.0 -> 30, 7.0 -> 100).
inline std::uint8_t intensityByte(double peakJma) {
  const double scaled = peakJma * 10.0 + 30.0;
  // Out-of-range doubles would make the conversion undefined; the monitor's
  // peaks are bounded below by -3.0 and in practice far below 2^31.
  if (!(scaled > -2147483648.0 && scaled < 2147483648.0)) return 0;
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(scaled) & 0xFF);
}

}  // namespace trv::gal
