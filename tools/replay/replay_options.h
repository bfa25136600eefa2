// Command line of trevalo-replay: one plain struct with its defaults and a
// table-driven parser, so that an option is added in one place.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "acquisition/monitor_settings.h"

namespace trv {

struct ReplayOptions {
  std::string input;           // raw byte stream file, or "-" for standard input
  int radioNumber = 0;         // --window 10 -> 0, --window 60 -> 1
  int siSel = 0;               // --scale jma -> 0, --scale mmi -> 1
  bool boardGal = false;       // --board-gal: Receive_SiGal 1
  bool boardVelocity = false;  // --board-velocity: Receive_Velocity 1
  bool help = false;           // --help
};

// Parses the arguments after the program name. Returns nothing and a
// one-line reason in error for an unknown option, a bad value or a missing
// or extra input path.
std::optional<ReplayOptions> parseReplayOptions(std::span<const std::string_view> args, std::string& error);

// The --help text, one option per line.
std::string replayUsage();

// The settings the station reads, as the options choose them.
void applyReplayOptions(const ReplayOptions& options, AcquisitionSettings& settings);

}  // namespace trv
