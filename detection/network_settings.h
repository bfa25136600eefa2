// The keys of the [Detection] section that concern other stations and the
// catalog: whose detections confirm the station's own, how the station's
// coordinates are rounded before they leave it, which earthquake catalog
// names a detection, and what raises an alert. Kept apart from the
// detector's own keys of the same section; read through a lookup so that
// this needs no Qt (settings/ passes its QSettings in).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace trv::detection {

// What the push messages and the "shaking" sensor wait for.
enum class AlertOn {
  Intensity,   // the shown intensity class reaching the alert class, as always
  Confirmed,   // ... and a detection confirmed by other stations
  Earthquake,  // ... and a detection whose verdict is earthquake
};

struct DetectionNetworkSettings {
  // The peers' detections: an MQTT topic filter. The station's own topic
  // matches it too; its own messages are recognised and skipped.
  std::string peerTopic = "trevalo/+/detection";
  // Stations (this one included) that must see a detection: 1..100.
  int minStations = 2;
  // Decimal places of the coordinates published and sent to the catalog:
  // 0..6 (2 = 0.01°, about 1 km).
  int coordinateDecimals = 2;
  // Added to a pair's wave travel time (distance / 3 km/s) to make the
  // window in which their detections count as one: 0..600 s.
  double windowMarginSeconds = 10.0;
  // The window when either station gives no coordinates: 1..3600 s.
  double fixedWindowSeconds = 60.0;
  // FDSN event web service ("http://host/fdsnws/event/1/query"); empty: off.
  std::string catalogUrl;
  // Seconds after a detection's end for the first and the second query
  // (catalogs lag): 0..3600.
  int catalogFirstDelaySeconds = 60;
  int catalogSecondDelaySeconds = 300;
  int catalogTimeoutSeconds = 10;  // per query, 1..120
  // How far a predicted P or S arrival may be from the detection's start:
  // 1..600 s.
  double catalogToleranceSeconds = 30.0;
  AlertOn alertOn = AlertOn::Intensity;
};

// Checks a lookup's key of the section ("MinStations", ...): its value or
// nullopt.
using DetectionLookup = std::function<std::optional<std::string>(const std::string& key)>;

// Reads the keys PeerTopic, MinStations, CoordinatePrecision (decimal
// places), WindowMarginSeconds, FixedWindowSeconds, CatalogUrl,
// CatalogFirstDelay, CatalogSecondDelay, CatalogTimeout,
// CatalogToleranceSeconds, AlertOn. A number out of range is clamped, a
// value that is no number or no known word keeps its default; each with one
// line in `problems` ("[Detection] MinStations must be 1 to 100; using 100").
DetectionNetworkSettings readDetectionNetworkSettings(const DetectionLookup& lookup,
                                                      std::vector<std::string>& problems);

std::string_view alertOnName(AlertOn a);

}  // namespace trv::detection
