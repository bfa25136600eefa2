// trevalo-replay: the monitor's acquisition engine without a window. Reads a
// raw sensor-board byte stream (a file, standard input, or a serial port
// through the monitor's own reception), runs it through the same receive loop
// and station as the monitor, and prints the measures of every accepted
// frame. On request it also writes the display refreshes, records
// accelerograms and the observation log, publishes into the shared block and
// plays the alerts.
// Exit status: 0 done, 1 the port or the shared block could not be opened,
// 2 bad command line, unreadable input or unwritable output (also when any
// accelerogram row, recording or observation log line asked for could not
// be written: standard error says how much was lost), or the run could not
// go on within the process's limits (memory, open files, threads).
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

#include "acquisition/file_byte_source.h"
#include "acquisition/monitor_settings.h"
#include "acquisition/observation_log.h"
#include "acquisition/receive_loop.h"
#include "acquisition/serial_reception.h"
#include "acquisition/station.h"
#include "assembly/station_assembly.h"
#include "common/program_failure.h"
#include "platform/limit_failure.h"
#include "assembly/station_steps.h"
#include "platform/alsa_sound_player.h"
#include "platform/port_table.h"
#include "platform/serial_port.h"
#include "platform/shared_memory.h"
#include "platform/stoppable_input.h"
#include "platform/system_clock.h"
#include "station_version.h"
#include "tools/headless/headless.h"
#include "tools/replay/paced_byte_source.h"
#include "tools/replay/replay_options.h"
#include "tools/replay/replay_output.h"

