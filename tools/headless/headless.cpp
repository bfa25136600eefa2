#include "tools/headless/headless.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

namespace trv::headless {

namespace fs = std::filesystem;

namespace {
constexpr auto kStopCycle = std::chrono::milliseconds(10);  // the monitor's timer tick
constexpr std::size_t kMaxBlockName = 250;
}  // namespace

TerminalReceptionUi::TerminalReceptionUi(std::string program, int comNumber, bool english)
    : program_(std::move(program)), english_(english) {
  setComNumber(comNumber);
}

void TerminalReceptionUi::setComNumber(int comNumber) {
  prefix_ = program_ + ": COM" + std::to_string(comNumber) + ": ";
}

void TerminalReceptionUi::showMessage(std::string_view message) {
  const std::string_view utf8 = english_ ? englishReceptionMessage(message) : message;
  std::fprintf(stderr, "%s%.*s\n", prefix_.c_str(), static_cast<int>(utf8.size()), utf8.data());
}

std::optional<int> parseComName(std::string_view text) {
  // At most nine digits, so the number fits an int.
  if (!text.starts_with("COM") || text.size() < 4 || text.size() > 12 || text[3] == '0') return std::nullopt;
  int n = 0;
  for (const char c : text.substr(3)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < 1) return std::nullopt;
  return n;
}

bool isSharedBlockName(std::string_view name) {
  return name.size() >= 2 && name.size() <= kMaxBlockName && name.front() == '/' &&
         name.substr(1).find('/') == std::string_view::npos;
}

bool createDataFolders(const fs::path& dataDir, std::string& error) {
  for (const char* sub : {"Accelerogram", "Observation"}) {
    std::error_code ec;
    const fs::path folder = dataDir / sub;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder)) {
      error = "cannot create " + folder.string() + (ec ? ": " + ec.message() : "");
      return false;
    }
  }
  return true;
}

std::vector<fs::path> recordingsWithoutReport(const fs::path& dataDir) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(dataDir / "Accelerogram", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    const std::string stem = path.stem().string();
    // The recorder's names: 8 digits of the date, '-', 6 digits of the time.
    const bool recorderName = path.extension() == ".csv" && stem.size() == 15 && stem[8] == '-' &&
                              std::all_of(stem.begin(), stem.end(), [](char c) { return c == '-' || (c >= '0' && c <= '9'); });
    std::error_code typeError;
    if (!recorderName || !it->is_regular_file(typeError)) continue;
    fs::path summary = path;
    summary.replace_extension(".txt");
    if (!fs::exists(fs::symlink_status(summary, typeError))) found.push_back(path);
  }
  std::sort(found.begin(), found.end());
  return found;
}

void stopReception(SerialReception& reception, const std::function<void()>& eachTick) {
  reception.RequestStop();
  while (reception.stopRequested.load() == 1) {
    reception.CompleteStop();  // once the loop has ended: port and recording closed
    if (eachTick) eachTick();
    std::this_thread::sleep_for(kStopCycle);
  }
}

std::string finishRecordings(Station& station) {
  std::string lost;
  if (WaveRecorder* recorder = station.recorder()) {
    recorder->close();
    recorder->waitIdle();
    if (recorder->lostAnything()) {
      char text[400];
      std::snprintf(text, sizeof text,
                    "accelerogram data lost: %llu rows not written (%llu dropped while the disk was slow, %llu "
                    "refused by the file), %llu recordings whose file could not be created, %llu failed writes",
                    static_cast<unsigned long long>(recorder->droppedRows() + recorder->failedRows()),
                    static_cast<unsigned long long>(recorder->droppedRows()),
                    static_cast<unsigned long long>(recorder->failedRows()),
                    static_cast<unsigned long long>(recorder->unopenedRecordings()),
                    static_cast<unsigned long long>(recorder->writeFailures()));
      lost = text;
    }
  }
  station.alerts().waitForPlaybacks();
  return lost;
}

}  // namespace trv::headless
