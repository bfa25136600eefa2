#include "detection/sta_lta_detector.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace trv::detection {

namespace {
// The LTA never falls below this (gal²): a stretch of exact zeros (a
// replayed file's padding) must not turn the first noise into a detection.
constexpr double kLtaFloorGal2 = 1e-8;
}  // namespace

// Bilinear transform of the analogue second-order Butterworth (Q = 1/√2).
Biquad Biquad::butterworthLowPass(double cornerHz, double rateHz) {
  const double k = std::tan(std::numbers::pi * cornerHz / rateHz);
  const double q = std::numbers::sqrt2 / 2.0;
  const double norm = 1.0 / (1.0 + k / q + k * k);
  Biquad b;
  b.b0 = k * k * norm;
  b.b1 = 2.0 * b.b0;
  b.b2 = b.b0;
  b.a1 = 2.0 * (k * k - 1.0) * norm;
  b.a2 = (1.0 - k / q + k * k) * norm;
  return b;
}

Biquad Biquad::butterworthHighPass(double cornerHz, double rateHz) {
  const double k = std::tan(std::numbers::pi * cornerHz / rateHz);
  const double q = std::numbers::sqrt2 / 2.0;
  const double norm = 1.0 / (1.0 + k / q + k * k);
  Biquad b;
  b.b0 = norm;
  b.b1 = -2.0 * norm;
  b.b2 = norm;
  b.a1 = 2.0 * (k * k - 1.0) * norm;
  b.a2 = (1.0 - k / q + k * k) * norm;
  return b;
}

double dominantFrequencyHz(double energy, double diffEnergy, double rateHz) {
  if (energy <= 0.0) return 0.0;
  const double s = std::clamp(std::sqrt(diffEnergy / energy) / 2.0, 0.0, 1.0);
  return rateHz / std::numbers::pi * std::asin(s);
}

StaLtaDetector::StaLtaDetector(const DetectionSettings& settings, double rateHz)
    : settings_(settings),
      rateHz_(rateHz),
      staAlpha_(1.0 / std::max(1.0, settings.staSeconds * rateHz)),
      ltaAlpha_(1.0 / std::max(1.0, settings.ltaSeconds * rateHz)),
      warmupSamples_(static_cast<std::uint64_t>(std::llround(std::min(settings.ltaSeconds, kWarmupSeconds) * rateHz))),
      minimumSamples_(static_cast<std::uint64_t>(std::llround(settings.minimumSeconds * rateHz))),
      maxHeldSamples_(static_cast<std::uint64_t>(std::llround(kLtaHeldSeconds * rateHz))),
      samplesPerBlock_(std::max(1, static_cast<int>(std::lround(DetectionShape::kBlockSeconds * rateHz)))) {
  reset();
}

void StaLtaDetector::reset() {
  for (auto& f : highPass_) f = Biquad::butterworthHighPass(1.0, rateHz_);
  for (auto& f : lowPass_) f = Biquad::butterworthLowPass(20.0, rateHz_);
  sta_ = lta_ = ratio_ = 0.0;
  samples_ = 0;
  state_ = State::Quiet;
  aboveOn_ = 0;
  previous_ = {};
}

void StaLtaDetector::beginCandidate(std::int64_t timeMicros) {
  current_ = Detection{};
  current_.startMicros = timeMicros;
  shape_.axisEnergy = {};
  shape_.envelope.clear();
  if (shape_.envelope.capacity() == 0) shape_.envelope.reserve(DetectionShape::kMaxEnvelopeBlocks);
  diffEnergy_ = energy_ = 0.0;
  blockSamples_ = 0;
  blockMax_ = 0.0F;
  aboveOn_ = 0;
}

