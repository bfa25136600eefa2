#include "detection/travel_time.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace trv::detection {

double epicentralDistanceKm(double lat1Deg, double lon1Deg, double lat2Deg, double lon2Deg) {
  constexpr double kRad = std::numbers::pi / 180.0;
  const double dLat = (lat2Deg - lat1Deg) * kRad;
  const double dLon = (lon2Deg - lon1Deg) * kRad;
  const double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
                   std::cos(lat1Deg * kRad) * std::cos(lat2Deg * kRad) * std::sin(dLon / 2) * std::sin(dLon / 2);
  return 2.0 * kEarthRadiusKm * std::asin(std::sqrt(std::clamp(a, 0.0, 1.0)));
}

double hypocentralDistanceKm(double distanceKm, double depthKm) {
  const double depth = std::max(depthKm, 0.0);
  return std::sqrt(distanceKm * distanceKm + depth * depth);
}

double pTravelSeconds(double distanceKm, double depthKm) {
  return hypocentralDistanceKm(distanceKm, depthKm) / kPVelocityKmPerS;
}

double sTravelSeconds(double distanceKm, double depthKm) {
  return hypocentralDistanceKm(distanceKm, depthKm) / kSVelocityKmPerS;
}

double feltRadiusKm(double magnitude) {
  if (!std::isfinite(magnitude)) return 30.0;
  return std::clamp(std::pow(10.0, 0.45 * magnitude - 0.3), 30.0, kLargestFeltRadiusKm);
}

}  // namespace trv::detection
