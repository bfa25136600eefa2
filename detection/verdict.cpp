#include "detection/verdict.h"

#include <algorithm>
#include <numeric>

namespace trv::detection {

VerdictFeatures verdictFeatures(const DetectionRecord& record) {
  VerdictFeatures f;
  f.durationSeconds = record.detection.durationSeconds();
  f.dominantHz = record.detection.dominantHz;
  const auto& e = record.shape.axisEnergy;
  const double total = e[0] + e[1] + e[2];
  f.largestAxisShare = total > 0 ? std::max({e[0], e[1], e[2]}) / total : 1.0 / 3.0;
  const auto& raw = record.shape.envelope;
  if (raw.empty()) return f;
  // The block peaks smoothed over 0.5 s (five blocks, centred), so that one
  // wave's peak does not stand for the envelope.
  std::vector<double> env(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const std::size_t lo = i >= 2 ? i - 2 : 0, hi = std::min(raw.size(), i + 3);
    double sum = 0;
    for (std::size_t j = lo; j < hi; ++j) sum += raw[j];
    env[i] = sum / static_cast<double>(hi - lo);
  }
  const std::size_t peakAt = static_cast<std::size_t>(std::max_element(env.begin(), env.end()) - env.begin());
  const double peak = env[peakAt];
  const double block = DetectionShape::kBlockSeconds;
  f.riseSeconds = static_cast<double>(peakAt) * block;
  // The last block at or above a share of the peak, after the peak.
  const auto lastAbove = [&](double share) {
    std::size_t last = peakAt;
    for (std::size_t i = peakAt; i < env.size(); ++i)
      if (env[i] >= peak * share) last = i;
    return static_cast<double>(last - peakAt) * block;
  };
  f.decaySeconds = lastAbove(0.25);
  f.tailSeconds = lastAbove(0.1);
  std::size_t strong = 0;
  for (const double v : env)
    if (v > peak / 3.0) ++strong;
  f.strongShare = static_cast<double>(strong) / static_cast<double>(env.size());
  return f;
}

// The rule, in order:
// - local: shaking dominated by frequencies above 15 Hz (doors, knocks and
//   steps ring the floor and the table; even a near small earthquake at the
//   board's site is mostly below that);
// - local: an impulsive onset (the peak within 0.3 s of the start) that has
//   died away (below a quarter of the peak) within 1.5 s: a slam or a knock;
// - local: a long steady hum (over 20 s, above a third of its peak more
//   than 60 % of the time): a machine;
// - local: nearly all the energy on one axis (over 85 %): something
//   touching the board or its shelf; ground motion shakes every axis;
// - earthquake: at least 4 s long, dominant frequency 0.3 to 12 Hz, an
//   envelope that builds up (the peak at least 0.5 s after the start, the
//   S waves after the P waves), then decays the way a coda does, by a
//   factor that takes time to fall further: from the peak to a tenth
//   takes at least 1.4 times as long as to a quarter (1.66 for an
//   exponential decay; a passing vehicle fades as it came, about 1.2) and
//   longer than the build-up, and the envelope stays above a third of its
//   peak less than half the time;
// - otherwise unknown (other stations or a catalog may tell).
Verdict judge(const VerdictFeatures& f) {
  if (f.dominantHz > 15.0) return Verdict::Local;
  if (f.riseSeconds < 0.3 && f.decaySeconds < 1.5) return Verdict::Local;
  if (f.durationSeconds > 20.0 && f.strongShare > 0.6) return Verdict::Local;
  if (f.largestAxisShare > 0.85) return Verdict::Local;
  if (f.durationSeconds >= 4.0 && f.dominantHz >= 0.3 && f.dominantHz <= 12.0 && f.riseSeconds >= 0.5 &&
      f.tailSeconds >= 1.4 * f.decaySeconds && f.tailSeconds > f.riseSeconds && f.strongShare < 0.5)
    return Verdict::Earthquake;
  return Verdict::Unknown;
}

}  // namespace trv::detection
