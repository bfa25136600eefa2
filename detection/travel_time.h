// Where an earthquake's waves reach the station, and when: the distance
// from an epicentre to the station on a spherical Earth, the straight-line
// travel times of the P and S waves from the focus, and how far an
// earthquake of a magnitude can be felt (the catalog's candidates).
//
// The model is deliberately simple: one layer with constant velocities
// (P 6.0 km/s, S 3.5 km/s, upper-crust values), a straight ray from the
// focus. Out to a few hundred kilometres it is off by a few seconds, well
// inside the tolerance with which a detection is matched to an arrival.
#pragma once

#include <cstdint>

namespace trv::detection {

inline constexpr double kEarthRadiusKm = 6371.0;
inline constexpr double kPVelocityKmPerS = 6.0;
inline constexpr double kSVelocityKmPerS = 3.5;
inline constexpr double kKmPerDegree = 111.195;  // one degree of a great circle

// Great-circle distance (haversine) between two points in degrees, in km.
double epicentralDistanceKm(double lat1Deg, double lon1Deg, double lat2Deg, double lon2Deg);

// Straight-line distance from a focus `depthKm` deep to a station
// `distanceKm` away on the surface (a negative depth counts as 0).
double hypocentralDistanceKm(double distanceKm, double depthKm);

double pTravelSeconds(double distanceKm, double depthKm);
double sTravelSeconds(double distanceKm, double depthKm);

// How far from its epicentre an earthquake of magnitude `magnitude` is
// taken to be felt, and so may be what a station detected:
//   R = 10^(0.45·M − 0.3) km, at least 30 km, at most 3000 km
// (M3: 30 km, M4: 32 km, M5: 89 km, M6: 251 km, M7: 708 km, M7.3: 970 km).
// The rule errs on the wide side: an event found inside it must still
// match the detection's time.
double feltRadiusKm(double magnitude);
inline constexpr double kLargestFeltRadiusKm = 3000.0;

}  // namespace trv::detection
