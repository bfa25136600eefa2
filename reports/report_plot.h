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
// language: a station language number (0 Japanese, 1 English, 2 Traditional
// Chinese, 3 Simplified Chinese, 4 Korean; anything else English).
std::optional<std::string> renderReportPng(const EventAnalysis& analysis, int language, std::string& error);
// The same in English.
inline std::optional<std::string> renderReportPng(const EventAnalysis& analysis, std::string& error) {
  return renderReportPng(analysis, 1, error);
}

}  // namespace trv::reports