void StaLtaDetector::accumulate(const std::array<double, 3>& a, double cf) {
  for (std::size_t i = 0; i < 3; ++i) {
    shape_.axisEnergy[i] += a[i] * a[i];
    const double d = a[i] - previous_[i];
    diffEnergy_ += d * d;
  }
  energy_ += cf;
  const double amplitude = std::sqrt(cf);
  current_.pgaGal = std::max(current_.pgaGal, amplitude);
  current_.peakRatio = std::max(current_.peakRatio, ratio_);
  blockMax_ = std::max(blockMax_, static_cast<float>(amplitude));
  if (++blockSamples_ == samplesPerBlock_) {
    if (shape_.envelope.size() < DetectionShape::kMaxEnvelopeBlocks) shape_.envelope.push_back(blockMax_);
    blockSamples_ = 0;
    blockMax_ = 0.0F;
  }
}

DetectionRecord StaLtaDetector::endDetection(std::int64_t timeMicros) {
  current_.endMicros = timeMicros;
  if (blockSamples_ > 0 && shape_.envelope.size() < DetectionShape::kMaxEnvelopeBlocks)
    shape_.envelope.push_back(blockMax_);
  current_.dominantHz = dominantFrequencyHz(energy_, diffEnergy_, rateHz_);
  DetectionRecord ended{current_, std::move(shape_)};
  shape_ = DetectionShape{};
  state_ = State::Quiet;
  return ended;
}

std::optional<DetectionRecord> StaLtaDetector::finish(std::int64_t timeMicros) {
  if (state_ != State::Declared) {
    state_ = State::Quiet;
    return std::nullopt;
  }
  return endDetection(timeMicros);
}

std::optional<DetectionRecord> StaLtaDetector::push(double xGal, double yGal, double zGal, std::int64_t timeMicros) {
  const std::array<double, 3> raw{xGal, yGal, zGal};
  std::array<double, 3> a{};
  double cf = 0.0;
  for (std::size_t i = 0; i < 3; ++i) {
    // A NaN reading would poison the filters for good: it counts as zero.
    const double x = std::isfinite(raw[i]) ? raw[i] : 0.0;
    a[i] = lowPass_[i].step(highPass_[i].step(x));
    cf += a[i] * a[i];
  }
  ++samples_;
  if (samples_ == 1) {
    sta_ = lta_ = cf;
  } else {
    // At the start both are plain means of what came so far (weight 1/n),
    // until n reaches their length: the LTA is a fair measure of the quiet
    // after a few seconds already, not only after ltaSeconds.
    const double n = static_cast<double>(samples_);
    const double staAlpha = std::max(staAlpha_, 1.0 / n);
    const double ltaAlpha = std::max(ltaAlpha_, 1.0 / n);
    sta_ += (cf - sta_) * staAlpha;
    // The LTA holds the quiet before a detection while it lasts, so that a
    // long earthquake's coda is followed to its end rather than averaged
    // into the LTA; after kLtaHeldSeconds it follows again, so that a
    // lasting change (a machine that keeps running) ends its detection.
    if (state_ == State::Quiet || heldSamples_ >= maxHeldSamples_)
      lta_ += (cf - lta_) * ltaAlpha;
    else
      ++heldSamples_;
  }
  lta_ = std::max(lta_, kLtaFloorGal2);
  ratio_ = sta_ / lta_;
  const bool settled = samples_ > warmupSamples_;

  std::optional<DetectionRecord> ended;
  switch (state_) {
    case State::Quiet:
      if (settled && ratio_ > settings_.onRatio) {
        beginCandidate(timeMicros);
        heldSamples_ = 0;
        state_ = State::Pending;
      }
      break;
    case State::Pending:
      if (ratio_ <= settings_.onRatio) state_ = State::Quiet;  // too short: forgotten
      break;
    case State::Declared:
      if (ratio_ < settings_.offRatio) ended = endDetection(timeMicros);
      break;
  }
  if (state_ != State::Quiet) {
    accumulate(a, cf);
    if (state_ == State::Pending && ++aboveOn_ >= minimumSamples_) state_ = State::Declared;
  }
  previous_ = a;
  return ended;
}

}  // namespace trv::detection
