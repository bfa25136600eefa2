// The station's earthquake detector: a recursive STA/LTA over the frames'
// accelerations, O(1) per frame and without allocation except when a
// detection starts (its envelope's room) and ends (its record handed out).
//
// Each axis (X, Y, Z in gal) is band-passed 1 to 20 Hz by two Butterworth
// biquads (a second-order high-pass at 1 Hz, which removes the board's
// offset and tilt drift, and a second-order low-pass at 20 Hz); the
// characteristic function is the sum of the three squared band-passed
// values (gal²). STA and LTA are its exponential averages with time
// constants staSeconds and ltaSeconds:
//   sta += (cf - sta) / (staSeconds · rate),  lta += (cf - lta) / (ltaSeconds · rate)
// A detection starts when STA/LTA rises above onRatio and is declared only
// when the ratio has stayed above it for minimumSeconds; it ends when the
// ratio falls below offRatio. At a (re)start both averages are plain means
// of the samples so far until there are as many as their length, and
// nothing is declared in the first kWarmupSeconds (the filters' transient,
// the LTA's first estimate of the quiet). While a detection lasts (from the moment the
// ratio rose above onRatio), the LTA is held, for at most kLtaHeldSeconds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "detection/detection.h"
#include "detection/detection_settings.h"

namespace trv::detection {

// A second-order IIR section (direct form II transposed).
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double z1 = 0, z2 = 0;
  double step(double x) {
    const double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
  static Biquad butterworthLowPass(double cornerHz, double rateHz);
  static Biquad butterworthHighPass(double cornerHz, double rateHz);
};

// What the verdict needs of a detection's shaking, gathered as it comes.
struct DetectionShape {
  // Energy of each band-passed axis over the detection (Σ a², gal²).
  std::array<double, 3> axisEnergy{};
  // The combined band-passed amplitude (√cf, gal), its largest value in each
  // 0.1 s block from the start on (at most kMaxEnvelopeBlocks blocks).
  std::vector<float> envelope;
  static constexpr double kBlockSeconds = 0.1;
  static constexpr std::size_t kMaxEnvelopeBlocks = 6000;  // 10 minutes
};

// A detection that ended, as the detector saw it; the verdict is still to
// be made (detection.verdict is Unknown).
struct DetectionRecord {
  Detection detection;
  DetectionShape shape;
};

class StaLtaDetector {
 public:
  explicit StaLtaDetector(const DetectionSettings& settings, double rateHz = 100.0);

  // One frame: accelerations in gal, its time (UTC µs). The record of the
  // detection that ended with this frame, if one did.
  std::optional<DetectionRecord> push(double xGal, double yGal, double zGal, std::int64_t timeMicros);
  // Ends a declared detection at `timeMicros` (the last frame's time, when
  // the frames stop); nothing when none was declared.
  std::optional<DetectionRecord> finish(std::int64_t timeMicros);
  // Forgets the filters' and the averages' state (a gap, a new reception);
  // a detection under way is dropped.
  void reset();

  double sta() const { return sta_; }
  double lta() const { return lta_; }
  double ratio() const { return ratio_; }
  static constexpr double kLtaHeldSeconds = 120.0;
  static constexpr double kWarmupSeconds = 5.0;
  // A detection has been declared and has not ended yet.
  bool declared() const { return state_ == State::Declared; }

 private:
  enum class State { Quiet, Pending, Declared };
  void beginCandidate(std::int64_t timeMicros);
  void accumulate(const std::array<double, 3>& a, double cf);
  DetectionRecord endDetection(std::int64_t timeMicros);

  DetectionSettings settings_;
  double rateHz_;
  double staAlpha_, ltaAlpha_;
  std::array<Biquad, 3> highPass_{}, lowPass_{};
  double sta_ = 0, lta_ = 0, ratio_ = 0;
  std::uint64_t samples_ = 0;  // since the last reset
  std::uint64_t warmupSamples_;
  std::uint64_t minimumSamples_;
  std::uint64_t maxHeldSamples_;
  std::uint64_t heldSamples_ = 0;  // of the detection under way
  State state_ = State::Quiet;
  std::uint64_t aboveOn_ = 0;  // samples of the candidate so far
  // The detection under way.
  Detection current_;
  DetectionShape shape_;
  std::array<double, 3> previous_{};  // the last band-passed values
  double diffEnergy_ = 0, energy_ = 0;  // Σ (Δa)², Σ a² over all axes
  int blockSamples_ = 0, samplesPerBlock_;
  float blockMax_ = 0;
};

// The dominant frequency (Hz) of band-passed samples whose energy is
// `energy` (Σ a²) and whose first differences have energy `diffEnergy`
// (Σ (a[n] − a[n−1])²): for a sine of frequency f sampled at rate r,
// diffEnergy / energy = 4 sin²(π f / r), which this inverts. Energy-
// weighted, so the quiet noise around the shaking hardly counts.
double dominantFrequencyHz(double energy, double diffEnergy, double rateHz);

}  // namespace trv::detection
