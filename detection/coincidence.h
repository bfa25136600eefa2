// Confirmation of a detection by other stations: two stations' detections
// are one event when their starts lie closer together than the waves of
// one earthquake can take between the two stations, plus a margin.
//
//   window = distance(a, b) / 3 km/s + margin   (both with coordinates)
//   window = fixed                              (either without)
//
// 3 km/s is a little slower than the S waves (3.5 km/s): a station that
// triggers on the S waves of an earthquake the other triggered on by its P
// waves still falls within the window for the distances that matter.
// Pure functions over values, so that every case is a row of a table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "detection/detection.h"

namespace trv::detection {

inline constexpr double kCoincidenceVelocityKmPerS = 3.0;

struct CoincidenceRule {
  double marginSeconds = 10.0;
  double fixedWindowSeconds = 60.0;
  int minStations = 2;  // counting the station itself
};

// The distance between two detections' stations in km; none when either
// gives no coordinates.
std::optional<double> stationDistanceKm(const Detection& a, const Detection& b);

// The largest difference of start times, in µs, at which `a` and `b` count
// as one event.
std::int64_t coincidenceWindowMicros(const Detection& a, const Detection& b, const CoincidenceRule& rule);

bool coincide(const Detection& a, const Detection& b, const CoincidenceRule& rule);

// The other stations whose detections among `peers` coincide with `own`,
// sorted, each once (a peer's several detections count once; detections
// of own.station are not others). Empty unless, with `own`'s station,
// they make at least rule.minStations.
std::vector<std::string> confirmingStations(const Detection& own, std::span<const Detection> peers,
                                            const CoincidenceRule& rule);

// The verdict of a detection once other stations confirm it: shaking felt
// at stations kilometres apart, with starts as far apart as the waves take
// between them, is no door or footstep at one desk, so an `unknown` one is
// an earthquake. A `local` one stays local: its own record showed a source
// at the board (a sharp knock, a steady hum), and stations in one house can
// feel the same slam.
inline Verdict verdictWhenConfirmed(Verdict own) { return own == Verdict::Unknown ? Verdict::Earthquake : own; }

// A coordinate rounded to `decimals` places (0.01° for 2).
double roundedCoordinate(double degrees, int decimals);

}  // namespace trv::detection
