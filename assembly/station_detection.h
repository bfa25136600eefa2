// The station's earthquake detector wired into a run: a frame observer
// times each accepted frame and hands it to the detector (the receive
// thread never waits: see DetectionWorker); each detection that ends gets
// its verdict, a row in <dataDir>/Detections/detections.csv, one line in
// the journal, and its label in the report of the recording it overlaps.
// A change to a detection later (another station's confirmation, a
// catalog's name) relabels that report too; so does a report made after
// its detection ended.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "acquisition/station.h"
#include "detection/detection_book.h"
#include "detection/detection_worker.h"
#include "reports/event_report.h"

namespace trv::assembly {

struct StationDetectionOptions {
  detection::DetectionSettings settings;
  // Detections/ is made under it; empty: the table is kept in memory only.
  std::filesystem::path dataDir;
  // The frames' times: from this UTC time on, 10 ms a frame (a replay with
  // a clock); none: when `pacedFrames` (a board), the recordings' clock at
  // each frame (the machine's zone) or, without one, the arrival time;
  // else the first frame's arrival and 10 ms a frame after it (a file read
  // as fast as it goes).
  std::optional<std::int64_t> replayStartMicros;
  bool pacedFrames = true;
  Clock* clock = nullptr;
  // Lost rows and failed labels (any thread).
  std::function<void(const std::string&)> say;
  // One line per detection, for the journal (the detection's thread).
  std::function<void(const std::string&)> journal;
};

class StationDetection {
 public:
  // Adds the frame observer to `station` (before reception starts).
  StationDetection(Station& station, StationDetectionOptions options);
  ~StationDetection();
  StationDetection(const StationDetection&) = delete;
  StationDetection& operator=(const StationDetection&) = delete;

  detection::DetectionBook& book() { return book_; }
  // A report was made (the report worker's thread): its recording is
  // labelled at once when a detection overlaps it, and later when one does.
  void reportMade(const reports::ReportOutcome& outcome);
  // After the last frame: the detection under way ends, the queued ones
  // are written.
  void stop();
  // Detections lost to a full queue, rows not written, labels not written.
  std::uint64_t lost() const;

 private:
  // A recording whose report exists, as far back as kRecordingsKept.
  struct Recording {
    std::filesystem::path dir;
    std::string name;
    std::int64_t startMicros = 0;
    std::int64_t endMicros = 0;
  };
  static constexpr std::size_t kRecordingsKept = 200;

  std::int64_t frameMicros();
  void detected(detection::Detection d);
  void label(const Recording& r, const detection::Detection& d);

  StationDetectionOptions options_;
  detection::DetectionBook book_;
  mutable std::mutex mutex_;  // recordings_ and labelsNotWritten_
  std::deque<Recording> recordings_;
  std::uint64_t labelsNotWritten_ = 0;
  // Receive thread only.
  std::uint64_t frames_ = 0;
  std::int64_t anchorMicros_ = 0;
  // Last: its thread ends before the rest goes.
  detection::DetectionWorker worker_;
};

// One journal line for a detection: start, duration, peak ratio, verdict.
std::string detectionJournalLine(const detection::Detection& d);

}  // namespace trv::assembly
