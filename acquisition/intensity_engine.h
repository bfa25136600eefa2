// The motion measures of each accepted frame: filtered combined acceleration,
// unfiltered vector sum, the 0.3-second acceleration of a 10 s or 60 s
// window, the JMA intensity computed from it, the integrated velocity, the
// Modified Mercalli intensity (Wald et al., 1999) and the peaks between two
// display refreshes. Accelerations in gal, velocities in cm/s, time in
// frames (100 per second). Every formula keeps its literal evaluation order,
// so results are bit-identical to a straightforward implementation.
//
// Values without a logarithm: a board siGal or velocity below zero (used
// when the board's values are selected) is treated like 0 for the
// logarithms, so it gives the lower limits -3.0 (JMA) and -9.9 (MMI) instead
// of a NaN; windows store the value itself, which is finite and orderable.
#pragma once

#include <array>
#include <cstddef>

#include "acquisition/measures.h"

namespace trv {

inline constexpr int kSampleIndexFrames = 1000;  // sampleIndex runs 0..999
inline constexpr int kAccel03Rank = 29;          // 30th largest = 0.3 s of frames
inline constexpr double kJmaFloor = -3.0;
inline constexpr double kMmiFloor = -9.9;

// What the per-frame step reads from the settings, sampled once per frame.
struct IntensityOptions {
  bool useBoardSiGal = false;     // "Receive_SiGal" 1
  bool useBoardVelocity = false;  // "Receive_Velocity" 1
  bool window60s = false;         // "Radio"/"Number" not 0
  bool mmiScale = false;          // "Radio"/"SiSel" not 0
};

// Second-order low-pass (unity gain at 0 Hz, -3 dB near 2.1 Hz), removal of
// the mean of the last 100 outputs, one-pole smoothing, for the three axes
// at once. Zero at program start.
//
// A reception that follows a break starts the filters afresh from its first
// frame (startFrom): the state is set to what a board standing still at that
// frame's values for ever would have left, so the output starts at 0 and
// follows the new frames only. Carried on instead, the state of before the
// break (the low-pass and the 1 s mean holding, say, strong shaking) gives a
// transient of up to hundreds of gal over the first second, which the fresh
// 10 s or 60 s JMA window then holds as an intensity for its whole length.
//
// The mean is the sum of an axis's ring in slot order, 0 + r0 + r1 + ... +
// r99, rounded after every addition (no running sum, which would drift).
// Its partial sums up to the slot written last are unchanged, so they are
// kept and only the additions from that slot on are done again: 100 - slot
// instead of 100 per frame, the same roundings in the same order. The three
// axes' additions run side by side, as three independent chains.
class AccelFilters {
 public:
  using Axes = std::array<double, 3>;  // X, Y, Z

  // Returns the smoothed, mean-free outputs s for inputs x (gal).
  Axes step(const Axes& x, int sampleIndex);
  // The state of a board at rest at x (gal) since ever: w1 = w2 = the
  // low-pass state of constant input x, every ring entry its output, s = 0.
  void startFrom(const Axes& x);

 private:
  static constexpr std::size_t kRingFrames = 100;

  Axes w1_{}, w2_{};                          // low-pass state one and two frames back
  std::array<Axes, kRingFrames> ring_{};      // last 100 low-pass outputs, by sampleIndex mod 100
  std::array<Axes, kRingFrames> partial_{};   // partial_[j] = 0 + r0 + ... + rj, rounded as added
  std::size_t partialValid_ = 0;              // partial_[0 .. partialValid_ - 1] are current
  Axes s_{};
};

// The largest of the last 300 MMI samples (by sampleIndex mod 300): the
// largest of each 15-slot group is kept, so a new sample costs one group and
// the 20 group maxima instead of 300 comparisons. Same value as a scan of
// all 300 slots (samples are never NaN: the -9.9 floor and the zero weights
// see to that).
//
// A slot that holds no frame yet reads as the -9.9 floor, the MMI of no
// motion. Slots of 0 would read as MMI 0.0, above the default start
// intensity of -0.9: on the Mercalli scale every program start recorded
// the first 300 frames of a quiet board as an event.
class MmiWindow {
 public:
  MmiWindow() {
    slots_.fill(kMmiFloor);
    groupMax_.fill(kMmiFloor);
  }
  // Stores sample at slot sampleIndex mod 300 and returns the window's largest.
  double store(double sample, int sampleIndex);

 private:
  static constexpr std::size_t kSlots = 300;
  static constexpr std::size_t kGroupSlots = 15;
  static constexpr std::size_t kGroups = kSlots / kGroupSlots;

