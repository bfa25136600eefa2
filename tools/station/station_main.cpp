// trevalo-station: the monitor's engine without a window, for a sensor board
// in a cupboard. Reads the monitor's settings file, holds the monitor's
// instance lock, receives the board on the configured port, records
// accelerograms, writes the observation log on its own per-minute clock,
// counts the receive rate, plays the alerts (when a sound device is there)
// and publishes the shared block for merisca. One status line a minute, one
// line per recording started and closed, per failed write and per port
// event, on standard output (the journal under systemd).
//
// Threads: the main thread (port, minute clock, receive-rate snapshots,
// signals, everything said), the receive thread (the only one whose priority
// is raised), the recorder's writer and the alerts' playback threads.
//
// Exit status: 0 stopped by a signal with every file whole and every write
// done; 1 could not start (instance lock, data folders); 2 bad command line;
// 3 stopped, but something could not be written: accelerogram rows
// dropped or refused, a recording whose file could not be created, an
// observation line lost, an event report not made (each said on the way
// and in the last status line).
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "acquisition/clock.h"
#include "platform/thread_name.h"
#include "acquisition/observation_log.h"
#include "acquisition/receive_rate_counter.h"
#include "acquisition/serial_reception.h"
#include "acquisition/station.h"
#include "monitor/settings_store.h"
#include "network/core/io_loop.h"
#include "network/core/station_state.h"
#include "network/mqtt/qsettings_lookup.h"
#include "network/mqtt/station_messaging.h"
#include "network/web/web_server.h"
#include "network/web/web_settings_store.h"
#include "platform/alsa_sound_player.h"
#include "platform/instance_lock.h"
#include "platform/serial_port.h"
#include "platform/service_signals.h"
#include "platform/shared_memory.h"
#include "platform/system_clock.h"
#include "platform/thread_priority.h"
#include "station_version.h"
#include "reports/report_worker.h"
#include "tools/headless/feed_settings.h"
#include "tools/headless/feed_wiring.h"
#include "tools/headless/headless.h"
#include "tools/headless/station_state_feed.h"
#include "tools/station/station_options.h"
#include "tools/station/station_status.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using trv::platform::ServiceSignals;

constexpr const char* kProgram = "trevalo-station";
constexpr int kExitStartFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitWritesFailed = 3;
// Waits between two attempts to open the port, in seconds: a board that is
// being plugged in comes back within the first few, a missing one is asked
// for twice a minute at most.
constexpr std::array<int, 6> kReopenBackoff{1, 2, 4, 8, 15, 30};
// A wake-up this long after each whole second of the wall clock: the minute
// clock sees every second, and second 0 of each minute in particular.
constexpr int kWakeAfterSecondMs = 5;

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fputc('\n', stdout);
}

int fail(int status, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
  return status;
}

// The wall clock of a test run: starts at a given local time and runs on
// with the machine's steady clock.
class StartedClock final : public trv::Clock {
 public:
  explicit StartedClock(trv::LocalTime start) : start_(start), origin_(Steady::now()) {}
  trv::LocalTime now() override {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - origin_);
    return trv::addMilliseconds(start_, elapsed.count());
  }

 private:
  trv::LocalTime start_;
  Steady::time_point origin_;
};

// The settings file's values, and why the file could not be read (empty
// when it was).
struct LoadedSettings {
  trv::MonitorSettings settings;
  std::string problem;
};

LoadedSettings loadSettings() {
  const auto store = trv::OpenMonitorSettingsStore();
  // The window's place does not matter here.
  return {trv::LoadMonitorSettings(*store, 0, 0), trv::MonitorSettingsProblem(*store)};
}

// The recorder's loss counters, read together (each is an atomic the
// writer and the receive thread advance).
struct RecorderLosses {
  std::uint64_t dropped = 0;       // rows: the queue to the writer was full
  std::uint64_t refused = 0;       // rows: the file refused them
  std::uint64_t notCreated = 0;    // recordings: the file could not be created
  std::uint64_t failedWrites = 0;  // writes and closes the file refused

