// The service's run: the station's assembly driven from the main thread,
// which keeps the board's port open (reopening it after a back-off when the
// board goes), ticks the observation log's minute clock and the
// receive-rate snapshots, repairs the shared block, says what the other
// threads noticed and the status line of every minute, and reloads the
// settings on SIGHUP.
//
// Threads: the main thread (port, minute clock, receive-rate snapshots,
// signals, everything said), the receive thread (the only one whose priority
// is raised), and the threads of the assembly's parts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "acquisition/clock.h"
#include "acquisition/monitor_settings.h"
#include "assembly/station_assembly.h"
#include "platform/serial_port.h"
#include "platform/shared_memory.h"
#include "settings/station_settings.h"
#include "tools/headless/headless.h"
#include "tools/station/station_options.h"
#include "tools/station/station_status.h"

namespace trv {

// One line on standard output (the journal under systemd).
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The exit statuses of trevalo-station.
inline constexpr int kExitStartFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitWritesFailed = 3;

// The settings file's sections as the service reads them (the network parts
// on unless the file turns them off).
StationSettings loadServiceSettings(const std::filesystem::path& dataDir);

class StationService {
 public:
  StationService(const StationOptions& options, Clock& wallClock, Clock& recordingClock, SteppingClock* frameClock,
                 const std::filesystem::path& dataDir, platform::SharedGalMapping& block, SoundPlayer* player,
                 const StationSettings& settings);

  // Until SIGTERM or SIGINT; then the orderly stop. The exit status: 0, or
  // kExitWritesFailed when something could not be written.
  int run();

 private:
  void onFrame();
  void startReceiving();
  void stopReceiving();
  void lineLost();
  void clockTick();
  void repairBlock();
  void reportEvents();
  bool writesFailed() const;
  StationStatus status();
  std::chrono::milliseconds untilNextSecond();
  void reload();

  // The recorder's loss counters, read together (each is an atomic the
  // writer and the receive thread advance).
  struct RecorderLosses {
    std::uint64_t dropped = 0;       // rows: the queue to the writer was full
    std::uint64_t refused = 0;       // rows: the file refused them
    std::uint64_t notCreated = 0;    // recordings: the file could not be created
    std::uint64_t failedWrites = 0;  // writes and closes the file refused
    static RecorderLosses of(const WaveRecorder& recorder);
  };
  using Steady = std::chrono::steady_clock;

  const StationOptions& options_;
  Clock& wallClock_;
  SteppingClock* frameClock_;
  std::filesystem::path dataDir_;
  platform::SharedGalMapping& block_;
  std::uint64_t blockRepairs_ = 0;
  bool blockRepairSaidFailed_ = false;
  AcquisitionSettings settings_;
  int siSel_;
  int radioNumber_;
  int comNumber_;
  // The watch outlives the assembly, whose report worker and web page hand
  // it their lines; the port and its messages outlive the reception.
  RecordingWatch watch_;
  platform::SerialPort port_;
  headless::TerminalReceptionUi ui_;
  assembly::StationAssembly assembly_;
  WaveRecorder* recorder_ = nullptr;
  SerialReception& reception_;
  std::atomic<std::uint64_t> framesReceived_{0};
  std::atomic<int> priority_{0};  // ThreadPriority + 1 once the receive thread has asked; 0: said
  bool receiving_ = false;
  std::size_t backoffStep_ = 0;
  Steady::time_point nextAttempt_ = Steady::now();
  Steady::time_point nextSnapshot_ = Steady::now() + std::chrono::seconds(1);
  int previousSecond_ = 0;
  std::uint64_t observationLinesLost_ = 0;
  RecorderLosses said_;  // the recorder's counts already said
};

}  // namespace trv
