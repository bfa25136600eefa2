// The [Detection] section: the station's STA/LTA detector. Keys, all
// optional (a number outside its range is clamped into it, a value that is
// no number keeps its default; either way a line names the key and the
// value used):
//   Enabled=1|0          the detector and the detections table (on in the
//                        service and the replay, off in the monitor's window)
//   StaSeconds=1         short-term average, 0.1 to 10 s
//   LtaSeconds=30        long-term average, 5 to 600 s, at least 2 × STA
//   OnRatio=3.5          STA/LTA that starts a detection, 1.5 to 100
//   OffRatio=1.5         STA/LTA that ends it, 0.5 to 50, at most OnRatio
//   MinimumSeconds=2     how long the ratio must stay above OnRatio, 0 to 30 s
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace trv::detection {

struct DetectionSettings {
  bool enabled = true;
  double staSeconds = 1.0;
  double ltaSeconds = 30.0;
  double onRatio = 3.5;
  double offRatio = 1.5;
  double minimumSeconds = 2.0;
};

// A key's text, trimmed; nullopt when the section does not have it.
using DetectionSettingLookup = std::function<std::optional<std::string>(const std::string& key)>;

// The section through `lookup`; `enabledByDefault` when Enabled is not given.
// Each value clamped or refused adds one line to `problems`.
DetectionSettings readDetectionSettings(const DetectionSettingLookup& lookup, bool enabledByDefault,
                                        std::vector<std::string>& problems);

}  // namespace trv::detection
