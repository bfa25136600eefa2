// The receive thread's whole per-frame state: the frame assembler, the last
// accepted readings, the measures and peaks, and the loop counters. One
// Station lives for the whole process; each reception start resets part of
// it (resetForStart) and everything else carries over. Only the receive
// thread touches it while a reception runs.
#pragma once

#include <functional>

#include "acquisition/frame_assembler.h"
#include "acquisition/intensity_engine.h"
#include "acquisition/measures.h"
#include "acquisition/monitor_settings.h"
#include "acquisition/sensor_frame.h"

namespace trv {

class Station {
 public:
  explicit Station(AcquisitionSettings& settings) : settings_(settings) {}
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  FrameAssembler& assembler() { return assembler_; }

  // A frame whose sum matched: field acceptance, then the per-frame steps.
  void acceptFrame(const FrameBytes& frame);

  // The reset of each reception start: the frame assembler, sampleIndex, the
  // JMA 10 s ring, 60 blocks and blockIndex, compositeGal(Computed), accel03,
  // the received siGal, the integrators' velocities, velocityComputed,
  // velocityInUse and the received velocity. Everything else is kept.
  void resetForStart();

  // Closes an open waveform file when the receive loop leaves.
  void closeRecording();

  // Called on the receive thread after every accepted frame's per-frame
  // steps (readings and measures of that frame; counters already advanced).
  // For offline tools; the monitor sets none.
  using FrameObserver = std::function<void(const Station&)>;
  void setFrameObserver(FrameObserver observer) { frameObserver_ = std::move(observer); }

  const SensorReadings& readings() const { return readings_; }
  const Measures& measures() const { return engine_.measures(); }
  const Peaks& peaks() const { return engine_.peaks(); }
  Peaks& peaks() { return engine_.peaks(); }
  // The raw 42 bytes of the frame being processed (the display refresh
  // formats the environment fields of this frame, finite or not).
  const FrameBytes& currentFrame() const { return currentFrame_; }
  int sampleIndex() const { return sampleIndex_; }    // 0..999
  int refreshCycle() const { return refreshCycle_; }  // 0..24, never reset

 private:
  void processFrame();
  IntensityOptions intensityOptions() const;
  void advanceCounters();

  AcquisitionSettings& settings_;
  FrameAssembler assembler_;
  SensorReadings readings_{};
  IntensityEngine engine_;
  FrameBytes currentFrame_{};
  FrameObserver frameObserver_;
  int sampleIndex_ = 0;
  int refreshCycle_ = 0;
};

}  // namespace trv
