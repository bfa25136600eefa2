// trevalo-report FILE...: makes the event report of each record (a station
// accelerogram or a JMA strong-motion CSV) as the station does when a
// recording closes, and prints its summary.
// Exit status: 0 every report made, 1 at least one record failed (each
// failure is named on standard error), 2 bad command line, or the run could
// not go on within the process's limits (memory, open files, threads).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/program_failure.h"
#include "platform/limit_failure.h"
#include "reports/event_report.h"
#include "station_version.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "Usage: trevalo-report [OPTION]... [--] FILE...\n"
    "Makes the event report of each record (a station accelerogram or a JMA\n"
    "strong-motion CSV): the JMA instrumental intensity computed from the\n"
    "record, NAME.txt, NAME.png, NAME-spectra.csv and a row of events.csv,\n"
    "and prints the summary.\n"
    "Options:\n"
    "  --png            draw NAME.png (default)\n"
    "  --no-png         no plot\n"
    "  --out DIR        write into DIR (created if missing) instead of beside each record\n"
    "  --language L     the plot's language: ja, en, zh-TW, zh-CN, ko or the station's\n"
    "                   number 0-4 (default: from LANG, else en)\n"
    "  --scale S        the scale of a station recording's intensity column: jma\n"
    "                   (default) or mmi, as the station was set when it recorded\n"
    "  --help           show this help\n"
    "  --version        show the version\n"
    "  --               the arguments after it are file names, even if they begin with -\n"
    "With several files and standard error on a terminal, the progress is shown there.\n"
    "Exit status: 0 every report made, 1 a record failed, 2 bad command line or\n"
    "the run could not go on within the process's limits (memory, open files,\n"
    "threads: said in one line).\n";

int usageError(const std::string& message) {
  std::fprintf(stderr, "trevalo-report: %s (see --help)\n", message.c_str());
  return kExitUsage;
}

// A language name or station language number; -2 if neither.
int parseLanguage(std::string_view name) {
  constexpr std::pair<std::string_view, int> kNames[] = {{"ja", 0}, {"en", 1}, {"zh-TW", 2}, {"zh-CN", 3}, {"ko", 4},
                                                         {"0", 0},  {"1", 1},  {"2", 2},     {"3", 3},     {"4", 4}};
  for (const auto& [n, number] : kNames) {
    if (name == n) return number;
  }
  return -2;
}

// The user's language from the locale variables: ja, zh_TW/zh_HK, other zh, ko; else English.
int languageFromEnvironment() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    const std::string_view v = value;
    if (v.starts_with("ja")) return 0;
    if (v.starts_with("zh_TW") || v.starts_with("zh_HK")) return 2;
    if (v.starts_with("zh")) return 3;
    if (v.starts_with("ko")) return 4;
    return 1;
  }
  return 1;
}


int runReport(int argc, char** argv) {
  trv::reports::ReportOptions options;
  options.language = languageFromEnvironment();
  std::vector<std::filesystem::path> records;
  bool optionsEnded = false;  // after "--" every argument is a file name
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // "--name VALUE" or "--name=VALUE"; nothing if arg is not that option.
    std::string_view value;
    bool missingValue = false;
    const auto option = [&](std::string_view name) {
      if (arg == name) {
        if (i + 1 >= argc) {
          missingValue = true;
          return true;
        }
        value = argv[++i];
        return true;
      }
      if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=') {
        value = arg.substr(name.size() + 1);
        return true;
      }
      return false;
    };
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
    } else if (option("--out")) {
      if (missingValue || value.empty()) return usageError("option --out needs a value DIR");
      options.outDir = std::string(value);
    } else if (option("--language")) {
      options.language = parseLanguage(value);
      if (missingValue || options.language < 0) return usageError("option --language needs ja, en, zh-TW, zh-CN, ko or 0-4");
    } else if (option("--scale")) {
      if (value == "jma") options.shownScale = trv::Scale::Jma;
      else if (value == "mmi") options.shownScale = trv::Scale::Mmi;
      else return usageError("option --scale needs jma or mmi");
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

  // Progress on the terminal, one line rewritten in place; never into a
  // file or a pipe, where it would only be noise.
  const bool progress = records.size() > 1 && ::isatty(STDERR_FILENO) == 1;
  int status = 0;
  bool firstPrinted = true;
  std::size_t failed = 0;
  for (std::size_t n = 0; n < records.size(); ++n) {
    const auto& record = records[n];
    if (progress) {
      std::fprintf(stderr, "\r\033[Ktrevalo-report: %zu/%zu %s", n + 1, records.size(), record.filename().c_str());
      std::fflush(stderr);
    }
    const auto outcome = trv::reports::makeEventReport(record, options);
    if (!outcome.ok) {
      std::fprintf(stderr, "%strevalo-report: %s\n", progress ? "\r\033[K" : "", outcome.error.c_str());
      status = kExitFailed;
      ++failed;
      continue;
    }
    if (!firstPrinted) std::fputs("\n", stdout);
    firstPrinted = false;
    std::printf("== %s\n%s", record.c_str(), outcome.summaryText.c_str());
    for (const auto& written : outcome.written) std::printf("written: %s\n", written.c_str());
    std::fflush(stdout);
  }
  if (progress) {
    std::fprintf(stderr, "\r\033[Ktrevalo-report: %zu of %zu reports made, %zu failed\n", records.size() - failed,
                 records.size(), failed);
  }
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "trevalo-report: cannot write standard output\n");
    return kExitFailed;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (trv::versionRequested(argc, argv)) return trv::printVersion("trevalo-report");
  trv::platform::sayLimitFailures("trevalo-report", kExitUsage);
  return trv::runOrSayWhy("trevalo-report", kExitUsage, [&] { return runReport(argc, argv); });
}
