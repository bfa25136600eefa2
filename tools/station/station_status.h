// What the station service says: the status line of every minute and the
// lines about recordings. Plain text, one line each, for the journal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "acquisition/live_values.h"

namespace trv {

// Everything one status line shows, gathered in one place.
struct StationStatus {
  std::uint64_t framesReceived = 0;  // good frames since the start
  std::uint64_t framesLost = 0;        // frame periods with no good frame (frame_loss.h)
  std::uint64_t checksumFailures = 0;  // 42-byte attempts whose sum failed (up to 42 per spoiled frame)
  int framesPerSecond = 0;           // the receive-rate counter's last snapshot
  bool receiving = false;            // the port is open and the receive loop runs
  bool recording = false;            // an accelerogram is open
  int siSel = 0;                     // 0 JMA, else MMI
  int intensityClass = 0;            // 0..9
  LiveTexts texts;                   // the last display refresh
  // What could not be written, each in its own unit. Counted by the
  // recorder (rows dropped because the disk stalled, rows the file refused,
  // recordings whose file could not be created) and by the service
  // (observation lines lost).
  std::uint64_t accelerogramRowsDropped = 0;
  std::uint64_t accelerogramRowsRefused = 0;
  std::uint64_t recordingsNotCreated = 0;
  std::uint64_t observationLinesLost = 0;
  // Writes and closes of accelerogram files that failed (a close may fail
  // with every row written).
  std::uint64_t accelerogramWriteFailures = 0;
  // Event reports that failed (their files could not be written, the
  // record could not be read) or were dropped from a full queue.
  std::uint64_t eventReportsNotMade = 0;
  // The miniSEED feed: archive records that could not be written, records
  // of the SeedLink ring not saved in its file (the live feed still had
  // them), samples that could not be packed into records.
  std::uint64_t archiveRecordsLost = 0;
  std::uint64_t ringRecordsNotSaved = 0;
  std::uint64_t samplesNotPacked = 0;
  // How well the archive's samples are timed (the feed's fit and the
  // system clock); timingKnown false when no feed runs.
  bool timingKnown = false;
  bool clockSynchronised = false;
  double clockErrorSeconds = -1.0;  // -1 unknown
  double boardRatePpm = 0.0;
  double timingSpreadSeconds = 0.0;
  // Times another program shrank the shared block and the service made it
  // whole again (the viewer missed values meanwhile; nothing on disk).
  std::uint64_t sharedBlockRepairs = 0;

  bool lostAnything() const {
    return accelerogramRowsDropped != 0 || accelerogramRowsRefused != 0 || recordingsNotCreated != 0 ||
           observationLinesLost != 0 || accelerogramWriteFailures != 0 || eventReportsNotMade != 0 ||
           archiveRecordsLost != 0 || ringRecordsNotSaved != 0 || samplesNotPacked != 0;
  }
};

// "status: receiving, 6000 frames, 0 frames lost, 0 checksum failures, 100/s; intensity  0.4 class 0 (JMA);
//  23.4 C, 45.6 %, 1013.25 hPa, 1020.10 hPa sea level; not recording;
//  lost nothing"
// with "clock synchronised (error 0.5 ms), board +201.3 ppm, arrival spread
// 8.2 ms; " before the last part when a miniSEED feed runs ("clock NOT
// synchronised" when no time daemon keeps it), "shared block shrunk 2
// times, made whole again; " once that happened, and, when something could not be written, in
// place of "lost nothing":
//  "lost: accelerogram rows 3 dropped, 12 refused; recordings not created 1;
//   observation lines 2; failed accelerogram writes 5; event reports not made 1"
// and, when the feed lost anything, "; miniSEED: archive records not written
// 4, SeedLink ring records not saved 120, samples not packed 0" after it.
std::string formatStatusLine(const StationStatus& status);

// Notices recordings starting and closing from the frames' side (the
// receive thread) and hands the lines to the main thread, which prints them.
class RecordingWatch {
 public:
  // After every frame, or once the receive loop has ended: the recorder's
  // state and the path of its open (or last) file.
  void observe(bool recording, const std::filesystem::path& file);
  // A line from another thread (the event report worker, the recorder's
  // writer), said with the others.
  void post(std::string line);
  // The lines gathered since the last call (main thread).
  std::vector<std::string> take();

 private:
  bool lastRecording_ = false;
  std::filesystem::path lastFile_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace trv
