#include "assembly/station_steps.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

namespace trv::assembly {

namespace fs = std::filesystem;

namespace {
constexpr auto kStopCycle = std::chrono::milliseconds(10);  // the monitor's timer tick
}  // namespace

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

std::string recorderLossLine(const Station& station) {
  const WaveRecorder* recorder = station.recorder();
  if (recorder == nullptr || !recorder->lostAnything()) return {};
  char text[400];
  std::snprintf(text, sizeof text,
                "accelerogram data lost: %llu rows not written (%llu dropped while the disk was slow, %llu "
                "refused by the file), %llu recordings whose file could not be created, %llu failed writes",
                static_cast<unsigned long long>(recorder->droppedRows() + recorder->failedRows()),
                static_cast<unsigned long long>(recorder->droppedRows()),
                static_cast<unsigned long long>(recorder->failedRows()),
                static_cast<unsigned long long>(recorder->unopenedRecordings()),
                static_cast<unsigned long long>(recorder->writeFailures()));
  return text;
}

std::string finishRecordings(Station& station) {
  if (WaveRecorder* recorder = station.recorder()) {
    recorder->close();
    recorder->waitIdle();
  }
  station.alerts().waitForPlaybacks();
  return recorderLossLine(station);
}

}  // namespace trv::assembly
