// What the station's detector concluded about a recording's shaking, put
// into its event report: the last three columns of its events.csv row
// (verdict, confirmed_by with the stations' names joined by ';', catalog)
// and the "Detection / 検知" line of NAME.txt. Both files are rewritten
// whole through a temporary file and a rename (events.csv under its lock,
// as the reports write it), so a reader never sees half of either.
#pragma once

#include <filesystem>
#include <string>

#include "detection/detection.h"

namespace trv::reports {

// The summary's line for a detection (without line end).
std::string detectionSummaryLine(const detection::Detection& d);

// Labels the report of the recording `name` in `dir`. False, with the
// reason, when the report's files are missing or cannot be rewritten.
bool labelEventReport(const std::filesystem::path& dir, const std::string& name, const detection::Detection& d,
                      std::string& error);

}  // namespace trv::reports