  static RecorderLosses of(const trv::WaveRecorder& recorder) {
    return {recorder.droppedRows(), recorder.failedRows(), recorder.unopenedRecordings(), recorder.writeFailures()};
  }
};

// Reports name the scale of the recordings' intensity column: the setting's.
trv::reports::ReportOptions reportOptions(const trv::MonitorSettings& settings) {
  trv::reports::ReportOptions options;
  options.shownScale = settings.siSel != 0 ? trv::Scale::Mmi : trv::Scale::Jma;
  return options;
}

class StationService {
 public:
  StationService(const trv::StationOptions& options, trv::Clock& wallClock, trv::Clock& recordingClock,
                 trv::SteppingClock* frameClock, const fs::path& dataDir, trv::platform::SharedGalMapping& block,
                 trv::SoundPlayer* player, const trv::MonitorSettings& loaded, trv::net::IoLoop& loop,
                 trv::headless::StationFeedOptions network)
      : options_(options),
        wallClock_(wallClock),
        frameClock_(frameClock),
        dataDir_(dataDir),
        block_(block),
        settings_(loaded),
        siSel_(loaded.siSel),
        langNo_(loaded.langNo),
        radioNumber_(loaded.radioNumber),
        comNumber_(options.comNumber.value_or(loaded.portNumber + 1)),
        station_(settings_, trv::StationOutputs{.block = block.data(),
                                                .player = player,
                                                .soundsBase = ".",
                                                .dataDir = dataDir,
                                                .clock = &recordingClock}),
        networkFeed_(station_, &loop, std::move(network)),
        ui_(kProgram, comNumber_, /*english=*/true),
        work_(station_),
        reception_(port_, work_, ui_, counter_.frameCount, receptionHooks()) {
    if (block) station_.publisher().clear();  // as the window's start-up does
    recorder_ = station_.recorder();
    station_.addFrameObserver([this](const trv::Station&) { onFrame(); });
    // MQTT and push messages ([Mqtt], on unless the file turns them off):
    // the state board is fed first, so a class change publishes the new state.
    {
      const auto store = trv::OpenMonitorSettingsStore();
      messaging_.emplace(trv::net::mqttSectionOf(*store), true, store->fileName().toStdString(), stateBoard_,
                         [](const std::string& line) { say("%s", line.c_str()); });
    }
    // The network parts' view of the station: the state at each refresh and
    // every sample, published by the receive thread without waiting.
    trv::headless::attachStationState(station_, &stateBoard_, &liveRing_, [this](trv::net::StationState& s) {
      s.receiveCount = counter_.framesPerSecond.load(std::memory_order_relaxed);
      s.checksumFailures = station_.assembler().badChecksums();
      s.framesLost = station_.frameLoss().framesLost();
    });
    messaging_->attach(station_);
    messaging_->start();
    // The receive-rate counter runs for the whole life of the service,
    // whether or not the board is there. Its snapshot is taken once a second
    // by the main loop, which wakes every second anyway: the monitor's 1 ms
    // tick thread alone would cost about 2 % of a core here, three times the
    // receive loop itself.
    // Event reports: the worker that analyses each closed recording starts
    // here, beside the counter, and is drained after finishRecordings() in
    // run(), once every recording is closed and written. Live reception
    // never waits for it: a full queue drops that report (and says so).
    // Its lines go through the watch, so the main thread says them.
    reports_.emplace(
        reportOptions(loaded),
        [this](const trv::reports::ReportOutcome& outcome) {
          watch_.post(trv::reports::describeReportOutcome(outcome));
          messaging_->reportMade(outcome);
        },
        trv::reports::EventReportWorker::kDefaultCapacity, trv::reports::EventReportWorker::Overflow::Drop);
    if (recorder_ != nullptr) {
      recorder_->setClosedSink(
          trv::reports::queueClosedRecordings(*reports_, [this](const std::string& line) { watch_.post(line); }));
    }
  }

