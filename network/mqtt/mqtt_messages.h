// What the station publishes, as JSON texts (nlohmann-json): the state, the
// events, the alert and the Home Assistant discovery configs. Pure
// functions, so that every payload is tested byte for byte. Times are
// ISO 8601 in UTC with milliseconds ("2026-12-16T21:15:44.123Z"); values
// that the board did not send (NaN) are null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "network/core/station_state.h"

namespace trv::net {

// "YYYY-MM-DDThh:mm:ss.mmmZ" of milliseconds since 1970-01-01 UTC.
std::string isoUtc(std::int64_t utcMillis);

// The label of a class index on a scale ("JMA": "5-", "MMI": "VI").
std::string classLabel(const std::string& scale, int intensityClass);

// <prefix>/state. `alertClass`: the class from which "shaking" is true. An
// intensity of NaN (reception stopped) gives null class and label and no
// shaking. With a miniSEED feed (timingKnown) also "clock_synchronised",
// "clock_error_ms" (null when the kernel does not know), "board_rate_ppm"
// and "timing_spread_ms".
std::string stateJson(const StationState& s, int alertClass);

// <prefix>/alert: the shown class reached the alert class.
struct AlertNotice {
  std::int64_t utcMillis = 0;
  std::string scale = "JMA";
  double intensity = 0.0;
  int intensityClass = 0;
  int alertClass = 3;
};
std::string alertJson(const AlertNotice& a);

// <prefix>/event, "recording_started".
struct RecordingStarted {
  std::int64_t utcMillis = 0;
  std::string scale = "JMA";
  double triggerIntensity = 0.0;  // the shown intensity at the trigger frame
  std::string file;               // the accelerogram's file name
};
std::string recordingStartedJson(const RecordingStarted& e);

// <prefix>/event, "report_ready": the values of one event report.
struct ReportReady {
  std::int64_t utcMillis = 0;  // when the report was made
  std::string record;          // the accelerogram's file name
  std::optional<std::int64_t> startUtcMillis;  // its first sample, UTC; none when the file gives none
  double lengthSeconds = 0.0;
  double jmaIntensity = 0.0;  // official JMA instrumental intensity
  int jmaClass = 0;
  double pgaGal = 0.0;
  double pgvCmPerS = 0.0;
  double mmi = 0.0;
  int mmiClass = 0;
  std::vector<std::string> files;  // the report's files, names only
};
std::string reportReadyJson(const ReportReady& e);

// One retained discovery config.
struct DiscoveryConfig {
  std::string topic;
  std::string payload;
};
// The sensors (intensity, class, PGA, PGV, temperature, humidity, pressure)
// and the "shaking" binary sensor of one station, in that order.
// `stationName`: the device's name as people see it (empty: the id).
std::vector<DiscoveryConfig> discoveryConfigs(const std::string& discoveryPrefix, const std::string& stationId,
                                              const std::string& topicPrefix, const std::string& stationName = "");

// The text of a push message for an alert and for an event report.
struct PushText {
  std::string title;
  std::string body;
};
PushText alertPushText(const std::string& stationId, const AlertNotice& a);
PushText reportPushText(const std::string& stationId, const ReportReady& e);

}  // namespace trv::net
