// The report's figure, in the station's language: the three acceleration
// traces on a common time axis and a common scale (trigger, gaps and each
// peak marked), the JMA-filtered vector sum with its level a and the samples
// at or above it, the intensity over time (the moving-window JMA intensity,
// the real-time intensity on its own scale, class bands), and below them a
// zoom on the strong part and the 5 %-damped response spectra on log-log
// axes. The title gives the computed intensity with three decimals, its
// class, the peaks, and for JMA records the site and the event. Drawn with
// cairo into a PNG held in memory.
#pragma once

#include <optional>
#include <string>

#include "reports/event_summary.h"

namespace trv::reports {

inline constexpr int kPlotWidth = 1600;   // pixels
inline constexpr int kPlotHeight = 1900;  // pixels

// The PNG file's bytes; nothing and the reason if cairo fails.
// language: a station language number (0 Japanese, 1 English, 2 Traditional
// Chinese, 3 Simplified Chinese, 4 Korean; anything else English).
std::optional<std::string> renderReportPng(const EventAnalysis& analysis, int language, std::string& error);
// The same in English.
inline std::optional<std::string> renderReportPng(const EventAnalysis& analysis, std::string& error) {
  return renderReportPng(analysis, 1, error);
}

}  // namespace trv::reports