  // The web page's sources; the server must be stopped before the service ends.
  trv::net::web::WebSources webSources(const fs::path& dataDir) {
    return {.board = &stateBoard_,
            .ring = &liveRing_,
            .recordingsFolder = dataDir / "Accelerogram",
            .languageNumber = [this] { return langNo_.load(); },
            .say = [this](const std::string& line) { watch_.post(line); }};
  }

  int run() {
    previousSecond_ = wallClock_.now().second;  // a start within second 0 writes no line for that minute
    startReportBacklog();
    std::string networkError;
    if (!networkFeed_.start(networkError)) say("no archive and no SeedLink feed: %s", networkError.c_str());
    for (;;) {
      if (!receiving_ && Steady::now() >= nextAttempt_) startReceiving();
      if (receiving_ && port_.lineLost()) lineLost();
      clockTick();
      reportEvents();
      const auto event = ServiceSignals::wait(untilNextSecond());
      if (event == ServiceSignals::Event::Terminate) break;
      if (event == ServiceSignals::Event::Reload) reload();
    }
    say("stopping");
    stopReportBacklog();
    stopReceiving();
    const std::string lost = trv::headless::finishRecordings(station_);
    networkFeed_.stop();  // the archive's and the live feed's last partial records
    const std::string networkLost = networkFeed_.lossSummary();
    if (!networkLost.empty()) say("%s", networkLost.c_str());
    reports_->drain();  // the report of the recording just closed
    messaging_->stop();  // "offline", then the events not yet sent
    reportEvents();
    say("%s", trv::formatStatusLine(status()).c_str());
    if (!lost.empty()) say("%s", lost.c_str());
    if (writesFailed() || !networkLost.empty()) {
      say("stopped; every file is closed, but some writes failed (see above)");
      return kExitWritesFailed;
    }
    say("stopped; every file is closed");
    return 0;
  }

 private:
  trv::ReceptionHooks receptionHooks() {
    trv::ReceptionHooks hooks;
    // The start command's one-second settling wait: the minute clock goes on
    // ticking meanwhile, so a reopen never costs an observation line.
    hooks.sleep = [this](std::chrono::milliseconds d) {
      clockTick();
      std::this_thread::sleep_for(d);
    };
    // Only the receive thread is raised: a frame comes every 10 ms and the
    // board never sends one again.
    hooks.startThread = [this](std::function<void()> body) {
      return std::jthread([this, body = std::move(body)] {
        trv::platform::nameCurrentThread("trv-receive");
        priority_.store(static_cast<int>(trv::platform::raiseCurrentThreadPriority()) + 1);
        body();
      });
    };
    return hooks;
  }

  // On the receive thread, after every good frame's steps.
  void onFrame() {
    framesReceived_.fetch_add(1, std::memory_order_relaxed);
    if (recorder_ != nullptr) watch_.observe(recorder_->isRecording(), recorder_->currentFile());
    if (frameClock_ != nullptr) frameClock_->advance(10);  // the next frame comes 10 ms later
  }

  void startReceiving() {
    reception_.StartReception(comNumber_ - 1);  // a failure is said by the reception's message
    if (reception_.state.load() == trv::kRunning) {
      receiving_ = true;
      backoffStep_ = 0;
      say("COM%d: receiving", comNumber_);
      return;
    }
    const int wait = kReopenBackoff[std::min<std::size_t>(backoffStep_, kReopenBackoff.size() - 1)];
    ++backoffStep_;
    nextAttempt_ = Steady::now() + std::chrono::seconds(wait);
    say("COM%d: not open; next attempt in %d s", comNumber_, wait);
  }

  void stopReceiving() {
    if (!receiving_) return;
    trv::headless::stopReception(reception_, [this] { clockTick(); });
    receiving_ = false;
    // The loop has ended and closed the recording: no frame comes any more.
    if (recorder_ != nullptr) watch_.observe(recorder_->isRecording(), recorder_->currentFile());
  }

