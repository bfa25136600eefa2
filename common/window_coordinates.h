// Window positions as both programs store them: four signed 32-bit edges in
// screen pixels. A stored value may be anything an editor put there, so
// every sum or difference of edges is taken in 64 bits and brought back
// saturated, and a loaded edge is first brought into +-kWindowCoordinateLimit:
// far beyond any desktop, and small enough that an edge plus or minus a
// width, a height or a frame can never leave 32 bits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace trv {

inline constexpr int kWindowCoordinateLimit = 1 << 20;  // pixels

// v saturated to the int range.
inline constexpr int saturatedInt(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()));
}

// edge + delta, saturated.
inline constexpr int offsetEdge(int edge, std::int64_t delta) { return saturatedInt(std::int64_t{edge} + delta); }

// A stored edge brought into +-kWindowCoordinateLimit.
inline constexpr int saneWindowCoordinate(int stored) {
  return std::clamp(stored, -kWindowCoordinateLimit, kWindowCoordinateLimit);
}

}  // namespace trv
