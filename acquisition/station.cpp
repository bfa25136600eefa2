#include "acquisition/station.h"

#include <atomic>

namespace trv {

Station::Station(AcquisitionSettings& settings, StationOutputs outputs)
    : settings_(settings),
      publisher_(outputs.block),
      alerts_(outputs.player != nullptr ? *outputs.player : silentPlayer_, outputs.soundsBase,
              settings.siSel) {
  if (!outputs.dataDir.empty() && outputs.clock != nullptr) {
    recorder_ = std::make_unique<WaveRecorder>(outputs.dataDir, *outputs.clock, settings_);
  }
}

void Station::acceptFrame(const FrameBytes& frame) {
  currentFrame_ = frame;
  acceptFields(frame, readings_);
  processFrame();
  for (const FrameObserver& observe : frameObservers_) observe(*this);
}

// The per-frame steps, in their fixed order.
void Station::processFrame() {
  // Step 1: the motion measures, intensities and peaks.
  engine_.process(readings_, sampleIndex_, intensityOptions());

  // Step 2: the three axis samples into the shared block's batch; publish
  // the batch every fifth frame.
  publisher_.storeSample(sampleIndex_, readings_);

  // Step 3: every 25th frame the display refresh (live texts, intensity
  // class, alerts, JMA intensity into the shared block; resets the peaks).
  if (refreshCycle_ == 0) {
    const RefreshRecord record = refresh_.run(
        engine_.peaks(), selectedScale(settings_.siSel.load(std::memory_order_relaxed)),
        rawEnvironment(currentFrame_));
    for (const RefreshObserver& observe : refreshObservers_) observe(record);
  }

  // Step 4: once a second the environment values into the shared block.
  if (sampleIndex_ % 100 == 2) publisher_.publishEnvironment(readings_);

  // Step 5: the waveform recorder step (start, row, stop); step 6: the
  // frame's row into the ring, then the end-of-frame step of the measures.
  if (recorder_) {
    const WaveRecord row = waveRecordOf(engine_.measures(), readings_);
    recorder_->step(row, engine_.peaks().peakVelocity, sampleIndex_);
    recorder_->storeInRing(sampleIndex_, row);
  }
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
  if (recorder_) recorder_->decrementCountdown();
}

void Station::resetForStart() {
  assembler_.clear();
  frameLoss_.restart();
  sampleIndex_ = 0;
  engine_.resetForStart();
  readings_.siGal = 0.0;
  readings_.velocity = 0.0;
  live_.resetForStart();
  if (recorder_) recorder_->resetForStart();
}

void Station::closeRecording() {
  if (recorder_) recorder_->close();
}

}  // namespace trv
