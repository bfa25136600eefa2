// Shared wiring of the programs that run the acquisition engine without a
// window: trevalo-replay (on a port) and the station service trevalo-station.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/serial_reception.h"
#include "acquisition/station.h"

namespace trv::headless {

// The reception's user interface on a terminal: there are no buttons, and a
// message goes to standard error as "<program>: COM<n>: <text>", in English
// with `english` (a service's journal), else as the window shows it.
class TerminalReceptionUi final : public ReceptionUi {
 public:
  TerminalReceptionUi(std::string program, int comNumber, bool english = false);
  void setRunningLook() override {}
  void setIdleLook() override {}
  void showMessage(std::string_view utf8) override;
  // The port the messages name (a service may move to another port).
  void setComNumber(int comNumber);

 private:
  std::string program_;
  std::string prefix_;
  bool english_;
};

// "COM<n>" with n from 1 up, written without a leading zero: n; else nothing.
std::optional<int> parseComName(std::string_view text);

// One POSIX shared-memory name: a leading slash, no other, at most 250 bytes.
bool isSharedBlockName(std::string_view name);

// Creates dataDir/Accelerogram and dataDir/Observation (as the window's
// start-up does). False with a one-line reason when either is not a folder
// afterwards.
bool createDataFolders(const std::filesystem::path& dataDir, std::string& error);

// The recordings of dataDir/Accelerogram that have no event report: every
// YYYYMMDD-hhmmss.csv without its YYYYMMDD-hhmmss.txt beside it (a recording
// cut short by a crash or a power loss, or closed while the report queue
// was full), oldest first. Only regular files count; nothing is opened.
std::vector<std::filesystem::path> recordingsWithoutReport(const std::filesystem::path& dataDir);

// The stop command followed by the timer's stop completion: asks a running
// loop to end and, every 10 ms until the stop has completed (port purged and
// closed, recording closed), calls `eachTick` (may be empty).
void stopReception(SerialReception& reception, const std::function<void()>& eachTick = {});

// At the end of a run: ends an open recording, waits until every queued row
// is on disk and every alert has played out. Returns a line about the rows
// and recordings that were lost ("accelerogram data lost: ..."), or an
// empty string.
std::string finishRecordings(Station& station);

}  // namespace trv::headless
