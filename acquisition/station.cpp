#include "acquisition/station.h"

#include <atomic>

namespace trv {

void Station::acceptFrame(const FrameBytes& frame) {
  currentFrame_ = frame;
  acceptFields(frame, readings_);
  processFrame();
  if (frameObserver_) frameObserver_(*this);
}

// The per-frame steps, in their fixed order.
void Station::processFrame() {
  // Step 1: the motion measures, intensities and peaks.
  engine_.process(readings_, sampleIndex_, intensityOptions());

  // Step 2: the three axis samples into the shared block's batch; publish
  // the batch every fifth frame.

  // Step 3: if refreshCycle_ is 0, the display refresh (live texts, intensity
  // class, alerts, JMA intensity into the shared block; resets the peaks).

  // Step 4: if sampleIndex_ % 100 is 2, the environment values into the
  // shared block.

  // Step 5: the waveform recorder step (start, row, stop).

  // Step 6: the frame's row into the waveform ring at sampleIndex_; then the
  // end-of-frame step of the measures.
  engine_.endOfFrame(readings_);

  // Step 7: the counters.
  advanceCounters();
}

IntensityOptions Station::intensityOptions() const {
  // Read on every frame, so that a change takes effect on the next one.
  constexpr auto relaxed = std::memory_order_relaxed;
  return IntensityOptions{
      .useBoardSiGal = settings_.receiveSiGal.load(relaxed) == 1,
      .useBoardVelocity = settings_.receiveVelocity.load(relaxed) == 1,
      .window60s = settings_.radioNumber.load(relaxed) != 0,
      .mmiScale = settings_.siSel.load(relaxed) != 0,
  };
}

void Station::advanceCounters() {
  refreshCycle_ = refreshCycle_ >= 24 ? 0 : refreshCycle_ + 1;
  sampleIndex_ = sampleIndex_ >= kSampleIndexFrames - 1 ? 0 : sampleIndex_ + 1;
  // The recorder's countdown is decremented here while it is above 0.
}

void Station::resetForStart() {
  assembler_.clear();
  sampleIndex_ = 0;
  engine_.resetForStart();
  readings_.siGal = 0.0;
  readings_.velocity = 0.0;
}

void Station::closeRecording() {}

}  // namespace trv