  std::array<double, kSlots> slots_{};
  std::array<double, kGroups> groupMax_{};  // the largest of each group of kGroupSlots slots
  double windowMax_ = kMmiFloor;            // the largest of groupMax_
};

// Leaky trapezoid integration of one axis (gal -> cm/s).
class VelocityIntegrator {
 public:
  // Integrates acceleration a (gal) of this frame; returns the scaled velocity u.
  double step(double a);
  void endOfFrame(double a) { previousAccel_ = a; }
  void resetVelocity() { v_ = 0.0; }

 private:
  double v_ = 0.0;              // cm/s, reset at each start
  double previousAccel_ = 0.0;  // gal, kept across starts
};

// The 0.3-second acceleration: the 30th largest value of a 1000-frame ring
// (10 s mode, every frame) or of the 60 completed one-second blocks (60 s
// mode, once a second). Instead of sorting copies, the 10 s ring is mirrored
// by a sorted array that one removal and one insertion keep up to date, and
// each completed block keeps only its 30 largest values, which is all the
// 30th largest of the union can come from.
class JmaWindow {
 public:
  // Stores compositeGal for this frame and returns accel03 (unchanged in 60 s
  // mode except on frames whose sampleIndex mod 100 is 0).
  double step(double compositeGal, int sampleIndex, bool window60s, double accel03);
  // Zeroes the 10 s ring, the 60 blocks and blockIndex. The current-second
  // block and the result of the last block completion are kept.
  void resetForStart();

 private:
  static constexpr std::size_t kRingFrames = 1000;
  static constexpr std::size_t kBlockFrames = 100;
  static constexpr std::size_t kBlocks = 60;
  static constexpr std::size_t kTop = kAccel03Rank + 1;

  void replaceInSorted(double oldValue, double newValue);
  double completeBlock();

  std::array<double, kRingFrames> ring_{};        // by sampleIndex
  std::array<double, kRingFrames> ringSorted_{};  // the same values, descending
  std::array<double, kBlockFrames> currentBlock_{};
  std::array<std::array<double, kTop>, kBlocks> blockTops_{};  // 30 largest of each block, descending
  std::size_t blockIndex_ = 0;  // block that the next completed second replaces
  // 30th largest of the 60 blocks as copied at the last block completion
  // (the literal method's sort buffer holds exactly that copy).
  double sortBufferAccel03_ = 0.0;
};

// Intensity from the 0.3-second acceleration: I = 2 log10(a) + 0.94, rounded
// at the third decimal (half away from zero) and truncated at the second;
// -3.0 for a = 0 (and for a < 0, which has no logarithm) and as lower limit.
double jmaIntensityFromAccel03(double accel03);

// MMI of one frame from the vector sum A (gal) and the velocity V (cm/s),
// weighted between the two Wald et al. estimates, limited below by -9.9.
double mmiFromMotion(double vectorSumGal, double velocityCmPerS);

// floor(10 M) / 10.
double truncateToTenth(double m);

class IntensityEngine {
 public:
  // Step 1 of the per-frame work: every measure and the peaks.
  void process(const SensorReadings& readings, int sampleIndex, const IntensityOptions& options);
  // The end-of-frame step: remember the axis accelerations for the next
  // frame's velocity integration.
  void endOfFrame(const SensorReadings& readings);
  // The reset of each reception start: combined accelerations, accel03, the
  // 10 s ring, the 60 blocks and blockIndex, the velocities; after earlier
  // frames, the filters start afresh from the next frame (see AccelFilters).
  // MMI window, previous accelerations, the sort buffer and the peaks are
  // kept (the recorder waits until they hold only new frames).
  void resetForStart();

  const Measures& measures() const { return measures_; }
  const Peaks& peaks() const { return peaks_; }
  Peaks& peaks() { return peaks_; }  // the display refresh resets them

 private:
  void updatePeaks(const SensorReadings& readings);

  AccelFilters filters_;
  bool framesSeen_ = false;       // a frame was processed since program start
  bool restartFilters_ = false;   // the next frame starts the filters afresh
  std::array<VelocityIntegrator, 3> integrators_{};
  JmaWindow jmaWindow_;
  MmiWindow mmiWindow_;  // never reset
  // The JMA intensity of lastAccel03_ (accel03 changes at most once a
  // second in 60 s mode and seldom in 10 s mode: its logarithm is kept).
  double lastAccel03_ = 0.0;
  double lastJmaIntensity_ = kJmaFloor;
  Measures measures_{};
  Peaks peaks_{};
};

}  // namespace trv
