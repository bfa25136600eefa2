#include "tools/replay/replay_options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>

#include "tools/headless/headless.h"

namespace trv {

namespace {

struct OptionSpec {
  std::string_view name;
  std::string_view valueName;  // empty: a flag without value
  std::string_view help;
  // Applies the option; returns false when the value is invalid.
  bool (*apply)(ReplayOptions& options, std::string_view value);
};

// A whole decimal number as typed (optional minus sign, digits only).
bool parseInt(std::string_view v, int& out) {
  const char* end = v.data() + v.size();
  const auto [p, ec] = std::from_chars(v.data(), end, out);
  return !v.empty() && ec == std::errc{} && p == end;
}

// A finite decimal number as typed ("3", "-0.9", "0.013").
bool parseDouble(std::string_view v, double& out) {
  const char* end = v.data() + v.size();
  const auto [p, ec] = std::from_chars(v.data(), end, out, std::chars_format::fixed);
  return !v.empty() && ec == std::errc{} && p == end && std::isfinite(out);
}

// Exactly `digits` decimal digits.
bool fixedDigits(std::string_view v, std::size_t digits, int& out) {
  return v.size() == digits && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         parseInt(v, out);
}

// Intensities on either scale lie well within this; anything beyond is a typo.
constexpr double kIntensityLimit = 100.0;
// Longer than a day is certainly a typo (and 100 x seconds must fit an int).
constexpr int kMaxMinSeconds = 86400;

constexpr std::array kOptions{
    OptionSpec{"--window", "10|60", "JMA window in seconds (default 10)",
               [](ReplayOptions& o, std::string_view v) {
                 if (v != "10" && v != "60") return false;
                 o.radioNumber = v == "60" ? 1 : 0;
                 return true;
               }},
    OptionSpec{"--scale", "jma|mmi", "intensity scale of displayIntensity (default jma)",
               [](ReplayOptions& o, std::string_view v) {
                 if (v != "jma" && v != "mmi") return false;
                 o.siSel = v == "mmi" ? 1 : 0;
                 return true;
               }},
    OptionSpec{"--board-gal", "", "use the board's siGal as the combined acceleration",
               [](ReplayOptions& o, std::string_view) { return o.boardGal = true; }},
    OptionSpec{"--board-velocity", "", "use the board's velocity as the velocity in use",
               [](ReplayOptions& o, std::string_view) { return o.boardVelocity = true; }},
    OptionSpec{"--refresh", "FILE", "one tab-separated line per display refresh into FILE",
               [](ReplayOptions& o, std::string_view v) {
                 o.refreshFile = std::string(v);
                 return !v.empty();
               }},
    OptionSpec{"--play", "", "play the alerts through ALSA from ./Sounds (default: silent)",
               [](ReplayOptions& o, std::string_view) { return o.play = true; }},
    OptionSpec{"--data-dir", "DIR", "record accelerograms and the observation log under DIR",
               [](ReplayOptions& o, std::string_view v) {
                 o.dataDir = std::string(v);
                 return !v.empty();
               }},
    OptionSpec{"--archive", "DIR", "write every frame as miniSEED into an SDS archive under DIR (needs --clock)",
               [](ReplayOptions& o, std::string_view v) {
                 o.archiveDir = std::string(v);
                 return !v.empty();
               }},
    OptionSpec{"--start-si", "X", "intensity that starts a recording (default -0.9)",
               [](ReplayOptions& o, std::string_view v) {
                 return parseDouble(v, o.startSi) && std::abs(o.startSi) <= kIntensityLimit;
               }},
    OptionSpec{"--stop-si", "Y", "intensity at or below which a recording may end (default -1.3)",
               [](ReplayOptions& o, std::string_view v) {
                 return parseDouble(v, o.stopSi) && std::abs(o.stopSi) <= kIntensityLimit;
               }},
    OptionSpec{"--min-seconds", "S", "shortest recording in seconds, 0..86400 (default 30)",
               [](ReplayOptions& o, std::string_view v) {
                 return parseInt(v, o.minSeconds) && o.minSeconds >= 0 && o.minSeconds <= kMaxMinSeconds;
               }},
    OptionSpec{"--start-pgv", "V", "peak velocity in cm/s that starts a recording; <= 0 off (default -0.001)",
               [](ReplayOptions& o, std::string_view v) {
                 return parseDouble(v, o.startPgv) && std::abs(o.startPgv) <= 1.0e6;
               }},
    OptionSpec{"--clock", "\"YYYY-MM-DD HH:MM:SS.mmm\"",
               "local time of the first frame, +10 ms per frame (default: the real clock)",
               [](ReplayOptions& o, std::string_view v) {
                 o.clock = parseClockText(v);
                 return o.clock.has_value();
               }},
    OptionSpec{"--shared-block", "", "publish into the shared block, as the monitor does",
               [](ReplayOptions& o, std::string_view) { return o.sharedBlock = true; }},
    OptionSpec{"--block-name", "NAME", "name of that block (default /TRV_GAL_READ_MEM_110)",
               [](ReplayOptions& o, std::string_view v) {
                 if (!headless::isSharedBlockName(v)) return false;
                 o.blockName = std::string(v);
                 return o.sharedBlock = true;
               }},
    OptionSpec{"--realtime", "", "pace the input at 100 frames (4200 bytes) a second",
               [](ReplayOptions& o, std::string_view) { return o.realtime = true; }},
    OptionSpec{"--port", "COM<n>", "read the serial port COM<n> instead of a file (waits up to 2 s for\n"
               "                              a port that is about to appear, such as trevalo-boardsim's)",
               [](ReplayOptions& o, std::string_view v) {
                 const auto n = headless::parseComName(v);
                 o.comNumber = n.value_or(0);
                 return n.has_value();
               }},
    OptionSpec{"--seconds", "S", "with --port: stop after S seconds (default: at SIGINT/SIGTERM)",
               [](ReplayOptions& o, std::string_view v) {
                 double s = 0;
                 if (!parseDouble(v, s) || s <= 0 || s > 1.0e7) return false;
                 o.seconds = s;
                 return true;
               }},
    OptionSpec{"--catalog", "URL", "name each detection's earthquake from this FDSN event service\n"
               "                              (http:// or https://, .../fdsnws/event/1/query; needs --coordinates)",
               [](ReplayOptions& o, std::string_view v) {
                 o.catalogUrl = std::string(v);
                 return v.starts_with("http://") || v.starts_with("https://");
               }},
    OptionSpec{"--coordinates", "LAT,LON", "where the record was made, in degrees (for --catalog)",
               [](ReplayOptions& o, std::string_view v) {
                 const auto comma = v.find(',');
                 double lat = 0, lon = 0;
                 if (comma == std::string_view::npos || !parseDouble(v.substr(0, comma), lat) ||
                     !parseDouble(v.substr(comma + 1), lon) || std::abs(lat) > 90 || std::abs(lon) > 180)
                   return false;
                 o.coordinates = std::pair{lat, lon};
                 return true;
               }},
    OptionSpec{"--help", "", "show this help",
               [](ReplayOptions& o, std::string_view) { return o.help = true; }},
    // Answered by main before the options are read.
    OptionSpec{"--version", "", "show the version", [](ReplayOptions&, std::string_view) { return true; }},
};

const OptionSpec* findOption(std::string_view name) {
  for (const auto& option : kOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

}  // namespace

std::optional<ReplayOptions> parseReplayOptions(std::span<const std::string_view> args, std::string& error) {
  ReplayOptions options;
  bool haveInput = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "-" || !arg.starts_with("-")) {
      if (haveInput) {
        error = "more than one input: " + options.input + " and " + std::string(arg);
        return std::nullopt;
      }
      options.input = std::string(arg);
      haveInput = true;
      continue;
    }
    // "--name=value" or "--name value".
    std::string_view value;
    bool inlineValue = false;
    if (const auto eq = arg.find('='); eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      inlineValue = true;
    }
    const OptionSpec* option = findOption(arg);
    if (option == nullptr) {
      error = "unknown option " + std::string(arg);
      return std::nullopt;
    }
    if (option->valueName.empty() && inlineValue) {
      error = "option " + std::string(arg) + " takes no value";
      return std::nullopt;
    }
    if (!option->valueName.empty() && !inlineValue) {
      if (i + 1 >= args.size()) {
        error = "option " + std::string(arg) + " needs a value " + std::string(option->valueName);
        return std::nullopt;
      }
      value = args[++i];
    }
    if (!option->apply(options, value)) {
      error = "invalid value '" + std::string(value) + "' for " + std::string(arg) + " (expected " +
              std::string(option->valueName) + ")";
      return std::nullopt;
    }
  }
  if (options.help) return options;
  const bool port = options.comNumber != 0;
  if (port && haveInput) {
    error = "--port reads the serial port: no input file may be given as well";
    return std::nullopt;
  }
  if (!port && !haveInput) {
    error = "no input given (a raw byte stream file, - for standard input, or --port COM<n>)";
    return std::nullopt;
  }
  if (!options.catalogUrl.empty() && !options.coordinates) {
    error = "--catalog needs --coordinates: the catalog is asked for the earthquakes that could reach the record";
    return std::nullopt;
  }
  if (!port && options.seconds) {
    error = "--seconds needs --port";
    return std::nullopt;
  }
  if (!port && !options.archiveDir.empty() && !options.clock) {
    error = "--archive needs --clock: the archive's times follow the frames from that time";
    return std::nullopt;
  }
  if (port && options.realtime) {
    error = "--realtime paces a file: a port is paced by its board";
    return std::nullopt;
  }
  return options;
}

std::optional<LocalTime> parseClockText(std::string_view text) {
  // YYYY-MM-DD HH:MM:SS[.mmm]
  if (text.size() != 19 && text.size() != 23) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':') return std::nullopt;
  if (text.size() == 23 && text[19] != '.') return std::nullopt;
  LocalTime t;
  if (!fixedDigits(text.substr(0, 4), 4, t.year) || !fixedDigits(text.substr(5, 2), 2, t.month) ||
      !fixedDigits(text.substr(8, 2), 2, t.day) || !fixedDigits(text.substr(11, 2), 2, t.hour) ||
      !fixedDigits(text.substr(14, 2), 2, t.minute) || !fixedDigits(text.substr(17, 2), 2, t.second)) {
    return std::nullopt;
  }
  if (text.size() == 23 && !fixedDigits(text.substr(20, 3), 3, t.millisecond)) return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{year{t.year}, month{static_cast<unsigned>(t.month)}, day{static_cast<unsigned>(t.day)}};
  if (!date.ok() || t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  return t;
}

std::string replayUsage() {
  std::string text =
      "Usage: trevalo-replay [options] STREAM\n"
      "   or: trevalo-replay [options] --port COM<n> [--seconds S]\n"
      "Runs a raw sensor-board byte stream (a file, - for standard input, or a serial\n"
      "port) through the monitor's receive loop and station, and prints one CSV line\n"
      "per accepted frame. Exit status: 0 done, 1 the port or the shared block could\n"
      "not be opened, 2 bad command line, unreadable input or unwritable output\n"
      "(also when an accelerogram row, a recording, a log line or an event report\n"
      "could not be written), or the run could not go on within the process's\n"
      "limits (memory, open files, threads: said in one line).\n"
      "Options:\n";
  for (const auto& option : kOptions) {
    std::string left = "  " + std::string(option.name);
    if (!option.valueName.empty()) left += " " + std::string(option.valueName);
    left.resize(std::max<std::size_t>(left.size() + 2, 30), ' ');
    text += left + std::string(option.help) + "\n";
  }
  return text;
}

void applyReplayOptions(const ReplayOptions& options, AcquisitionSettings& settings) {
  settings.radioNumber = options.radioNumber;
  settings.siSel = options.siSel;
  settings.receiveSiGal = options.boardGal ? 1 : 0;
  settings.receiveVelocity = options.boardVelocity ? 1 : 0;
  settings.obsWrite = 1;
  settings.waveRecStaSi = options.startSi;
  settings.waveRecStopSi = options.stopSi;
  settings.waveRecStopSec = options.minSeconds;
  settings.waveRecStaPgv = options.startPgv;
}

}  // namespace trv
