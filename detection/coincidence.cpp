#include "detection/coincidence.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "detection/travel_time.h"

namespace trv::detection {

std::optional<double> stationDistanceKm(const Detection& a, const Detection& b) {
  if (!a.latitude || !a.longitude || !b.latitude || !b.longitude) return std::nullopt;
  return epicentralDistanceKm(*a.latitude, *a.longitude, *b.latitude, *b.longitude);
}

std::int64_t coincidenceWindowMicros(const Detection& a, const Detection& b, const CoincidenceRule& rule) {
  const auto distance = stationDistanceKm(a, b);
  const double seconds =
      distance ? *distance / kCoincidenceVelocityKmPerS + rule.marginSeconds : rule.fixedWindowSeconds;
  return static_cast<std::int64_t>(std::llround(seconds * 1e6));
}

bool coincide(const Detection& a, const Detection& b, const CoincidenceRule& rule) {
  // Differences of starts far apart (a peer's garbage time) must not overflow.
  const long double gap = std::fabs(static_cast<long double>(a.startMicros) - static_cast<long double>(b.startMicros));
  return gap <= static_cast<long double>(coincidenceWindowMicros(a, b, rule));
}

std::vector<std::string> confirmingStations(const Detection& own, std::span<const Detection> peers,
                                            const CoincidenceRule& rule) {
  std::vector<std::string> names;
  for (const auto& p : peers) {
    if (p.station.empty() || p.station == own.station) continue;
    if (coincide(own, p, rule)) names.push_back(p.station);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (static_cast<int>(names.size()) + 1 < rule.minStations) names.clear();
  return names;
}

double roundedCoordinate(double degrees, int decimals) {
  const double scale = std::pow(10.0, std::clamp(decimals, 0, 9));
  return std::round(degrees * scale) / scale;
}

}  // namespace trv::detection
