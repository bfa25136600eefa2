// The report's figure: the three acceleration traces on a common time axis
// and a common scale, the trigger marked, the real-time intensity over the
// same time with the official intensity as a line, the official intensity,
// its class and the peak values in the title; axes with units, gridlines
// and a legend. Drawn with cairo into a PNG held in memory.
#pragma once

#include <optional>
#include <string>

#include "reports/event_summary.h"

namespace trv::reports {

inline constexpr int kPlotWidth = 1600;   // pixels
inline constexpr int kPlotHeight = 1150;  // pixels

// The PNG file's bytes; nothing and the reason if cairo fails.
std::optional<std::string> renderReportPng(const EventAnalysis& analysis, std::string& error);

}  // namespace trv::reports
