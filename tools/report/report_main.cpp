// trevalo-report FILE...: makes the event report of each record (a station
// accelerogram or a JMA strong-motion CSV) as the station does when a
// recording closes, and prints its summary.
// Exit status: 0 every report made, 1 at least one record failed (each
// failure is named on standard error), 2 bad command line.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "reports/event_report.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: trevalo-report [--png|--no-png] [--out DIR] [--] FILE...\n"
    "Makes the event report of each record (a station accelerogram or a JMA\n"
    "strong-motion CSV): the official JMA instrumental intensity, NAME.txt,\n"
    "NAME.png and a row of events.csv, and prints the summary.\n"
    "options:\n"
    "  --png          draw NAME.png (default)\n"
    "  --no-png       no plot\n"
    "  --out DIR      write into DIR (created if missing) instead of beside each record\n"
    "  --help         show this help\n"
    "  --             the arguments after it are file names, even if they begin with -\n"
    "Exit status: 0 every report made, 1 a record failed, 2 bad command line.\n";

int usageError(const std::string& message) {
  std::fprintf(stderr, "trevalo-report: %s (see --help)\n", message.c_str());
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  trv::reports::ReportOptions options;
  std::vector<std::filesystem::path> records;
  bool optionsEnded = false;  // after "--" every argument is a file name
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (optionsEnded) {
      records.emplace_back(std::string(arg));
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--png") {
      options.png = true;
    } else if (arg == "--no-png") {
      options.png = false;
    } else if (arg == "--out" || arg.starts_with("--out=")) {
      std::string_view dir;
      if (arg == "--out") {
        if (i + 1 >= argc) return usageError("option --out needs a value DIR");
        dir = argv[++i];
      } else {
        dir = arg.substr(6);
      }
      if (dir.empty()) return usageError("option --out needs a value DIR");
      options.outDir = std::string(dir);
    } else if (arg.starts_with("-") && arg != "-") {
      return usageError("unknown option " + std::string(arg));
    } else {
      records.emplace_back(std::string(arg));
    }
  }
  if (records.empty()) return usageError("no record given");
  if (!options.outDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options.outDir, ec);
    if (!std::filesystem::is_directory(options.outDir, ec)) {
      std::fprintf(stderr, "trevalo-report: cannot create %s\n", options.outDir.c_str());
      return kExitFailed;
    }
  }

  int status = 0;
  bool firstPrinted = true;
  for (const auto& record : records) {
    const auto outcome = trv::reports::makeEventReport(record, options);
    if (!outcome.ok) {
      std::fprintf(stderr, "trevalo-report: %s\n", outcome.error.c_str());
      status = kExitFailed;
      continue;
    }
    if (!firstPrinted) std::fputs("\n", stdout);
    firstPrinted = false;
    std::printf("== %s\n%s", record.c_str(), outcome.summaryText.c_str());
    for (const auto& written : outcome.written) std::printf("written: %s\n", written.c_str());
  }
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "trevalo-report: cannot write standard output\n");
    return kExitFailed;
  }
  return status;
}