  // The board was unplugged (or the simulator ended): the open port never
  // delivers again. Close it and open the port afresh after the back-off.
  void lineLost() {
    say("COM%d: the line has gone after %llu frames; closing the port", comNumber_,
        static_cast<unsigned long long>(framesReceived_.load()));
    stopReceiving();
    backoffStep_ = 0;
    const int wait = kReopenBackoff[backoffStep_++];
    nextAttempt_ = Steady::now() + std::chrono::seconds(wait);
    say("COM%d: reopening in %d s", comNumber_, wait);
  }

  // The service's clock: called at least once a second. Takes the receive
  // count of each second, and writes the observation line and the status
  // line at the first tick of each minute.
  void clockTick() {
    const auto steadyNow = Steady::now();
    if (steadyNow >= nextSnapshot_) {
      counter_.TakeSnapshot();
      repairBlock();
      nextSnapshot_ += std::chrono::seconds(1);
      if (nextSnapshot_ <= steadyNow) nextSnapshot_ = steadyNow + std::chrono::seconds(1);  // fell behind
    }
    const trv::LocalTime now = wallClock_.now();
    const auto result = trv::ObservationLog::tick(now, previousSecond_, settings_.obsWrite.load(),
                                                  station_.live().logTexts(), dataDir_);
    const bool newMinute = now.second == 0 && now.second != previousSecond_;
    previousSecond_ = now.second;
    if (trv::lostLine(result)) {
      ++observationLinesLost_;
      say("observation line of %s lost (%llu in all): %s %s", trv::ObservationLog::timeStamp(now).c_str(),
          static_cast<unsigned long long>(observationLinesLost_),
          result == trv::ObservationTick::OpenFailed ? "cannot open" : "cannot write",
          trv::ObservationLog::filePath(dataDir_, now).string().c_str());
    }
    if (newMinute) say("%s", trv::formatStatusLine(status()).c_str());
  }

  // Recordings left without their report by a crash or a power loss: made
  // on the report worker, one at a time whenever it has nothing else to do,
  // so that live recordings always find room in its queue. A thread of its
  // own waits for that; the start goes on at once.
  void startReportBacklog() {
    std::vector<fs::path> backlog = trv::headless::recordingsWithoutReport(dataDir_);
    if (backlog.empty()) return;
    say("%zu recordings in %s have no event report (interrupted by a crash or a power loss?): making them in the "
        "background",
        backlog.size(), (dataDir_ / "Accelerogram").string().c_str());
    backlog_ = std::jthread([this, backlog = std::move(backlog)](std::stop_token stop) {
      trv::platform::nameCurrentThread("trv-backlog");
      for (const fs::path& record : backlog) {
        while (!stop.stop_requested() && !reports_->drainFor(std::chrono::milliseconds(200))) {
        }
        if (stop.stop_requested()) return;
        reports_->push(record);
      }
    });
  }

  void stopReportBacklog() {
    backlog_.request_stop();
    if (backlog_.joinable()) backlog_.join();
  }

  // Once a second: another program may have shrunk the shared block. As its
  // publisher the service makes it whole again, so that the viewer gets
  // values again, and says so.
  void repairBlock() {
    if (!block_) return;
    const auto result = block_.repair();
    if (result == trv::platform::SharedGalMapping::Repair::Intact) return;
    if (result == trv::platform::SharedGalMapping::Repair::Restored) {
      ++blockRepairs_;
      say("the shared block %s was shrunk by another program; made whole again, publishing goes on (%llu in all)",
          options_.blockName.c_str(), static_cast<unsigned long long>(blockRepairs_));
    } else if (!blockRepairSaidFailed_) {
      say("the shared block %s was shrunk by another program and cannot be made whole: the viewer gets no values",
          options_.blockName.c_str());
    }
    blockRepairSaidFailed_ = result == trv::platform::SharedGalMapping::Repair::Failed;
  }

