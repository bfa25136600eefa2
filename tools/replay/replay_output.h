// The replay's outputs. The CSV: a header line, then one line per accepted
// frame with the readings after field acceptance and the measures of that
// frame, every number as "%.17g" so that values survive the text round trip
// bit for bit. The refresh lines: one per display refresh, tab-separated.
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

// One refresh line with its line feed: the 0-based index of the accepted
// frame on which the refresh ran, the intensity class, the fifteen texts in
// refresh order exactly as stored (leading blanks kept), then the sounds the
// alert step started, in start order, separated by one blank ("alert:K",
// "notice:K"), or "-" when none. Fields are separated by one tab.
std::string replayRefreshLine(long long frame, const RefreshRecord& record);

}  // namespace trv
