// Detections as JSON: what a station publishes on <prefix>/detection for
// the other stations (and anybody else), what it publishes as an event,
// the push texts, and the careful reading of a peer's message.
//
// <prefix>/detection (QoS 1, not retained):
//   {"type":"detection","station":"home","start":"2026-12-17T13:30:00.120Z",
//    "start_us":1797514200120000,"end_us":...,"duration_s":12.3,
//    "peak_ratio":8.1,"pga_gal":3.2,"dominant_hz":2.5,"verdict":"earthquake",
//    "latitude":35.68,"longitude":139.77,            (null when not given)
//    "confirmed_by":["other"],"catalog":{...}|null}
// "catalog": {"event_id","origin","magnitude","magnitude_type","place",
//   "depth_km","distance_km","phase","predicted_arrival"}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detection/detection.h"

namespace trv::net {

// `type`: "detection" (the peers' topic), "detection" or "detection_updated"
// (the event topic).
std::string detectionJson(const detection::Detection& d, std::string_view type = "detection");

// /api/detections: the objects above as an array, newest first, of
// detections given oldest first (DetectionBook::recent).
std::string detectionsListJson(const std::vector<detection::Detection>& oldestFirst);

// A peer's message read and checked: a station name of letters, digits,
// '_' and '-' (1..64), finite numbers in their ranges (a duration of 0 to
// 1 hour, coordinates on the globe), a start no further than
// `futureLimitMicros` after `nowMicros`. Anything else: nullopt and the
// reason. Only what the peer measured is taken: its confirmations and
// catalog label are its own business.
std::optional<detection::Detection> readPeerDetection(std::string_view payload, std::int64_t nowMicros,
                                                      std::int64_t futureLimitMicros, std::string& reason);

// A push text of a detection that was confirmed or named:
//   "Trevalo home: earthquake M6.5 Kumamoto" /
//   "Detection 13:30:00Z, 12 s, PGA 3.2 gal; verdict earthquake; confirmed by a, b; M6.5 ... 15 km"
struct DetectionPushText {
  std::string title;
  std::string body;
};
DetectionPushText detectionPushText(const std::string& stationId, const detection::Detection& d);

// One line of what a detection is: verdict, confirmations, catalog name
// ("verdict earthquake, confirmed by a, b, M6.5 Kumamoto (15 km)").
std::string detectionSummary(const detection::Detection& d);

}  // namespace trv::net
