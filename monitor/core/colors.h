// Colours are stored as COLORREF: 0x00BBGGRR, red in the low byte.
#pragma once

#include <cstdint>

namespace trv::monitor {

struct Rgb {
  int red = 0;
  int green = 0;
  int blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

constexpr Rgb RgbFromColorref(std::uint32_t c) {
  return {static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF)};
}

}  // namespace trv::monitor
