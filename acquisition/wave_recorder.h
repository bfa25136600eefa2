// The waveform recorder: writes an accelerogram file (CSV, UTF-8 with byte
// order mark, CR LF lines, one row per frame) when the shaking reaches the
// start thresholds. Each file begins with the 10 s of frames before the
// trigger, taken from the WaveRing, when reception has run that long: the
// history holds only frames of the current reception (fewer rows early in a
// reception, never rows of an earlier one or rows never received), and the
// file is named after its first row. It runs for at least waveRecStopSec
// seconds, history included, then until the intensity falls to the stop
// threshold. For the first kSettleFrames frames after a reception start that
// follows earlier frames, no recording starts: the MMI window, the peaks and
// the 60 s mode's last result still hold values from before the break
// (those frames are in the history of a recording that starts after them;
// the acceleration filters start afresh from the first new frame instead,
// since their memory would reach the JMA window and stay there 10 or 60 s).
//
// The receive thread runs the per-frame calls (step, storeInRing,
// decrementCountdown). It opens the file itself, so that a file that cannot
// be opened means at once "no recording, try again on the next frame that
// passes the start test"; every byte of the file is then written by the
// recorder's writer thread, so the 1000 history rows (about 125 KB) and the
// rows after them never keep the receive thread waiting on the disk. Between
// the two threads runs a bounded queue of raw rows (WaveRecorder::kQueueItems
// entries of about 100 bytes): if the disk stalls until the queue is full,
// further rows are dropped and no new recording is opened, instead of the
// receive loop losing frames or memory growing without bound. A replay of a
// file, which has no board to keep up with, sets waitWhenQueueFull: the
// receive thread then waits for the writer and nothing is dropped, so that
// the same input always gives the same files.
//
// Nothing is lost without a count: droppedRows (queue full), failedRows
// (rows the file refused, e.g. a full disk), unopenedRecordings (recordings
// whose file could not be created) and writeFailures (refused writes and
// closes). lostAnything() is true when any of them is not 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/clock.h"
#include "acquisition/local_time.h"
#include "acquisition/measures.h"
#include "acquisition/monitor_settings.h"
#include "acquisition/wave_ring.h"

namespace trv {

// The frame's row as the recorder and the ring take it.
inline WaveRecord waveRecordOf(const Measures& m, const SensorReadings& r) {
  return {m.displayIntensity, m.compositeGal, r.accelX, r.accelY, r.accelZ, m.velocityInUse};
}

// "YYYYMMDD-hhmmss.csv" from the time stamp of the file's first row.
std::string waveFileName(const LocalTime& firstRow);

// One data row with its CR LF: "YYYY-MM-DD,hh:mm:ss,mmm, " then the
// intensity as "%4.1f" and five times ", " and "%17.12f" (combined
// acceleration, X, Y, Z, velocity), every number cut to its format's width.
void appendWaveRow(std::string& out, const LocalTime& time, const WaveRecord& record);
std::string formatWaveRow(const LocalTime& time, const WaveRecord& record);

class WaveRecorder {
 public:
  // Capacity of the queue to the writer thread, in rows (100 a second).
  static constexpr int kQueueItems = 16384;
  // Frames after a reception start before a recording may start: the
  // longest memory of the measures across a break (the MMI window, 3 s; the
  // 60 s mode's last result, the velocities' last accelerations and the
  // peaks are shorter).
  static constexpr int kSettleFrames = 300;

  // Recordings go to dataDir / "Accelerogram" (the main window's start-up
  // creates it; one removed while running is made again at the next
  // recording). settings is read at every point of use.
  WaveRecorder(std::filesystem::path dataDir, Clock& clock, const AcquisitionSettings& settings);
  // Closes an open recording and waits until every queued byte is written.
  ~WaveRecorder();
  WaveRecorder(const WaveRecorder&) = delete;
  WaveRecorder& operator=(const WaveRecorder&) = delete;

  // The recorder step of a frame: start test (opening a file with its
  // history rows), the frame's row while a file is open, stop test.
  // peakVelocity is the peak since the last display refresh (0 on a refresh
  // frame); frame.intensity is the frame's displayIntensity.
  void step(const WaveRecord& frame, double peakVelocity, int sampleIndex);
  // After step: the frame's row goes into the ring at sampleIndex.
  void storeInRing(int sampleIndex, const WaveRecord& record) {
    ring_.store(sampleIndex, record);
    if (historyFrames_ < WaveRing::kFrames) ++historyFrames_;
    if (settleFrames_ > 0) --settleFrames_;
    framesSeen_ = true;
  }
  // A reception start: the history starts empty, and if frames came before,
  // the start test waits kSettleFrames frames.
  void resetForStart() {
    historyFrames_ = 0;
    settleFrames_ = framesSeen_ ? kSettleFrames : 0;
  }
  // Frames of the current reception in the ring (0..1000).
  int historyFrames() const { return historyFrames_; }
  // End of frame: recordCountdown moves one frame towards 0.
  void decrementCountdown() {
    if (recordCountdown_ > 0) --recordCountdown_;
  }
  // Ends an open recording; does nothing when none is open. The receive
  // thread calls it, or another thread once the receive loop has ended.
  void close();
  // Blocks until everything handed to the writer so far is written and
  // flushed to the file (tests, end of a replay, program exit).
  void waitIdle();
  void flush() { waitIdle(); }