  // What the other threads noticed since the last wake-up.
  void reportEvents() {
    const int priority = priority_.exchange(0);
    if (priority != 0) {
      say("receive thread priority: %s",
          trv::platform::describe(static_cast<trv::platform::ThreadPriority>(priority - 1)));
    }
    for (const auto& line : watch_.take()) say("%s", line.c_str());
    if (recorder_ == nullptr) return;
    const RecorderLosses now = RecorderLosses::of(*recorder_);
    const auto more = [](std::uint64_t total, std::uint64_t& said) {
      const auto pair = std::pair{static_cast<unsigned long long>(total - said), static_cast<unsigned long long>(total)};
      said = total;
      return pair;
    };
    if (now.dropped != said_.dropped) {
      const auto [n, all] = more(now.dropped, said_.dropped);
      say("accelerogram rows dropped (the disk is too slow): %llu more, %llu in all", n, all);
    }
    if (now.refused != said_.refused) {
      const auto [n, all] = more(now.refused, said_.refused);
      say("accelerogram rows refused by the file: %llu more, %llu in all (%s)", n, all,
          recorder_->currentFile().string().c_str());
    }
    if (now.failedWrites != said_.failedWrites) {
      const auto [n, all] = more(now.failedWrites, said_.failedWrites);
      say("accelerogram writes failed: %llu more, %llu in all (%s)", n, all,
          recorder_->currentFile().string().c_str());
    }
    if (now.notCreated != said_.notCreated) {
      const auto [n, all] = more(now.notCreated, said_.notCreated);
      say("accelerogram not recorded: its file could not be created in %s (%llu more, %llu in all)",
          (dataDir_ / "Accelerogram").string().c_str(), n, all);
    }
  }

  bool writesFailed() const {
    return observationLinesLost_ != 0 || (recorder_ != nullptr && recorder_->lostAnything()) ||
           reportsNotMade() != 0;
  }

  std::uint64_t reportsNotMade() const { return reports_->failed() + reports_->dropped(); }

  trv::StationStatus status() {
    trv::StationStatus s;
    s.framesReceived = framesReceived_.load(std::memory_order_relaxed);
    s.checksumFailures = station_.assembler().badChecksums();
    s.framesLost = station_.frameLoss().framesLost();
    s.framesPerSecond = counter_.framesPerSecond.load(std::memory_order_relaxed);
    s.receiving = receiving_;
    s.recording = recorder_ != nullptr && recorder_->isRecording();
    s.siSel = settings_.siSel.load();
    s.intensityClass = station_.live().intensityClass();
    s.texts = station_.live().snapshot();
    if (recorder_ != nullptr) {
      const RecorderLosses losses = RecorderLosses::of(*recorder_);
      s.accelerogramRowsDropped = losses.dropped;
      s.accelerogramRowsRefused = losses.refused;
      s.recordingsNotCreated = losses.notCreated;
      s.accelerogramWriteFailures = losses.failedWrites;
    }
    s.observationLinesLost = observationLinesLost_;
    s.eventReportsNotMade = reportsNotMade();
    s.sharedBlockRepairs = blockRepairs_;
    return s;
  }

  std::chrono::milliseconds untilNextSecond() {
    const int ms = 1000 - wallClock_.now().millisecond + kWakeAfterSecondMs;
    return std::chrono::milliseconds(std::clamp(ms, 1, 1000));
  }

  // SIGHUP: the settings file again. The thresholds and switches apply at
  // once; a new port, intensity window or scale needs a new reception start
  // (the monitor never changes them under a running loop either).
  // A file that cannot be read (gone, a FIFO, random bytes) changes
  // nothing: the running settings stay, and the journal says why.
  void reload() {
    const std::string file = trv::MonitorSettingsFile().string();
    const LoadedSettings loaded = loadSettings();
    if (!loaded.problem.empty()) {
      say("settings not reloaded: %s %s; the running settings stay", file.c_str(), loaded.problem.c_str());
      return;
    }
    const trv::MonitorSettings& fresh = loaded.settings;
    const int com = options_.comNumber.value_or(fresh.portNumber + 1);
    const bool restart = com != comNumber_ || fresh.siSel != siSel_ || fresh.radioNumber != radioNumber_;
    say("settings reloaded from %s", file.c_str());
    if (restart && receiving_) {
      say("COM%d: restarting reception for the new settings", comNumber_);
      stopReceiving();
    }
    settings_.assign(fresh);
    if (reports_) reports_->setOptions(reportOptions(fresh));
    siSel_ = fresh.siSel;
    langNo_ = fresh.langNo;
    radioNumber_ = fresh.radioNumber;
    if (com != comNumber_) {
      comNumber_ = com;
      ui_.setComNumber(com);
      say("port is now COM%d", com);
    }
    if (restart) {
      backoffStep_ = 0;
      nextAttempt_ = Steady::now();
    }
  }

