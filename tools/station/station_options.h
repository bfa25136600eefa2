// Command line of trevalo-station. The settings come from the monitor's
// settings file; the command line only overrides the port and the data
// folder. Three further options exist for the tests and are not shown by
// --help: --block-name (a private shared block), --frame-clock (recordings
// stamped from the frames, as trevalo-replay --clock does) and --start-time
// (the service's wall clock starts at a given time and runs on).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "acquisition/local_time.h"
#include "common/shared_gal_block.h"

namespace trv {

struct StationOptions {
  std::optional<int> comNumber;            // --port COM<n>: n; none: "Port"/"Number" + 1
  std::string dataDir;                     // --data-dir; empty: the working directory
  bool help = false;                       // --help
  std::string blockName = gal::kShmName;   // --block-name (tests)
  std::optional<LocalTime> frameClock;     // --frame-clock (tests): first frame's time, +10 ms a frame
  std::optional<LocalTime> startTime;      // --start-time (tests): the wall clock at start
};

// Parses the arguments after the program name; nothing and a one-line
// reason in error for an unknown option, a missing or bad value.
std::optional<StationOptions> parseStationOptions(std::span<const std::string_view> args, std::string& error);

std::string stationUsage();

}  // namespace trv
