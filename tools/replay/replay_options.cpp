#include "tools/replay/replay_options.h"

#include <array>

namespace trv {

namespace {

struct OptionSpec {
  std::string_view name;
  std::string_view valueName;  // empty: a flag without value
  std::string_view help;
  // Applies the option; returns false when the value is invalid.
  bool (*apply)(ReplayOptions& options, std::string_view value);
};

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
    OptionSpec{"--help", "", "show this help",
               [](ReplayOptions& o, std::string_view) { return o.help = true; }},
};

const OptionSpec* findOption(std::string_view name) {
  for (const auto& spec : kOptions) {
    if (spec.name == name) return &spec;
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
    const OptionSpec* spec = findOption(arg);
    if (spec == nullptr) {
      error = "unknown option " + std::string(arg);
      return std::nullopt;
    }
    if (spec->valueName.empty() && inlineValue) {
      error = "option " + std::string(arg) + " takes no value";
      return std::nullopt;
    }
    if (!spec->valueName.empty() && !inlineValue) {
      if (i + 1 >= args.size()) {
        error = "option " + std::string(arg) + " needs a value " + std::string(spec->valueName);
        return std::nullopt;
      }
      value = args[++i];
    }
    if (!spec->apply(options, value)) {
      error = "invalid value '" + std::string(value) + "' for " + std::string(arg) + " (expected " +
              std::string(spec->valueName) + ")";
      return std::nullopt;
    }
  }
  if (!haveInput && !options.help) {
    error = "no input given (a raw byte stream file, or - for standard input)";
    return std::nullopt;
  }
  return options;
}

std::string replayUsage() {
  std::string text =
      "usage: trevalo-replay [options] STREAM\n"
      "Runs a raw sensor-board byte stream (a file, or - for standard input) through the\n"
      "monitor's receive loop and prints one CSV line per accepted frame.\n"
      "options:\n";
  for (const auto& spec : kOptions) {
    std::string left = "  " + std::string(spec.name);
    if (!spec.valueName.empty()) left += " " + std::string(spec.valueName);
    left.resize(std::max<std::size_t>(left.size() + 2, 26), ' ');
    text += left + std::string(spec.help) + "\n";
  }
  return text;
}

void applyReplayOptions(const ReplayOptions& options, AcquisitionSettings& settings) {
  settings.radioNumber = options.radioNumber;
  settings.siSel = options.siSel;
  settings.receiveSiGal = options.boardGal ? 1 : 0;
  settings.receiveVelocity = options.boardVelocity ? 1 : 0;
}

}  // namespace trv
