// Command line of trevalo-replay: one plain struct with its defaults and a
// table-driven parser, so that an option is added in one place.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "acquisition/local_time.h"
#include "acquisition/monitor_settings.h"
#include "common/shared_gal_block.h"

namespace trv {

struct ReplayOptions {
  std::string input;           // raw byte stream file, or "-" for standard input
  int radioNumber = 0;         // --window 10 -> 0, --window 60 -> 1
  int siSel = 0;               // --scale jma -> 0, --scale mmi -> 1
  bool boardGal = false;       // --board-gal: Receive_SiGal 1
  bool boardVelocity = false;  // --board-velocity: Receive_Velocity 1
  bool help = false;           // --help

  std::string refreshFile;     // --refresh: one line per display refresh; empty: none
  bool play = false;           // --play: alerts through ALSA from ./Sounds
  std::string dataDir;         // --data-dir: Accelerogram/ and Observation/; empty: none
  std::string archiveDir;      // --archive: miniSEED SDS archive of every frame; empty: none
  // Recording thresholds (the monitor's defaults).
  double startSi = -0.9;       // --start-si: intensity that starts a recording
  double stopSi = -1.3;        // --stop-si: intensity at or below which it may stop
  int minSeconds = 30;         // --min-seconds: shortest recording, seconds
  double startPgv = -0.001;    // --start-pgv: cm/s; 0 or below: velocity trigger off
  // --clock: local time of the first accepted frame, +10 ms per frame; none:
  // the machine's clock.
  std::optional<LocalTime> clock;

  bool sharedBlock = false;    // --shared-block: publish into the named block
  std::string blockName = gal::kShmName;  // --block-name (implies --shared-block)
  bool realtime = false;       // --realtime: 100 frames a second

  int comNumber = 0;           // --port COM<n>: n (1-based); 0: read the input file
  std::optional<double> seconds;  // --seconds: run time on a port; none: until a signal

  // --catalog: an FDSN event service (http or https) that names the
  // detections' earthquakes; empty: none. Needs --coordinates.
  std::string catalogUrl;
  // --coordinates LAT,LON: where the record was made, in degrees.
  std::optional<std::pair<double, double>> coordinates;
};

// Parses the arguments after the program name. Returns nothing and a
// one-line reason in error for an unknown option, a bad value, a missing or
// extra input path, or options that do not go together.
std::optional<ReplayOptions> parseReplayOptions(std::span<const std::string_view> args, std::string& error);

// "YYYY-MM-DD HH:MM:SS.mmm" (the milliseconds may be left out) as a valid
// calendar date and time of day; nothing for anything else.
std::optional<LocalTime> parseClockText(std::string_view text);

// The --help text, one option per line.
std::string replayUsage();

// The settings the station reads, as the options choose them.
void applyReplayOptions(const ReplayOptions& options, AcquisitionSettings& settings);

}  // namespace trv
