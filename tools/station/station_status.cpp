#include "tools/station/station_status.h"

#include <cstdio>
#include <utility>

#include "common/intensity.h"

namespace trv {

std::string formatStatusLine(const StationStatus& s) {
  const bool mmi = s.siSel != 0;
  const int k = s.intensityClass < 0 ? 0 : (s.intensityClass > 9 ? 9 : s.intensityClass);
  const char* label = mmi ? kMmiClassLabels[static_cast<std::size_t>(k)] : kJmaClassLabels[static_cast<std::size_t>(k)];
  char line[512];
  std::snprintf(line, sizeof line,
                "status: %s, %llu frames, %llu frames lost, %llu checksum failures, %d/s; intensity %s class %s (%s); "
                "%s C, %s %%, %s hPa, %s hPa sea level; %s; ",
                s.receiving ? "receiving" : "not receiving", static_cast<unsigned long long>(s.framesReceived),
                static_cast<unsigned long long>(s.framesLost), static_cast<unsigned long long>(s.checksumFailures),
                s.framesPerSecond, s.texts.intensityText.c_str(), label,
                mmi ? "MMI" : "JMA", s.texts.temperatureText.c_str(), s.texts.humidityText.c_str(),
                s.texts.pressureText.c_str(), s.texts.seaLevelPressureText.c_str(),
                s.recording ? "recording" : "not recording");
  std::string text = line;
  if (s.timingKnown) {
    std::string error = s.clockErrorSeconds >= 0 ? "error " : "error unknown";
    if (s.clockErrorSeconds >= 0) {
      std::snprintf(line, sizeof line, "%.1f ms", s.clockErrorSeconds * 1e3);
      error += line;
    }
    std::snprintf(line, sizeof line, "clock %s (%s), board %+.1f ppm, arrival spread %.1f ms; ",
                  s.clockSynchronised ? "synchronised" : "NOT synchronised", error.c_str(), s.boardRatePpm,
                  s.timingSpreadSeconds * 1e3);
    text += line;
  }
  if (s.sharedBlockRepairs != 0) {
    text += "shared block shrunk " + std::to_string(s.sharedBlockRepairs) + " times, made whole again; ";
  }
  if (!s.lostAnything()) return text + "lost nothing";
  std::snprintf(line, sizeof line,
                "lost: accelerogram rows %llu dropped, %llu refused; recordings not created %llu; "
                "observation lines %llu; failed accelerogram writes %llu; event reports not made %llu",
                static_cast<unsigned long long>(s.accelerogramRowsDropped),
                static_cast<unsigned long long>(s.accelerogramRowsRefused),
                static_cast<unsigned long long>(s.recordingsNotCreated),
                static_cast<unsigned long long>(s.observationLinesLost),
                static_cast<unsigned long long>(s.accelerogramWriteFailures),
                static_cast<unsigned long long>(s.eventReportsNotMade));
  text += line;
  if (s.archiveRecordsLost != 0 || s.ringRecordsNotSaved != 0 || s.samplesNotPacked != 0) {
    std::snprintf(line, sizeof line,
                  "; miniSEED: archive records not written %llu, SeedLink ring records not saved %llu, "
                  "samples not packed %llu",
                  static_cast<unsigned long long>(s.archiveRecordsLost),
                  static_cast<unsigned long long>(s.ringRecordsNotSaved),
                  static_cast<unsigned long long>(s.samplesNotPacked));
    text += line;
  }
  return text;
}

void RecordingWatch::observe(bool recording, const std::filesystem::path& file) {
  // Once a frame: the names are compared as strings (one recorder makes
  // them all alike) and copied only when they change.
  const bool newFile = !file.empty() && file.native() != lastFile_.native();
  if (recording == lastRecording_ && !newFile) return;
  std::vector<std::string> lines;
  // Closed: the state fell, or another file took the place of the open one.
  if (lastRecording_ && (!recording || newFile)) lines.push_back("recording closed: " + lastFile_.string());
  // Started: the state rose, or a new file appeared (it may have closed again
  // within the same frame when the stop threshold lies above the start).
  if ((recording && (!lastRecording_ || newFile)) || (!recording && newFile && !lastRecording_)) {
    lines.push_back("recording started: " + file.string());
    if (!recording) lines.push_back("recording closed: " + file.string());
  }
  lastRecording_ = recording;
  if (newFile) lastFile_ = file;
  if (lines.empty()) return;
  const std::lock_guard lock(mutex_);
  for (auto& l : lines) lines_.push_back(std::move(l));
}

void RecordingWatch::post(std::string line) {
  const std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
}

std::vector<std::string> RecordingWatch::take() {
  const std::lock_guard lock(mutex_);
  return std::exchange(lines_, {});
}

}  // namespace trv