  bool isRecording() const { return recording_.load(std::memory_order_relaxed); }
  int recordCountdown() const { return recordCountdown_; }
  // Time stamp of the next row of the open recording.
  LocalTime rowTime() const { return rowTime_; }
  // Path of the open (or last) recording.
  const std::filesystem::path& currentFile() const { return currentFile_; }
  const WaveRing& ring() const { return ring_; }

  // Called on the writer thread, with no lock held, once a recording's file
  // is closed: its path, and whether it is whole (every write and the close
  // succeeded, and the name still holds this recording, not a newer one of
  // the same second that replaced it). Set it before the first recording.
  using ClosedSink = std::function<void(const std::filesystem::path& file, bool whole)>;
  void setClosedSink(ClosedSink sink);

  // How a recording's file is opened: openDataFile (a regular file only,
  // never through a link or a FIFO) unless a test puts in another, to stand
  // a slow or full disk in for the file. nullptr with `error` set: the
  // recording is not made and counted.
  using FileOpener = std::function<std::FILE*(const std::filesystem::path& path, std::string& error)>;
  void setFileOpener(FileOpener opener) { openFile_ = std::move(opener); }

  // Wait for the writer instead of dropping rows when the queue is full
  // (file replays); off by default (live reception). Set from the receive
  // thread or before it starts. A wait ends, and the row is dropped and
  // counted, once *giveUp is 1 (the stop word a signal handler sets; checked
  // every 100 ms), so that a stop is never held up by a stalled disk.
  void setWaitWhenQueueFull(bool wait, const std::atomic<int>* giveUp = nullptr) {
    giveUpWaiting_ = giveUp;
    waitWhenFull_.store(wait, std::memory_order_relaxed);
  }

  // Rows lost because the queue to the writer was full (the disk stalled).
  std::uint64_t droppedRows() const { return droppedRows_.load(std::memory_order_relaxed); }
  // Rows that did not reach their file whole (full disk, I/O error). A row
  // cut short is cut off the file again. Complete after waitIdle().
  std::uint64_t failedRows() const;
  // Recordings that were due but whose file could not be created (a folder
  // missing or read-only, the queue full, or a disk too full for the file's
  // header: such a file is removed again); the frames that retry the same
  // start count once. Complete after waitIdle().
  std::uint64_t unopenedRecordings() const;
  // Writes or closes that the file refused (full disk, I/O error); the file
  // is closed all the same.
  std::uint64_t writeFailures() const;
  bool lostAnything() const {
    return droppedRows() != 0 || failedRows() != 0 || unopenedRecordings() != 0 || writeFailures() != 0;
  }

 private:
  class Writer;
  void openRecording(int sampleIndex);
  void countUnopened();
  bool waitWhenFull() const { return waitWhenFull_.load(std::memory_order_relaxed); }
  void removeIfStillBeingWritten(const std::filesystem::path& path);

  std::filesystem::path folder_;
  FileOpener openFile_;
  Clock& clock_;
  const AcquisitionSettings& settings_;
  WaveRing ring_;
  int historyFrames_ = 0;  // frames of this reception in the ring
  int settleFrames_ = 0;   // frames until the start test counts again
  bool framesSeen_ = false;
  std::atomic<bool> recording_{false};
  int recordCountdown_ = 0;
  LocalTime rowTime_;
  std::filesystem::path currentFile_;
  std::atomic<std::uint64_t> droppedRows_{0};
  std::atomic<std::uint64_t> unopenedRecordings_{0};
  std::atomic<bool> waitWhenFull_{false};
  const std::atomic<int>* giveUpWaiting_ = nullptr;
  bool openFailing_ = false;  // the last start attempt found no file
  // Files closed here whose close the writer may not have reached yet:
  // path and the number of closes handed over once it was closed.
  std::vector<std::pair<std::filesystem::path, std::uint64_t>> closing_;
  std::uint64_t closesIssued_ = 0;
  std::unique_ptr<Writer> writer_;
};

}  // namespace trv
