// The receive thread's whole per-frame state: the frame assembler, the last
// accepted readings, the measures and peaks, and the loop counters. One
// Station lives for the whole process; each reception start resets part of
// it (resetForStart) and everything else carries over. Only the receive
// thread touches it while a reception runs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "acquisition/alerts.h"
#include "acquisition/clock.h"
#include "acquisition/display_refresh.h"
#include "acquisition/frame_assembler.h"
#include "acquisition/frame_loss.h"
#include "acquisition/gal_publisher.h"
#include "acquisition/intensity_engine.h"
#include "acquisition/live_values.h"
#include "acquisition/measures.h"
#include "acquisition/monitor_settings.h"
#include "acquisition/sensor_frame.h"
#include "acquisition/wave_recorder.h"

namespace trv {

// Where the per-frame steps put their results besides the station's own
// state. Everything here must outlive the station.
struct StationOutputs {
  // The mapped 256-byte shared block; nullptr: every publication is skipped.
  std::byte* block = nullptr;
  // Plays the alert and notice sounds; nullptr: silent, every playback
  // succeeds at once.
  SoundPlayer* player = nullptr;
  // The folder that holds Sounds/ (the working directory at start-up).
  std::filesystem::path soundsBase = ".";
  // The folder that holds Accelerogram/; empty, or no clock: no recorder.
  std::filesystem::path dataDir;
  // Local time for the recordings' time stamps.
  Clock* clock = nullptr;
};

class Station {
 public:
  explicit Station(AcquisitionSettings& settings, StationOutputs outputs = {});
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  FrameAssembler& assembler() { return assembler_; }
  const FrameAssembler& assembler() const { return assembler_; }
  // Frame periods with no good frame (see frame_loss.h); the assembler's
  // badChecksums() counts the failed attempts.
  FrameLossCounter& frameLoss() { return frameLoss_; }
  const FrameLossCounter& frameLoss() const { return frameLoss_; }

  // A frame whose sum matched: field acceptance, then the per-frame steps.
  void acceptFrame(const FrameBytes& frame);

  // The reset of each reception start: the frame assembler, sampleIndex, the
  // JMA 10 s ring, 60 blocks and blockIndex, compositeGal(Computed), accel03,
  // the received siGal, the integrators' velocities, velocityComputed,
  // velocityInUse and the received velocity, and the recorder's history
  // (see WaveRecorder::resetForStart); after earlier frames the acceleration
  // filters start afresh from the next frame. Everything else is kept.
  void resetForStart();

  // Closes an open waveform file (when the receive loop leaves, at stop
  // completion and at exit); does nothing when none is open.
  void closeRecording();

  // Called on the receive thread after every display refresh, with what it
  // did, in the order they were added. For tools and the network parts
  // (which must not block: they hand the record to a bounded queue); add
  // them before reception starts.
  using RefreshObserver = std::function<void(const RefreshRecord&)>;
  void addRefreshObserver(RefreshObserver observer) { refreshObservers_.push_back(std::move(observer)); }

  // Called on the receive thread after every accepted frame's per-frame
  // steps (readings and measures of that frame; counters already advanced),
  // in the order they were added. Same rules as the refresh observers.
  using FrameObserver = std::function<void(const Station&)>;
  void addFrameObserver(FrameObserver observer) { frameObservers_.push_back(std::move(observer)); }

  const SensorReadings& readings() const { return readings_; }
  const Measures& measures() const { return engine_.measures(); }
  const Peaks& peaks() const { return engine_.peaks(); }
  Peaks& peaks() { return engine_.peaks(); }
  // The raw 42 bytes of the frame being processed (the display refresh
  // formats the environment fields of this frame, finite or not).
  const FrameBytes& currentFrame() const { return currentFrame_; }
  int sampleIndex() const { return sampleIndex_; }    // 0..999
  int refreshCycle() const { return refreshCycle_; }  // 0..24, never reset

  // The live record that the window reads.
  LiveValues& live() { return live_; }
  const LiveValues& live() const { return live_; }
  // The shared block's writer (clear() once at start-up).
  GalPublisher& publisher() { return publisher_; }
  AlertStep& alerts() { return alerts_; }
  // The waveform recorder, or nullptr when the station records nothing.
  WaveRecorder* recorder() { return recorder_.get(); }
  const WaveRecorder* recorder() const { return recorder_.get(); }

 private:
  void processFrame();
  IntensityOptions intensityOptions() const;
  void advanceCounters();

  AcquisitionSettings& settings_;
  SilentSoundPlayer silentPlayer_;
  LiveValues live_;
  GalPublisher publisher_;
  AlertStep alerts_;
  DisplayRefresh refresh_{live_, alerts_, publisher_};
  // Destroyed before the alert step: an open recording is closed and its
  // queued rows written first.
  std::unique_ptr<WaveRecorder> recorder_;
  std::vector<RefreshObserver> refreshObservers_;
  FrameAssembler assembler_;
  FrameLossCounter frameLoss_;
  SensorReadings readings_{};
  IntensityEngine engine_;
  FrameBytes currentFrame_{};
  std::vector<FrameObserver> frameObservers_;
  int sampleIndex_ = 0;
  int refreshCycle_ = 0;
};

}  // namespace trv
