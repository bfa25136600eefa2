// The detector on the receive thread and the work behind it. push() runs
// the STA/LTA detector on each frame (O(1), never waits); a detection that
// ends goes to a bounded queue, and a thread of its own makes its verdict
// and hands the finished detection on (the detections table, the journal,
// the recording's report), so that no file is written on the receive
// thread. A full queue drops the detection, counted.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "detection/detection_settings.h"
#include "detection/sta_lta_detector.h"

namespace trv::detection {

class DetectionWorker {
 public:
  using Sink = std::function<void(Detection)>;
  static constexpr std::size_t kCapacity = 64;

  // `sink` gets each ended detection with its verdict, on the worker's
  // thread, in the order they ended.
  DetectionWorker(const DetectionSettings& settings, Sink sink);
  ~DetectionWorker();
  DetectionWorker(const DetectionWorker&) = delete;
  DetectionWorker& operator=(const DetectionWorker&) = delete;

  // Receive thread: one frame (gal) and its time (UTC µs).
  void push(double xGal, double yGal, double zGal, std::int64_t timeMicros);
  // Receive thread: a new reception; the averages start again.
  void reset() { detector_.reset(); }
  // After the last frame: a detection still under way ends at the last
  // frame's time; every queued one is handed on; the thread ends.
  void stop();

  std::uint64_t dropped() const;  // detections lost to a full queue
  const StaLtaDetector& detector() const { return detector_; }

 private:
  void enqueue(DetectionRecord record);
  void run(std::stop_token stop);

  StaLtaDetector detector_;  // receive thread only
  std::int64_t lastMicros_ = 0;
  Sink sink_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<DetectionRecord> queue_;
  std::uint64_t dropped_ = 0;
  bool stopped_ = false;
  std::jthread thread_;  // last: started once the rest exists
};

}  // namespace trv::detection
