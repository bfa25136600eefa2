// What a detection was, from its own record: an earthquake, a disturbance
// near the board (a door, steps, a knock, a machine, a passing vehicle) or
// unknown. One station alone cannot always tell a small near earthquake
// from a disturbance; other stations' confirmation and a catalog's
// earthquake may later raise an unknown to an earthquake.
#pragma once

#include "detection/sta_lta_detector.h"

namespace trv::detection {

// The measures the verdict is made from.
struct VerdictFeatures {
  double durationSeconds = 0;
  double dominantHz = 0;
  double largestAxisShare = 0;  // the largest axis's share of the energy, 1/3 to 1
  double riseSeconds = 0;       // from the start to the envelope's peak
  double decaySeconds = 0;      // from the peak until the envelope stays below a quarter of it
  double tailSeconds = 0;       // from the peak until it stays below a tenth of it
  double strongShare = 0;       // share of the time the envelope is above a third of its peak
};

VerdictFeatures verdictFeatures(const DetectionRecord& record);
Verdict judge(const VerdictFeatures& f);
inline Verdict judge(const DetectionRecord& record) { return judge(verdictFeatures(record)); }

}  // namespace trv::detection
