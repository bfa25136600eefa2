#include "network/mqtt/detection_messages.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "network/mqtt/mqtt_messages.h"

namespace trv::net {
namespace {

using nlohmann::json;
using detection::Detection;

json rounded(double value, int decimals) {
  if (!std::isfinite(value)) return nullptr;
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

std::string isoOfMicros(std::int64_t micros) {
  // Floor division: times before 1970 stay in their millisecond.
  const std::int64_t millis = micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
  return isoUtc(millis);
}

bool safeStationName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A finite number of `j[key]` within [low, high]; null or absent: `absent`.
std::optional<double> numberIn(const json& j, const char* key, double low, double high, bool& bad) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) {
    bad = true;
    return std::nullopt;
  }
  const double v = it->get<double>();
  if (!std::isfinite(v) || v < low || v > high) {
    bad = true;
    return std::nullopt;
  }
  return v;
}

json detectionObject(const Detection& d, std::string_view type) {
  json catalog = nullptr;
  if (d.catalog) {
    const auto& c = *d.catalog;
    catalog = {{"event_id", c.eventId},
               {"origin", isoOfMicros(c.originMicros)},
               {"magnitude", rounded(c.magnitude, 1)},
               {"magnitude_type", c.magnitudeType},
               {"place", c.place},
               {"depth_km", rounded(c.depthKm, 1)},
               {"distance_km", rounded(c.distanceKm, 1)},
               {"phase", std::string(1, c.phase)},
               {"predicted_arrival", isoOfMicros(c.predictedArrivalMicros)}};
  }
  const json j = {{"type", type},
                  {"station", d.station},
                  {"start", isoOfMicros(d.startMicros)},
                  {"start_us", d.startMicros},
                  {"end_us", d.endMicros},
                  {"duration_s", rounded(d.durationSeconds(), 2)},
                  {"peak_ratio", rounded(d.peakRatio, 2)},
                  {"pga_gal", rounded(d.pgaGal, 3)},
                  {"dominant_hz", rounded(d.dominantHz, 2)},
                  {"verdict", detection::verdictName(d.verdict)},
                  {"latitude", d.latitude ? json(*d.latitude) : json(nullptr)},
                  {"longitude", d.longitude ? json(*d.longitude) : json(nullptr)},
                  {"confirmed_by", d.confirmedBy},
                  {"catalog", catalog}};
  return j;
}

}  // namespace

std::string detectionJson(const Detection& d, std::string_view type) { return detectionObject(d, type).dump(); }

std::string detectionsListJson(const std::vector<Detection>& oldestFirst) {
  json list = json::array();
  for (auto it = oldestFirst.rbegin(); it != oldestFirst.rend(); ++it) list.push_back(detectionObject(*it, "detection"));
  return list.dump();
}

std::optional<Detection> readPeerDetection(std::string_view payload, std::int64_t nowMicros,
                                           std::int64_t futureLimitMicros, std::string& reason) {
  const json j = json::parse(payload, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    reason = "not a JSON object";
    return std::nullopt;
  }
  Detection d;
  const auto station = j.find("station");
  if (station == j.end() || !station->is_string() || !safeStationName(station->get<std::string>())) {
    reason = "no usable station name";
    return std::nullopt;
  }
  d.station = station->get<std::string>();
  const auto start = j.find("start_us");
  const auto end = j.find("end_us");
  if (start == j.end() || end == j.end() || !start->is_number_integer() || !end->is_number_integer()) {
    reason = "no start_us and end_us";
    return std::nullopt;
  }
  d.startMicros = start->get<std::int64_t>();
  d.endMicros = end->get<std::int64_t>();
  constexpr std::int64_t kHourMicros = 3'600'000'000;
  if (d.endMicros < d.startMicros || d.endMicros - d.startMicros > kHourMicros) {
    reason = "its duration is not 0 to 1 hour";
    return std::nullopt;
  }
  if (d.startMicros > nowMicros + futureLimitMicros) {
    reason = "it starts in the future";
    return std::nullopt;
  }
  bool bad = false;
  d.peakRatio = numberIn(j, "peak_ratio", 0, 1e9, bad).value_or(0.0);
  d.pgaGal = numberIn(j, "pga_gal", 0, 1e6, bad).value_or(0.0);
  d.dominantHz = numberIn(j, "dominant_hz", 0, 1e4, bad).value_or(0.0);
  d.latitude = numberIn(j, "latitude", -90, 90, bad);
  d.longitude = numberIn(j, "longitude", -180, 180, bad);
  if (bad) {
    reason = "a number out of its range";
    return std::nullopt;
  }
  if (d.latitude.has_value() != d.longitude.has_value()) d.latitude = d.longitude = std::nullopt;
  if (const auto v = j.find("verdict"); v != j.end() && v->is_string()) {
    d.verdict = detection::verdictFromName(v->get<std::string>()).value_or(detection::Verdict::Unknown);
  }
  return d;
}

std::string detectionSummary(const Detection& d) {
  std::string text = "verdict " + std::string(detection::verdictName(d.verdict));
  if (!d.confirmedBy.empty()) {
    text += ", confirmed by ";
    for (std::size_t i = 0; i < d.confirmedBy.size(); ++i) text += (i > 0 ? ", " : "") + d.confirmedBy[i];
  }
  if (d.catalog) {
    char buf[64];
    std::snprintf(buf, sizeof buf, ", M%.1f ", d.catalog->magnitude);
    text += buf + d.catalog->place;
    std::snprintf(buf, sizeof buf, " (%.0f km)", d.catalog->distanceKm);
    text += buf;
  }
  return text;
}

DetectionPushText detectionPushText(const std::string& stationId, const Detection& d) {
  std::string title = "Trevalo " + stationId + ": ";
  if (d.catalog) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "earthquake M%.1f ", d.catalog->magnitude);
    title += buf + d.catalog->place;
  } else if (!d.confirmedBy.empty()) {
    title += "detection confirmed by " + std::to_string(d.confirmedBy.size()) + " other station" +
             (d.confirmedBy.size() == 1 ? "" : "s");
  } else {
    title += "detection (" + std::string(detection::verdictName(d.verdict)) + ")";
  }
  char body[128];
  std::snprintf(body, sizeof body, "Detection at %s, %.0f s, PGA %.1f gal; ", isoOfMicros(d.startMicros).c_str(),
                d.durationSeconds(), d.pgaGal);
  return {title, body + detectionSummary(d)};
}

}  // namespace trv::net
