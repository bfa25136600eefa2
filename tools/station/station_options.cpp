#include "tools/station/station_options.h"

#include "tools/headless/headless.h"
#include "tools/replay/replay_options.h"

namespace trv {

std::optional<StationOptions> parseStationOptions(std::span<const std::string_view> args, std::string& error) {
  StationOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view name = args[i];
    if (name == "--help") {
      o.help = true;
      continue;
    }
    if (name != "--port" && name != "--data-dir" && name != "--block-name" && name != "--frame-clock" &&
        name != "--start-time") {
      error = "unknown option " + std::string(name);
      return std::nullopt;
    }
    if (i + 1 >= args.size()) {
      error = std::string(name) + " needs a value";
      return std::nullopt;
    }
    const std::string_view v = args[++i];
    bool ok = true;
    if (name == "--port") {
      o.comNumber = headless::parseComName(v);
      ok = o.comNumber.has_value();
    } else if (name == "--data-dir") {
      o.dataDir = std::string(v);
      ok = !v.empty();
    } else if (name == "--block-name") {
      o.blockName = std::string(v);
      ok = headless::isSharedBlockName(v);
    } else if (name == "--frame-clock") {
      o.frameClock = parseClockText(v);
      ok = o.frameClock.has_value();
    } else {
      o.startTime = parseClockText(v);
      ok = o.startTime.has_value();
    }
    if (!ok) {
      error = "bad value for " + std::string(name) + ": " + std::string(v);
      return std::nullopt;
    }
  }
  return o;
}

std::string stationUsage() {
  return "Usage: trevalo-station [--port COM<n>] [--data-dir DIR]\n"
         "The station without a window: reads the sensor board, records accelerograms,\n"
         "writes the observation log every minute, plays the alerts and publishes the\n"
         "shared block for merisca, with the monitor's settings\n"
         "(~/.config/Halvenor/Trevalo.ini). Only one of the monitor and this service runs\n"
         "at a time. SIGTERM or SIGINT stops it, SIGHUP reloads the settings (a file\n"
         "that cannot be read keeps the running ones). Exit status: 0 stopped with\n"
         "everything written, 1 could not start or could not go on within the process's\n"
         "limits (memory, open files, threads: said in one line), 2 bad command line,\n"
         "3 stopped but a row, a recording, a log line, an event report or the station\n"
         "metadata could not be written.\n"
         "  --port COM<n>   read COM<n> instead of the port in the settings\n"
         "  --data-dir DIR  Accelerogram/ and Observation/ under DIR (default: the\n"
         "                  working directory, which also holds Sounds/)\n"
         "  --help          show this help\n"
         "  --version       show the version\n";
}

}  // namespace trv
