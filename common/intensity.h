// Intensity classes 0..9 and the two scales. Units used across the station:
// accelerations in gal (cm/s^2), velocities in cm/s, temperature in degC,
// humidity in %, pressures in hPa; acquisition time in frames, 100 per second.
#pragma once

#include <array>

namespace trv {

inline constexpr int kFramesPerSecond = 100;

enum class Scale : int { Jma = 0, Mmi = 1 };

// Lower bounds of classes 1..9 on each scale.
inline constexpr std::array<double, 9> kJmaClassFloors{0.5, 1.5, 2.5, 3.5, 4.5, 5.0, 5.5, 6.0, 6.5};
inline constexpr std::array<double, 9> kMmiClassFloors{1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5};

// Class of a refresh peak: the first row whose range holds the peak.
inline int classifyIntensity(double peak, Scale scale) {
  const auto& floors = scale == Scale::Mmi ? kMmiClassFloors : kJmaClassFloors;
  int k = 0;
  while (k < 9 && peak >= floors[static_cast<std::size_t>(k)]) ++k;
  return k;
}

inline constexpr std::array<const char*, 10> kJmaClassLabels{"0", "1", "2", "3", "4", "5-", "5+", "6-", "6+", "7"};
inline constexpr std::array<const char*, 10> kMmiClassLabels{"I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X+"};

}  // namespace trv
