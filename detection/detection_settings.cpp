#include "detection/detection_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace trv::detection {

namespace {
std::string shown(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}
}  // namespace

DetectionSettings readDetectionSettings(const DetectionSettingLookup& lookup, bool enabledByDefault,
                                        std::vector<std::string>& problems) {
  DetectionSettings s;
  s.enabled = enabledByDefault;
  if (const auto v = lookup("Enabled")) {
    if (*v == "0" || *v == "1")
      s.enabled = *v == "1";
    else
      problems.push_back("[Detection] Enabled must be 0 or 1; using " + std::string(s.enabled ? "1" : "0"));
  }
  // A number clamped into [low, high]; text that is no number keeps the value.
  const auto number = [&](const char* key, double low, double high, double& into) {
    const auto v = lookup(key);
    if (!v) return;
    char* end = nullptr;
    const double d = std::strtod(v->c_str(), &end);
    if (v->empty() || end != v->c_str() + v->size() || std::isnan(d)) {
      problems.push_back("[Detection] " + std::string(key) + " must be a number from " + shown(low) + " to " +
                         shown(high) + "; using " + shown(into));
      return;
    }
    into = std::clamp(d, low, high);
    if (into != d)
      problems.push_back("[Detection] " + std::string(key) + " must be from " + shown(low) + " to " + shown(high) +
                         "; using " + shown(into));
  };
  number("StaSeconds", 0.1, 10.0, s.staSeconds);
  number("LtaSeconds", 5.0, 600.0, s.ltaSeconds);
  number("OnRatio", 1.5, 100.0, s.onRatio);
  number("OffRatio", 0.5, 50.0, s.offRatio);
  number("MinimumSeconds", 0.0, 30.0, s.minimumSeconds);
  // The averages and thresholds must make sense together.
  if (s.ltaSeconds < 2.0 * s.staSeconds) {
    s.ltaSeconds = 2.0 * s.staSeconds;
    problems.push_back("[Detection] LtaSeconds must be at least twice StaSeconds; using " + shown(s.ltaSeconds));
  }
  if (s.offRatio > s.onRatio) {
    s.offRatio = s.onRatio;
    problems.push_back("[Detection] OffRatio must not exceed OnRatio; using " + shown(s.offRatio));
  }
  return s;
}

}  // namespace trv::detection
