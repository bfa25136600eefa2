#include "network/mqtt/mqtt_messages.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "common/intensity.h"
#include "station_version.h"

namespace trv::net {
namespace {

using nlohmann::json;

// Rounded to `decimals`; NaN and infinities become null.
json number(double value, int decimals) {
  if (!std::isfinite(value)) return nullptr;
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

// A Home Assistant entity id's object part as Home Assistant itself makes
// one of a name: lower case ASCII letters and digits, every other run of
// characters one '_'. So the ids that the deprecated object_id made stay.
std::string entitySlug(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) && u < 0x80) {
      out += static_cast<char>(std::tolower(u));
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

}  // namespace

std::string isoUtc(std::int64_t utcMillis) {
  std::int64_t seconds = utcMillis / 1000;
  std::int64_t millis = utcMillis % 1000;
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
  return text;
}

std::string classLabel(const std::string& scale, int intensityClass) {
  const auto& labels = scale == "MMI" ? kMmiClassLabels : kJmaClassLabels;
  if (intensityClass < 0 || intensityClass >= static_cast<int>(labels.size())) return "";
  return labels[static_cast<std::size_t>(intensityClass)];
}

std::string stateJson(const StationState& s, int alertClass) {
  // No intensity (reception stopped): no class and no shaking either.
  const bool known = std::isfinite(s.intensity);
  const json j = {
      {"time", isoUtc(s.utcMillis)},
      {"scale", s.scale},
      {"intensity", number(s.intensity, 2)},
      {"class", known ? json(s.intensityClass) : json(nullptr)},
      {"class_label", known ? json(classLabel(s.scale, s.intensityClass)) : json(nullptr)},
      {"shaking", known && s.intensityClass >= alertClass},
      {"pga_gal", number(s.pgaGal, 2)},
      {"pgv_cm_s", number(s.pgvCmPerS, 3)},
      {"accel_x_gal", number(s.accelXGal, 2)},
      {"accel_y_gal", number(s.accelYGal, 2)},
      {"accel_z_gal", number(s.accelZGal, 2)},
      {"temperature_c", number(s.temperatureC, 2)},
      {"humidity_percent", number(s.humidityPercent, 2)},
      {"pressure_hpa", number(s.pressureHpa, 2)},
      {"sea_level_pressure_hpa", number(s.seaLevelPressureHpa, 2)},
      {"receive_count", s.receiveCount},  // = receive_rate, kept for the subscribers that read it
      {"receive_rate", s.receiveCount},
      {"frames_received", s.framesReceived},
      {"frames_lost", s.framesLost},
      {"checksum_failures", s.checksumFailures},
      {"receiving", s.receiving},
      {"recording", s.recording},
  };
  if (!s.timingKnown) return j.dump();
  // The sample times' quality, when a miniSEED feed runs.
  json out = j;
  out["clock_synchronised"] = s.clockSynchronised;
  out["clock_error_ms"] = s.clockErrorSeconds >= 0 ? number(s.clockErrorSeconds * 1e3, 3) : json(nullptr);
  out["board_rate_ppm"] = number(s.boardRatePpm, 1);
  out["timing_spread_ms"] = number(s.timingSpreadSeconds * 1e3, 3);
  return out.dump();
}

std::string alertJson(const AlertNotice& a) {
  const json j = {
      {"time", isoUtc(a.utcMillis)},
      {"scale", a.scale},
      {"intensity", number(a.intensity, 2)},
      {"class", a.intensityClass},
      {"class_label", classLabel(a.scale, a.intensityClass)},
      {"alert_class", a.alertClass},
      {"alert_class_label", classLabel(a.scale, a.alertClass)},
  };
  return j.dump();
}

std::string recordingStartedJson(const RecordingStarted& e) {
  const json j = {
      {"event", "recording_started"},
      {"time", isoUtc(e.utcMillis)},
      {"scale", e.scale},
      {"trigger_intensity", number(e.triggerIntensity, 2)},
      {"file", e.file},
  };
  return j.dump();
}

std::string reportReadyJson(const ReportReady& e) {
  const json j = {
      {"event", "report_ready"},
      {"time", isoUtc(e.utcMillis)},
      {"record", e.record},
      {"start", e.startUtcMillis ? json(isoUtc(*e.startUtcMillis)) : json(nullptr)},
      {"length_s", number(e.lengthSeconds, 2)},
      {"jma_intensity", number(e.jmaIntensity, 2)},
      {"jma_class", classLabel("JMA", e.jmaClass)},
      {"pga_gal", number(e.pgaGal, 2)},
      {"pgv_cm_s", number(e.pgvCmPerS, 3)},
      {"mmi", number(e.mmi, 1)},
      {"mmi_class", classLabel("MMI", e.mmiClass)},
      {"files", e.files},
  };
  return j.dump();
}

std::vector<DiscoveryConfig> discoveryConfigs(const std::string& discoveryPrefix, const std::string& stationId,
                                              const std::string& topicPrefix, const std::string& stationName) {
  const json device = {
      {"identifiers", json::array({"trevalo_" + stationId})},
      {"name", "Trevalo " + (stationName.empty() ? stationId : stationName)},
      {"manufacturer", "Halvenor"},
      {"model", "Trevalo seismometer station"},
  };
  // Who publishes these configs: Home Assistant logs it with each entity.
  const json origin = {
      {"name", "Trevalo"},
      {"sw_version", std::string(kStationVersion)},
  };
  struct Sensor {
    const char* key;
    const char* name;
    const char* field;
    const char* unit;          // nullptr: none
    const char* deviceClass;   // nullptr: none
    const char* icon;          // nullptr: the device class's
  };
  // Home Assistant knows no device class for ground motion; PGA and PGV
  // carry their units and an icon only.
  static constexpr Sensor kSensors[] = {
      {"intensity", "Intensity", "intensity", nullptr, nullptr, "mdi:pulse"},
      {"class", "Intensity class", "class_label", nullptr, nullptr, "mdi:alert-rhombus"},
      {"pga", "PGA", "pga_gal", "Gal", nullptr, "mdi:sine-wave"},
      {"pgv", "PGV", "pgv_cm_s", "cm/s", nullptr, "mdi:speedometer"},
      {"temperature", "Temperature", "temperature_c", "°C", "temperature", nullptr},
      {"humidity", "Humidity", "humidity_percent", "%", "humidity", nullptr},
      {"pressure", "Pressure", "pressure_hpa", "hPa", "pressure", nullptr},
  };
  const std::string stateTopic = topicPrefix + "/state";
  const std::string availability = topicPrefix + "/availability";
  std::vector<DiscoveryConfig> configs;
  const auto common = [&](const std::string& key, const char* name, const char* domain) {
    return json{
        {"name", name},
        {"unique_id", "trevalo_" + stationId + "_" + key},
        {"default_entity_id", std::string(domain) + "." + entitySlug("trevalo_" + stationId + "_" + key)},
        {"origin", origin},
        {"state_topic", stateTopic},
        {"availability_topic", availability},
        {"payload_available", "online"},
        {"payload_not_available", "offline"},
        {"device", device},
    };
  };
  for (const Sensor& s : kSensors) {
    json j = common(s.key, s.name, "sensor");
    j["value_template"] = std::string("{{ value_json.") + s.field + " }}";
    if (s.unit != nullptr) {
      j["unit_of_measurement"] = s.unit;
      j["state_class"] = "measurement";
    } else if (std::string(s.key) == "intensity") {
      j["state_class"] = "measurement";
    }
    if (s.deviceClass != nullptr) j["device_class"] = s.deviceClass;
    if (s.icon != nullptr) j["icon"] = s.icon;
    configs.push_back({discoveryPrefix + "/sensor/" + stationId + "/" + s.key + "/config", j.dump()});
  }
  json shaking = common("shaking", "Shaking", "binary_sensor");
  shaking["value_template"] = "{{ 'ON' if value_json.shaking else 'OFF' }}";
  shaking["payload_on"] = "ON";
  shaking["payload_off"] = "OFF";
  shaking["device_class"] = "vibration";
  configs.push_back({discoveryPrefix + "/binary_sensor/" + stationId + "/shaking/config", shaking.dump()});
  return configs;
}

PushText alertPushText(const std::string& stationId, const AlertNotice& a) {
  char body[160];
  std::snprintf(body, sizeof body, "%s intensity %.1f (class %s) at %s", a.scale.c_str(), a.intensity,
                classLabel(a.scale, a.intensityClass).c_str(), isoUtc(a.utcMillis).c_str());
  return {"Trevalo " + stationId + ": shaking " + classLabel(a.scale, a.intensityClass), body};
}

PushText reportPushText(const std::string& stationId, const ReportReady& e) {
  char body[200];
  std::snprintf(body, sizeof body, "JMA intensity %.1f (%s), PGA %.1f gal, PGV %.2f cm/s, MMI %.1f, %.0f s: %s",
                e.jmaIntensity, classLabel("JMA", e.jmaClass).c_str(), e.pgaGal, e.pgvCmPerS, e.mmi,
                e.lengthSeconds, e.record.c_str());
  return {"Trevalo " + stationId + ": event report " + classLabel("JMA", e.jmaClass), body};
}

}  // namespace trv::net