namespace {

constexpr int kExitStartFailed = 1;
constexpr int kExitUsage = 2;
constexpr auto kStopCycle = std::chrono::milliseconds(10);  // the monitor's timer tick
// How long --port waits for a port that nothing names yet: a board
// simulator started just before registers its port some tens of
// milliseconds later.
constexpr auto kPortAppears = std::chrono::seconds(2);

// Set by SIGINT/SIGTERM; polled by the main thread (port runs) or the
// receive loop itself (file runs).
std::atomic<int> gStop{0};
static_assert(std::atomic<int>::is_always_lock_free);
extern "C" void onSignal(int) { gStop.store(1); }

void installSignalHandlers() {
  struct sigaction action{};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int fail(int status, const std::string& message) {
  std::fprintf(stderr, "trevalo-replay: %s\n", message.c_str());
  return status;
}

// Sleeps until the deadline in short slices, so that a signal ends it soon.
void sleepUntilOrStopped(std::chrono::steady_clock::time_point deadline) {
  constexpr auto slice = std::chrono::milliseconds(50);
  while (gStop.load() == 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    std::this_thread::sleep_until(std::min(deadline, now + slice));
  }
}

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Everything the station's observers write, on the receive thread.
class ReplayOutputs {
 public:
  ReplayOutputs(const trv::ReplayOptions& options, const trv::AcquisitionSettings& settings, trv::Clock* clock,
                trv::SteppingClock* steppingClock, FilePtr refresh)
      : options_(options),
        settings_(settings),
        clock_(clock),
        steppingClock_(steppingClock),
        refresh_(std::move(refresh)),
        flushEachLine_(options.comNumber != 0) {}

  void attach(trv::Station& station) {
    station.addRefreshObserver([this](const trv::RefreshRecord& record) { onRefresh(record); });
    station.addFrameObserver([this](const trv::Station& s) { onFrame(s); });
  }

  // The header alone when no frame came (on the receive thread's side once
  // the loop has ended).
  void finishCsv() { writeHeaderOnce(); }
  bool refreshFailed() const { return refresh_ && std::ferror(refresh_.get()) != 0; }
  // Observation log lines that could not be written (read once the loop has ended).
  unsigned long long lostLogLines() const { return lostLogLines_; }
  bool closeRefresh() {
    if (!refresh_) return true;
    const bool ok = !refreshFailed() && std::fflush(refresh_.get()) == 0;
    return std::fclose(refresh_.release()) == 0 && ok;
  }

 private:
  void writeHeaderOnce() {
    if (headerWritten_) return;
    headerWritten_ = true;
    std::puts(trv::kReplayCsvHeader);
  }

  void onRefresh(const trv::RefreshRecord& record) {
    if (!refresh_) return;
    const std::string line = trv::replayRefreshLine(frame_, record);
    std::fwrite(line.data(), 1, line.size(), refresh_.get());
    if (flushEachLine_) std::fflush(refresh_.get());
  }

  void onFrame(const trv::Station& station) {
    writeHeaderOnce();
    const std::string line = trv::replayCsvLine(frame_, station);
    std::fwrite(line.data(), 1, line.size(), stdout);
    if (flushEachLine_) std::fflush(stdout);

    // The observation log's tick, once per frame with that frame's time.
    if (!options_.dataDir.empty()) {
      const trv::LocalTime now = clock_->now();
      const trv::ObservationTick result = trv::ObservationLog::tick(
          now, previousSecond_, settings_.obsWrite.load(), station.live().logTexts(), options_.dataDir);
      if (trv::lostLine(result)) ++lostLogLines_;
      previousSecond_ = now.second;
    }
    // The next frame comes 10 ms later.
    if (steppingClock_ != nullptr) steppingClock_->advance(10);
    ++frame_;
  }

  const trv::ReplayOptions& options_;
  const trv::AcquisitionSettings& settings_;
  trv::Clock* clock_;
  trv::SteppingClock* steppingClock_;
  FilePtr refresh_;
  bool flushEachLine_;
  bool headerWritten_ = false;
  long long frame_ = 0;        // 0-based index of the accepted frame
  unsigned long long lostLogLines_ = 0;
  int previousSecond_ = 0;     // as at program start
};

// The input of a file run: a file through the C library, or standard input
// read so that a signal ends the wait for bytes that may never come.
struct FileInput {
  std::unique_ptr<trv::FileByteSource> file;
  std::optional<trv::platform::StoppableInput> standardInput;

  trv::ByteSource& source() {
    return standardInput ? static_cast<trv::ByteSource&>(*standardInput) : *file;
  }
  bool failed() const { return standardInput ? standardInput->failed() : file->failed(); }
};

// Runs a file or standard input through the receive loop until it ends or a
// signal stops it.
int runFile(const trv::ReplayOptions& options, FileInput& input, trv::Station& station) {
  std::optional<trv::PacedByteSource> paced;
  if (options.realtime) paced.emplace(input.source(), std::chrono::steady_clock::now(), sleepUntilOrStopped);
  trv::ByteSource& source = paced ? static_cast<trv::ByteSource&>(*paced) : input.source();

  station.resetForStart();  // as every reception start does
  std::atomic<int> frameCount{0};
  trv::runReceiveLoop(source, station, gStop, frameCount);  // closes an open recording
  if (input.failed()) return fail(kExitUsage, "read error on " + options.input);
  return 0;
}

// Reads the serial port through the monitor's reception until --seconds have
// passed or a signal comes, then stops it as the monitor's stop command and
// timer do. A port that nothing names yet is waited for up to kPortAppears.
int runPort(const trv::ReplayOptions& options, trv::SerialReception& reception) {
  const trv::platform::PortTable ports;
  const auto appearBy = std::chrono::steady_clock::now() + kPortAppears;
  while (gStop.load() == 0 && !ports.resolve(options.comNumber) && std::chrono::steady_clock::now() < appearBy) {
    std::this_thread::sleep_for(kStopCycle);
  }
  reception.StartReception(options.comNumber - 1);
  if (reception.state.load() != trv::kRunning) return kExitStartFailed;  // the message is out

  const auto start = std::chrono::steady_clock::now();
  const auto until = options.seconds ? start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                    std::chrono::duration<double>(*options.seconds))
                                     : std::chrono::steady_clock::time_point::max();
  while (gStop.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(kStopCycle);

  trv::assembly::stopReception(reception);
  return 0;
}


int runReplay(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  std::string error;
  const auto options = trv::parseReplayOptions(args, error);
  if (!options) return fail(kExitUsage, error + " (see --help)");
  if (options->help) {
    std::fputs(trv::replayUsage().c_str(), stdout);
    return 0;
  }
  installSignalHandlers();

  // The input first, so that nothing is created for a run that cannot start.
  FileInput input;
  if (options->comNumber == 0 && options->input == "-") {
    input.standardInput.emplace(gStop);
  } else if (options->comNumber == 0) {
    input.file = trv::FileByteSource::open(options->input, error);
    if (!input.file) return fail(kExitUsage, error);
  }

  trv::AcquisitionSettings settings;
  trv::applyReplayOptions(*options, settings);

  if (!options->dataDir.empty() && !trv::assembly::createDataFolders(options->dataDir, error)) {
    return fail(kExitUsage, error);
  }
  FilePtr refresh(nullptr, &std::fclose);
  if (!options->refreshFile.empty()) {
    refresh.reset(std::fopen(options->refreshFile.c_str(), "wb"));
    if (!refresh) return fail(kExitUsage, "cannot create " + options->refreshFile);
  }

  // The frames' time: stepped from --clock, or the machine's.
  trv::SteppingClock steppingClock(options->clock.value_or(trv::LocalTime{}));
  trv::SystemClock systemClock;
  trv::Clock* clock = options->clock ? static_cast<trv::Clock*>(&steppingClock) : &systemClock;

  trv::platform::SharedGalMapping block;
  if (options->sharedBlock) {
    block = trv::platform::SharedGalMapping::open(options->blockName);
    if (!block) return fail(kExitStartFailed, "cannot open the shared block " + options->blockName);
  }
  std::optional<trv::platform::AlsaSoundPlayer> player;
  if (options->play) player.emplace();

  ReplayOutputs outputs(*options, settings, clock, options->clock ? &steppingClock : nullptr, std::move(refresh));
  // The station's parts of a replay: the recorder, the event report of each
  // recording as it closes and, with --archive, the miniSEED archive (no
  // retention: a replay never removes day files); no network part. A file
  // run waits for room in the report queue, so that every recording gets
  // its report and runs repeat exactly; a port or a paced run never waits
  // on one.
  trv::StationSettings parts;
  if (!options->archiveDir.empty()) {
    parts.network.archiveEnabled = true;
    parts.network.archiveDir = options->archiveDir;
    parts.network.retentionDays = 0;
  }
  // The catalog names the detections of the record at once (no catalog
  // lag to wait for in a replay); the replay waits for its answers below.
  if (!options->catalogUrl.empty()) {
    parts.detectionNetwork.catalogUrl = options->catalogUrl;
    parts.detectionNetwork.catalogFirstDelaySeconds = 0;
    parts.detectionNetwork.catalogSecondDelaySeconds = 0;
    parts.network.latitudeDegrees = options->coordinates->first;
    parts.network.longitudeDegrees = options->coordinates->second;
  }
  trv::assembly::RunOptions run;
  if (!options->dataDir.empty()) {
    const bool live = options->comNumber != 0 || options->realtime;
    run.reports = trv::reports::ReportOptions{};
    run.reportOverflow =
        live ? trv::reports::EventReportWorker::Overflow::Drop : trv::reports::EventReportWorker::Overflow::Wait;
  }
  // The archive of a file: the same bytes every run for the same input and
  // --clock, the frames timed from it.
  if (options->comNumber == 0 && options->clock) {
    run.replayStartMicros = trv::assembly::localTimeToUtcMicros(*options->clock);
  }
  if (::isatty(STDERR_FILENO) == 1) run.progressProgram = "trevalo-replay";
  // A file read as fast as it goes: the detector times its frames 10 ms apart.
  run.pacedFrames = options->comNumber != 0 || options->realtime;
  bool lost = false;  // a row, line or file asked for could not be written
  // The port and its messages outlive the reception that the assembly keeps.
  trv::platform::SerialPort port;
  // Its messages in the language of the user's locale, with the reason.
  trv::headless::TerminalReceptionUi ui("trevalo-replay", options->comNumber, trv::headless::languageOfLocale(),
                                        [&port] { return std::string(std::strerror(port.lastError())); });
  trv::assembly::StationAssembly station(
      parts,
      trv::assembly::FrontEnd{
          .engineSettings = &settings,
          .dataDir = options->dataDir,
          .soundsBase = ".",
          .block = block.data(),
          .player = player ? &*player : nullptr,
          .clock = options->dataDir.empty() ? nullptr : clock,
          .say = [](const std::string& line) { std::fprintf(stderr, "trevalo-replay: %s\n", line.c_str()); },
          .reportOutcome =
              [](const trv::reports::ReportOutcome& o) {
                if (!o.ok) std::fprintf(stderr, "trevalo-replay: event report: %s\n", o.error.c_str());
              },
      },
      std::move(run));
  outputs.attach(station.station());
  if (trv::WaveRecorder* recorder = station.station().recorder()) {
    // A file has no board to keep up with: wait for a slow disk rather than
    // drop rows, so that the same input always gives the same recordings.
    recorder->setWaitWhenQueueFull(options->comNumber == 0, &gStop);
  }
  if (!station.start(error)) return fail(kExitUsage, error);

  const int status = options->comNumber != 0 ? runPort(*options, station.receiveOn(port, ui))
                                              : runFile(*options, input, station.station());
  // Every byte of the recordings and of the archive on disk, every report
  // made, every alert played out.
  // The catalog's answers too, each query within its time limit.
  const trv::assembly::StopResult stopped = station.stop(trv::assembly::StopPlan{
      .catalogDrainLimit = std::chrono::seconds(2 * parts.detectionNetwork.catalogTimeoutSeconds + 5)});
  for (const std::string* line : {&stopped.network, &stopped.recordings}) {
    if (line->empty()) continue;
    std::fprintf(stderr, "trevalo-replay: %s\n", line->c_str());
    lost = true;
  }
  // A report that could not be made (its files refused by a full disk,
  // the queue full on a live run) is lost output like any row.
  if (const std::uint64_t notMade = station.reportsNotMade(); notMade != 0) {
    std::fprintf(stderr, "trevalo-replay: event reports not made: %llu\n", static_cast<unsigned long long>(notMade));
    lost = true;
  }
  if (block.lost()) {
    std::fprintf(stderr, "trevalo-replay: the shared block %s was shrunk by another program: publishing stopped\n",
                 options->blockName.c_str());
  }
  if (outputs.lostLogLines() != 0) {
    std::fprintf(stderr, "trevalo-replay: observation log lines lost: %llu\n", outputs.lostLogLines());
    lost = true;
  }
  if (status != 0) return status;
  outputs.finishCsv();
  if (!outputs.closeRefresh()) return fail(kExitUsage, "cannot write " + options->refreshFile);
  if (std::fflush(stdout) != 0) return fail(kExitUsage, "cannot write standard output");
  return lost ? kExitUsage : status;
}

}  // namespace

int main(int argc, char** argv) {
  if (trv::versionRequested(argc, argv)) return trv::printVersion("trevalo-replay");
  trv::platform::sayLimitFailures("trevalo-replay", kExitUsage);
  return trv::runOrSayWhy("trevalo-replay", kExitUsage, [&] { return runReplay(argc, argv); });
}
