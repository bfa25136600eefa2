#include "network/web/web_json.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "common/intensity.h"

namespace trv::net::web {
namespace {

using nlohmann::json;

// NaN (the board sent no value) becomes null.
json number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

json rounded(float v) {
  if (!std::isfinite(v)) return nullptr;
  return std::round(static_cast<double>(v) * 1000.0) / 1000.0;
}

json entryJson(const RecordingEntry& e) {
  json files = json::array({e.name + ".csv"});
  if (e.hasSummary) files.push_back(e.name + ".txt");
  if (e.hasPlot) files.push_back(e.name + ".png");
  if (e.hasSpectra) files.push_back(e.name + "-spectra.csv");
  return {{"name", e.name},
          {"csvBytes", e.csvBytes},
          {"summary", e.hasSummary},
          {"plot", e.hasPlot ? json(e.name + ".png") : json(nullptr)},
          {"files", files}};
}

}  // namespace

const char* languageCode(int n) {
  switch (n) {
    case 0: return "ja";
    case 2: return "zh-Hant";
    case 3: return "zh-Hans";
    case 4: return "ko";
    default: return "en";
  }
}

std::string stateJson(const StationState& s, std::uint64_t version, std::int64_t nowMillis, int languageNumber,
                      bool asMessage) {
  const bool fresh = version != 0 && nowMillis - s.utcMillis <= kStaleStateMillis;
  const bool mmi = s.scale == "MMI";
  const int cls = std::clamp(s.intensityClass, 0, 9);
  json j;
  if (asMessage) j["type"] = "state";
  j["version"] = version;
  j["utcMillis"] = s.utcMillis;
  j["language"] = languageCode(languageNumber);
  j["scale"] = s.scale;
  j["intensity"] = number(s.intensity);
  j["intensityClass"] = cls;
  j["classLabel"] = mmi ? kMmiClassLabels[static_cast<std::size_t>(cls)] : kJmaClassLabels[static_cast<std::size_t>(cls)];
  j["pgaGal"] = number(s.pgaGal);
  j["pgvCmPerS"] = number(s.pgvCmPerS);
  j["accelGal"] = {{"x", number(s.accelXGal)}, {"y", number(s.accelYGal)}, {"z", number(s.accelZGal)}};
  j["weather"] = {{"temperatureC", number(s.temperatureC)},
                  {"humidityPercent", number(s.humidityPercent)},
                  {"pressureHpa", number(s.pressureHpa)},
                  {"seaLevelPressureHpa", number(s.seaLevelPressureHpa)}};
  j["receiving"] = fresh && s.receiving;
  j["receiveCount"] = fresh ? s.receiveCount : 0;  // = receiveRate, kept for the clients that read it
  j["receiveRate"] = fresh ? s.receiveCount : 0;    // frames in the last second
  j["framesReceived"] = s.framesReceived;          // frames since the start
  j["recording"] = fresh && s.recording;
  j["checksumFailures"] = s.checksumFailures;
  j["framesLost"] = s.framesLost;
  // The archive's timing, when a miniSEED feed runs (else null).
  j["timing"] = s.timingKnown ? json{{"clockSynchronised", s.clockSynchronised},
                                     {"clockErrorMs", s.clockErrorSeconds >= 0 ? number(s.clockErrorSeconds * 1e3) : json(nullptr)},
                                     {"boardRatePpm", number(s.boardRatePpm)},
                                     {"spreadMs", number(s.timingSpreadSeconds * 1e3)}}
                              : json(nullptr);
  return j.dump();
}

std::string samplesMessage(const std::vector<LiveSample>& samples, const std::string& stream) {
  json x = json::array(), y = json::array(), z = json::array(), i = json::array();
  for (const auto& s : samples) {
    x.push_back(rounded(s.accelXGal));
    y.push_back(rounded(s.accelYGal));
    z.push_back(rounded(s.accelZGal));
    i.push_back(rounded(s.intensity));
  }
  json j{{"type", "samples"},
         {"stream", stream},
         {"first", samples.front().sequence},
         {"count", samples.size()},
         {"lastMicros", samples.back().utcMicros},
         {"x", std::move(x)},
         {"y", std::move(y)},
         {"z", std::move(z)},
         {"i", std::move(i)}};
  return j.dump();
}

std::string recordingsJson(const std::vector<RecordingEntry>& entries) {
  json list = json::array();
  for (const auto& e : entries) list.push_back(entryJson(e));
  return list.dump();
}

std::string recordingJson(const RecordingEntry& entry, const std::optional<std::string>& summary) {
  json j = entryJson(entry);
  // The summary is UTF-8; anything else is replaced rather than refused.
  j["summaryText"] = summary ? json(*summary) : json(nullptr);
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace trv::net::web