  const trv::StationOptions& options_;
  trv::Clock& wallClock_;
  trv::SteppingClock* frameClock_;
  fs::path dataDir_;
  trv::platform::SharedGalMapping& block_;
  std::uint64_t blockRepairs_ = 0;
  bool blockRepairSaidFailed_ = false;
  trv::AcquisitionSettings settings_;
  int siSel_;
  std::atomic<int> langNo_;  // the page follows the language setting; read on the web loop
  int radioNumber_;
  int comNumber_;
  // The network parts' view of the station (board and sample ring) and the
  // network messages outlive the report worker (the messages are its sink)
  // and the station (their observers); the board outlives both.
  trv::net::StationStateBoard stateBoard_;
  trv::net::LiveSampleRing liveRing_;
  std::optional<trv::net::StationMessaging> messaging_;
  // The watch and the report worker outlive the station, whose recorder
  // hands them closed files; the worker's last words go to the watch.
  trv::RecordingWatch watch_;
  std::optional<trv::reports::EventReportWorker> reports_;
  std::jthread backlog_;  // hands the reports missing at the start to the worker
  trv::Station station_;
  trv::WaveRecorder* recorder_ = nullptr;
  // The miniSEED archive and the SeedLink feed behind a frame observer.
  trv::headless::StationFeed networkFeed_;
  trv::ReceiveRateCounter counter_;
  trv::platform::SerialPort port_;
  trv::headless::TerminalReceptionUi ui_;
  trv::StationReceptionWork work_;
  std::atomic<std::uint64_t> framesReceived_{0};
  std::atomic<int> priority_{0};  // ThreadPriority + 1 once the receive thread has asked; 0: said
  bool receiving_ = false;
  std::size_t backoffStep_ = 0;
  Steady::time_point nextAttempt_ = Steady::now();
  Steady::time_point nextSnapshot_ = Steady::now() + std::chrono::seconds(1);
  int previousSecond_ = 0;
  std::uint64_t observationLinesLost_ = 0;
  RecorderLosses said_;  // the recorder's counts already said
  // Declared last: destroyed first, so the loop is joined and the port
  // closed while the station and the port still exist.
  trv::SerialReception reception_;

};

}  // namespace

