// A detection: a stretch of shaking that the station's STA/LTA detector
// declared (the ratio stayed above its on threshold for the minimum
// duration) and ended (the ratio fell below the off threshold), with what
// the station concluded about it. A plain value: the detector makes one
// when a detection ends; confirmation by other stations and a catalog's
// name are added to it later, on other threads, by whoever holds the copy.
//
// Times are UTC microseconds since 1970 (the frames' arrival times as the
// feed dates them); accelerations in gal (cm/s²).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trv::detection {

// What the shaking was, as far as the station can tell.
enum class Verdict { Unknown, Earthquake, Local };

inline std::string_view verdictName(Verdict v) {
  switch (v) {
    case Verdict::Earthquake: return "earthquake";
    case Verdict::Local: return "local";
    case Verdict::Unknown: break;
  }
  return "unknown";
}

inline std::optional<Verdict> verdictFromName(std::string_view name) {
  if (name == "earthquake") return Verdict::Earthquake;
  if (name == "local") return Verdict::Local;
  if (name == "unknown") return Verdict::Unknown;
  return std::nullopt;
}

// A catalog's earthquake that explains a detection.
struct CatalogLabel {
  std::string eventId;          // the catalog's own id
  std::int64_t originMicros = 0;  // origin time, UTC µs
  double magnitude = 0.0;
  std::string magnitudeType;    // "ML", "Mw", ... (may be empty)
  std::string place;            // the catalog's region name
  double depthKm = 0.0;
  double distanceKm = 0.0;      // epicentre to the station
  std::int64_t predictedArrivalMicros = 0;  // the matched P or S arrival
  char phase = 'S';             // 'P' or 'S': which arrival matched
};

struct Detection {
  // Unique within the station that made it: its start time in µs (two
  // detections of one station never share a start), with the station's
  // MQTT name it identifies a detection across the network.
  std::int64_t startMicros = 0;
  std::int64_t endMicros = 0;
  double peakRatio = 0.0;     // the highest STA/LTA ratio
  double pgaGal = 0.0;        // peak of the combined band-passed acceleration
  double dominantHz = 0.0;    // dominant frequency of the shaking
  Verdict verdict = Verdict::Unknown;
  // The station's MQTT name; the local station's own name for its own.
  std::string station;
  // Rounded as the settings say (0.01° by default); none: not given.
  std::optional<double> latitude;
  std::optional<double> longitude;
  // Other stations whose detections coincide with this one (their MQTT
  // names, sorted); empty: not confirmed (yet).
  std::vector<std::string> confirmedBy;
  std::optional<CatalogLabel> catalog;

  double durationSeconds() const { return static_cast<double>(endMicros - startMicros) / 1e6; }
};

}  // namespace trv::detection
