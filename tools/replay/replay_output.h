// The replay's CSV: a header line, then one line per accepted frame with the
// readings after field acceptance and the measures of that frame, every
// number as "%.17g" so that values survive the text round trip bit for bit.
#pragma once

#include <cstdio>
#include <string>

#include "acquisition/station.h"

namespace trv {

inline constexpr const char* kReplayCsvHeader =
    "frame,siGal,velocity,accelX,accelY,accelZ,compositeGal,vectorSum,accel03,velocityInUse,mmiSample,"
    "mmiIntensity,jmaIntensity,displayIntensity";

// One data line (with its line feed) for accepted frame number frame (0-based).
std::string replayCsvLine(long long frame, const Station& station);

}  // namespace trv