int main(int argc, char** argv) {
  if (trv::versionRequested(argc, argv)) return trv::printVersion("trevalo-station");
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // one line at a time into the journal
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  std::string error;
  const auto options = trv::parseStationOptions(args, error);
  if (!options) return fail(kExitUsage, error + " (see --help)");
  if (options->help) {
    std::fputs(trv::stationUsage().c_str(), stdout);
    return 0;
  }
  if (!ServiceSignals::install()) return fail(kExitStartFailed, "cannot install the signal handlers");

  // The monitor's lock: the window and the service never read the board at once.
  auto [lockResult, lock] = trv::platform::InstanceLock::acquire("Trevalo.exe");
  if (lockResult == trv::platform::InstanceLock::Result::AlreadyRunning) {
    return fail(kExitStartFailed,
                "Trevalo is already running for this user (the monitor window or another trevalo-station); "
                "only one of them may read the board. Close it first.");
  }
  if (lockResult != trv::platform::InstanceLock::Result::Acquired) {
    return fail(kExitStartFailed, "cannot take the instance lock Trevalo.exe in " +
                                      trv::platform::InstanceLock::defaultFolder());
  }

  const std::string settingsFile = trv::MonitorSettingsFile().string();
  const LoadedSettings loaded = loadSettings();
  if (loaded.problem.empty()) {
    say("settings from %s", settingsFile.c_str());
  } else {
    say("settings: %s %s; using the defaults", settingsFile.c_str(), loaded.problem.c_str());
  }

  const fs::path dataDir = options->dataDir.empty() ? fs::path(".") : fs::path(options->dataDir);
  if (!trv::headless::createDataFolders(dataDir, error)) return fail(kExitStartFailed, error);
  std::error_code ec;
  const fs::path shown = options->dataDir.empty() ? fs::current_path(ec) : fs::absolute(dataDir, ec);
  say("data folder %s", shown.string().c_str());
  // One line that tells a newcomer where everything is and how to stop it.
  // systemd sets INVOCATION_ID for the processes of a unit.
  const bool underSystemd = std::getenv("INVOCATION_ID") != nullptr;
  say("trevalo-station runs: settings %s, data %s, journal %s; stop it with %s", settingsFile.c_str(),
      shown.string().c_str(),
      underSystemd ? "'journalctl --user -u trevalo-station'" : "this terminal (standard output)",
      underSystemd ? "'systemctl --user stop trevalo-station'" : "Ctrl+C (or SIGTERM)");

  std::string blockProblem;
  trv::platform::SharedGalMapping block = trv::platform::SharedGalMapping::open(options->blockName, &blockProblem);
  if (!block) {
    say("cannot open the shared block %s: %s; running without it, so the viewer (merisca) stays empty",
        options->blockName.c_str(), blockProblem.c_str());
  }

  trv::platform::AlsaSoundPlayer alsa;
  const bool sound = alsa.deviceAvailable();
  say(sound ? "alerts through the default sound device" : "no sound device: the alerts are silent");

  trv::SystemClock systemClock;
  std::optional<StartedClock> startedClock;
  if (options->startTime) startedClock.emplace(*options->startTime);
  trv::Clock& wallClock = startedClock ? static_cast<trv::Clock&>(*startedClock) : systemClock;
  std::optional<trv::SteppingClock> frameClock;
  if (options->frameClock) frameClock.emplace(*options->frameClock);
  trv::Clock& recordingClock = frameClock ? static_cast<trv::Clock&>(*frameClock) : wallClock;

  // The network parts' one Asio loop; the [Network] section: archive and
  // SeedLink feed on unless the settings turn them off.
  trv::net::IoLoop loop;
  trv::headless::StationFeedOptions network;
  network.settings = trv::headless::loadNetworkSettings(*trv::OpenMonitorSettingsStore(), true, dataDir);
  network.dataDir = dataDir;
  network.say = [](const std::string& line) { say("%s", line.c_str()); };
  loop.start();
  StationService service(*options, wallClock, recordingClock, frameClock ? &*frameClock : nullptr, dataDir, block,
                         sound ? &alsa : nullptr, loaded.settings, loop, std::move(network));
  // The station's web page, on the network parts' Asio loop; on unless
  // [Web] enabled=0. A port that is taken is said, and the station runs on.
  std::optional<trv::net::web::WebServer> web;
  if (const auto webSettings = trv::net::web::loadWebSettings(*trv::OpenMonitorSettingsStore(), true);
      webSettings.enabled) {
    if (!webSettings.token.empty() && trv::net::web::readableByOthers(settingsFile)) {
      say("the web page's token is in %s, which others may read: chmod 600 it", settingsFile.c_str());
    }
    web.emplace(loop, webSettings, service.webSources(dataDir));
    if (web->start(error)) {
      say("web page at http://%s:%u/", webSettings.address.c_str(), static_cast<unsigned>(web->port()));
    } else {
      say("web page not served: %s", error.c_str());
      web.reset();
    }
  }
  const int status = service.run();
  if (web) web->stop();
  loop.stop();
  return status;
}
