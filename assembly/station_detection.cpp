#include "assembly/station_detection.h"

#include <chrono>
#include <utility>
#include <vector>

#include "assembly/station_feed.h"
#include "reports/event_label.h"

namespace trv::assembly {

namespace {

std::int64_t nowMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

int rank(detection::Verdict v) {
  return v == detection::Verdict::Earthquake ? 2 : v == detection::Verdict::Unknown ? 1 : 0;
}

bool overlaps(std::int64_t aStart, std::int64_t aEnd, std::int64_t bStart, std::int64_t bEnd) {
  return aStart <= bEnd && bStart <= aEnd;
}

}  // namespace

std::string detectionJournalLine(const detection::Detection& d) {
  const auto f = detection::detectionFields(d);
  return "detection: " + f[0] + ", " + f[2] + " s, peak STA/LTA " + f[3] + ", " + f[6];
}

StationDetection::StationDetection(Station& station, StationDetectionOptions options)
    : options_(std::move(options)),
      book_(options_.dataDir.empty() ? std::filesystem::path() : options_.dataDir / "Detections" / "detections.csv",
            options_.say),
      worker_(options_.settings, [this](detection::Detection d) { detected(std::move(d)); }) {
  // Every change of a detection (its end here, a confirmation or a
  // catalog's name later) goes to the reports of the recordings it overlaps.
  book_.subscribe([this](const detection::Detection& d, bool) {
    std::vector<Recording> hit;
    {
      std::lock_guard lock(mutex_);
      for (const Recording& r : recordings_)
        if (overlaps(r.startMicros, r.endMicros, d.startMicros, d.endMicros)) hit.push_back(r);
    }
    for (const Recording& r : hit) label(r, d);
  });
  station.addFrameObserver([this](const Station& s) {
    const SensorReadings& r = s.readings();
    worker_.push(r.accelX, r.accelY, r.accelZ, frameMicros());
  });
}

StationDetection::~StationDetection() { stop(); }

std::int64_t StationDetection::frameMicros() {
  const std::uint64_t n = frames_++;
  if (options_.replayStartMicros) return *options_.replayStartMicros + static_cast<std::int64_t>(n) * 10000;
  if (options_.pacedFrames) return options_.clock ? localTimeToUtcMicros(options_.clock->now()) : nowMicros();
  if (n == 0) anchorMicros_ = nowMicros();
  return anchorMicros_ + static_cast<std::int64_t>(n) * 10000;
}

void StationDetection::detected(detection::Detection d) {
  if (options_.journal) options_.journal(detectionJournalLine(d));
  book_.add(std::move(d));
}

void StationDetection::label(const Recording& r, const detection::Detection& d) {
  std::string error;
  if (reports::labelEventReport(r.dir, r.name, d, error)) return;
  {
    std::lock_guard lock(mutex_);
    ++labelsNotWritten_;
  }
  if (options_.say) options_.say("detection not written into the event report: " + error);
}

void StationDetection::reportMade(const reports::ReportOutcome& outcome) {
  if (!outcome.ok || !outcome.summary) return;
  const reports::EventSummary& s = *outcome.summary;
  const std::optional<std::int64_t> start = s.startUtcMicros();
  if (!start) return;
  const Recording r{outcome.record.parent_path(), s.name, *start,
                    *start + static_cast<std::int64_t>(s.lengthSeconds * 1e6)};
  {
    std::lock_guard lock(mutex_);
    recordings_.push_back(r);
    if (recordings_.size() > kRecordingsKept) recordings_.pop_front();
  }
  // The detection that best tells what the recording was.
  std::optional<detection::Detection> best;
  for (const detection::Detection& d : book_.recent(kRecordingsKept))
    if (overlaps(r.startMicros, r.endMicros, d.startMicros, d.endMicros) &&
        (!best || rank(d.verdict) > rank(best->verdict)))
      best = d;
  if (best) label(r, *best);
}

void StationDetection::stop() { worker_.stop(); }

std::uint64_t StationDetection::lost() const {
  std::lock_guard lock(mutex_);
  return worker_.dropped() + book_.rowsNotWritten() + labelsNotWritten_;
}

}  // namespace trv::assembly
