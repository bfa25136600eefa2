#include "tools/station/station_service.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "acquisition/observation_log.h"
#include "assembly/station_steps.h"
#include "platform/service_signals.h"
#include "settings/settings_store.h"
#include "settings/station_settings_store.h"

namespace trv {

namespace fs = std::filesystem;
using platform::ServiceSignals;

namespace {

constexpr const char* kProgram = "trevalo-station";
constexpr int kEnglish = 1;  // the station's language number of English
// Waits between two attempts to open the port, in seconds: a board that is
// being plugged in comes back within the first few, a missing one is asked
// for twice a minute at most.
constexpr std::array<int, 6> kReopenBackoff{1, 2, 4, 8, 15, 30};
// A wake-up this long after each whole second of the wall clock: the minute
// clock sees every second, and second 0 of each minute in particular.
constexpr int kWakeAfterSecondMs = 5;

void sayString(const std::string& line) { say("%s", line.c_str()); }

}  // namespace

void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fputc('\n', stdout);
}

StationSettings loadServiceSettings(const fs::path& dataDir) {
  // The window's place does not matter here.
  return LoadStationSettings(SettingsDefaults{.networkPartsOn = true, .dataDir = dataDir});
}

StationService::RecorderLosses StationService::RecorderLosses::of(const WaveRecorder& recorder) {
  return {recorder.droppedRows(), recorder.failedRows(), recorder.unopenedRecordings(), recorder.writeFailures()};
}

StationService::StationService(const StationOptions& options, Clock& wallClock, Clock& recordingClock,
                               SteppingClock* frameClock, const fs::path& dataDir, platform::SharedGalMapping& block,
                               SoundPlayer* player, const StationSettings& settings)
    : options_(options),
      wallClock_(wallClock),
      frameClock_(frameClock),
      dataDir_(dataDir),
      block_(block),
      settings_(settings.monitor),
      siSel_(settings.monitor.siSel),
      radioNumber_(settings.monitor.radioNumber),
      comNumber_(options.comNumber.value_or(settings.monitor.portNumber + 1)),
      // In English, the journal's language, with the reason of the step that
      // failed ("No such file or directory", "Too many open files").
      ui_(kProgram, comNumber_, kEnglish, [this] { return std::string(std::strerror(port_.lastError())); }),
      // Event reports: a full queue drops that report (and says so); live
      // reception never waits for it. Their lines, the recorder's close
      // hook's and the web page's go through the watch, so that the main
      // thread says them in order with the recording lines.
      assembly_(settings,
                assembly::FrontEnd{.engineSettings = &settings_,
                                   .dataDir = dataDir,
                                   .soundsBase = ".",
                                   .block = block.data(),
                                   .player = player,
                                   .clock = &recordingClock,
                                   .say = sayString,
                                   .sayInOrder = [this](const std::string& line) { watch_.post(line); }},
                assembly::RunOptions{.reports = assembly::reportOptionsOf(settings.monitor, false),
                                     .makeMissingReports = true}),
      recorder_(assembly_.station().recorder()),
      reception_(assembly_.receiveOn(port_, ui_, [this] {
        auto hooks = assembly::receiveThreadHooks(
            [this](platform::ThreadPriority p) { priority_.store(static_cast<int>(p) + 1); });
        // The start command's one-second settling wait: the minute clock
        // goes on ticking meanwhile, so a reopen never costs an
        // observation line.
        hooks.sleep = [this](std::chrono::milliseconds d) {
          clockTick();
          std::this_thread::sleep_for(d);
        };
        return hooks;
      }())) {
  assembly_.station().addFrameObserver([this](const Station&) { onFrame(); });
}

int StationService::run() {
  previousSecond_ = wallClock_.now().second;  // a start within second 0 writes no line for that minute
  std::string networkError;
  if (!assembly_.start(networkError)) say("no archive and no SeedLink feed: %s", networkError.c_str());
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
  stopReceiving();
  // The station's parts in their order (assembly/station_assembly.cpp):
  // the last rows and records on disk, the report of the recording just
  // closed, "offline".
  const assembly::StopResult lost = assembly_.stop(assembly::StopPlan{});
  if (!lost.network.empty()) say("%s", lost.network.c_str());
  reportEvents();
  say("%s", formatStatusLine(status()).c_str());
  if (!lost.recordings.empty()) say("%s", lost.recordings.c_str());
  if (writesFailed() || !lost.network.empty()) {
    say("stopped; every file is closed, but some writes failed (see above)");
    return kExitWritesFailed;
  }
  say("stopped; every file is closed");
  return 0;
}

// On the receive thread, after every good frame's steps.
void StationService::onFrame() {
  framesReceived_.fetch_add(1, std::memory_order_relaxed);
  if (recorder_ != nullptr) watch_.observe(recorder_->isRecording(), recorder_->currentFile());
  if (frameClock_ != nullptr) frameClock_->advance(10);  // the next frame comes 10 ms later
}

void StationService::startReceiving() {
  reception_.StartReception(comNumber_ - 1);  // a failure is said by the reception's message
  if (reception_.state.load() == kRunning) {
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

void StationService::stopReceiving() {
  if (!receiving_) return;
  assembly::stopReception(reception_, [this] { clockTick(); });
  receiving_ = false;
  // The loop has ended and closed the recording: no frame comes any more.
  if (recorder_ != nullptr) watch_.observe(recorder_->isRecording(), recorder_->currentFile());
}

// The board was unplugged (or the simulator ended): the open port never
// delivers again. Close it and open the port afresh after the back-off.
void StationService::lineLost() {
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
// line at the first tick of each minute. The receive-rate counter runs for
// the whole life of the service, whether or not the board is there; its
// snapshot is taken here, by a loop that wakes every second anyway: the
// monitor's 1 ms tick thread alone would cost about 2 % of a core here,
// three times the receive loop itself.
void StationService::clockTick() {
  const auto steadyNow = Steady::now();
  if (steadyNow >= nextSnapshot_) {
    assembly_.rateCounter().TakeSnapshot();
    repairBlock();
    nextSnapshot_ += std::chrono::seconds(1);
    if (nextSnapshot_ <= steadyNow) nextSnapshot_ = steadyNow + std::chrono::seconds(1);  // fell behind
  }
  const LocalTime now = wallClock_.now();
  const auto result = ObservationLog::tick(now, previousSecond_, settings_.obsWrite.load(),
                                                assembly_.station().live().logTexts(), dataDir_);
  const bool newMinute = now.second == 0 && now.second != previousSecond_;
  previousSecond_ = now.second;
  if (lostLine(result)) {
    ++observationLinesLost_;
    say("observation line of %s lost (%llu in all): %s %s", ObservationLog::timeStamp(now).c_str(),
        static_cast<unsigned long long>(observationLinesLost_),
        result == ObservationTick::OpenFailed ? "cannot open" : "cannot write",
        ObservationLog::filePath(dataDir_, now).string().c_str());
  }
  if (newMinute) say("%s", formatStatusLine(status()).c_str());
}

// Once a second: another program may have shrunk the shared block. As its
// publisher the service makes it whole again, so that the viewer gets
// values again, and says so.
void StationService::repairBlock() {
  if (!block_) return;
  const auto result = block_.repair();
  if (result == platform::SharedGalMapping::Repair::Intact) return;
  if (result == platform::SharedGalMapping::Repair::Restored) {
    ++blockRepairs_;
    say("the shared block %s was shrunk by another program; made whole again, publishing goes on (%llu in all)",
        options_.blockName.c_str(), static_cast<unsigned long long>(blockRepairs_));
  } else if (!blockRepairSaidFailed_) {
    say("the shared block %s was shrunk by another program and cannot be made whole: the viewer gets no values",
        options_.blockName.c_str());
  }
  blockRepairSaidFailed_ = result == platform::SharedGalMapping::Repair::Failed;
}

// What the other threads noticed since the last wake-up.
void StationService::reportEvents() {
  const int priority = priority_.exchange(0);
  if (priority != 0) {
    say("receive thread priority: %s",
        platform::describe(static_cast<platform::ThreadPriority>(priority - 1)));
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

bool StationService::writesFailed() const {
  return observationLinesLost_ != 0 || (recorder_ != nullptr && recorder_->lostAnything()) ||
         assembly_.reportsNotMade() != 0;
}

StationStatus StationService::status() {
  StationStatus s;
  s.framesReceived = framesReceived_.load(std::memory_order_relaxed);
  s.checksumFailures = assembly_.station().assembler().badChecksums();
  s.framesLost = assembly_.station().frameLoss().framesLost();
  s.framesPerSecond = assembly_.rateCounter().framesPerSecond.load(std::memory_order_relaxed);
  s.receiving = receiving_;
  s.recording = recorder_ != nullptr && recorder_->isRecording();
  s.siSel = settings_.siSel.load();
  s.intensityClass = assembly_.station().live().intensityClass();
  s.texts = assembly_.station().live().snapshot();
  if (recorder_ != nullptr) {
    const RecorderLosses losses = RecorderLosses::of(*recorder_);
    s.accelerogramRowsDropped = losses.dropped;
    s.accelerogramRowsRefused = losses.refused;
    s.recordingsNotCreated = losses.notCreated;
    s.accelerogramWriteFailures = losses.failedWrites;
  }
  s.observationLinesLost = observationLinesLost_;
  s.eventReportsNotMade = assembly_.reportsNotMade();
  if (const assembly::StationFeed* feed = assembly_.feed()) {
    const assembly::FeedLosses losses = feed->losses();
    s.archiveRecordsLost = losses.archiveRecords;
    s.ringRecordsNotSaved = losses.ringRecordsNotSaved;
    s.samplesNotPacked = losses.samplesNotPacked;
    if (const auto t = feed->timingState()) {
      s.timingKnown = true;
      s.clockSynchronised = t->synchronised;
      s.clockErrorSeconds = t->clockErrorSeconds;
      s.boardRatePpm = t->boardRatePpm;
      s.timingSpreadSeconds = t->residualSpreadSeconds;
    }
  }
  s.sharedBlockRepairs = blockRepairs_;
  return s;
}

std::chrono::milliseconds StationService::untilNextSecond() {
  const int ms = 1000 - wallClock_.now().millisecond + kWakeAfterSecondMs;
  return std::chrono::milliseconds(std::clamp(ms, 1, 1000));
}

// SIGHUP: the settings file again. The thresholds and switches apply at
// once; a new port, intensity window or scale needs a new reception start
// (the monitor never changes them under a running loop either).
// A file that cannot be read (gone, a FIFO, random bytes) changes
// nothing: the running settings stay, and the journal says why.
void StationService::reload() {
  const std::string file = MonitorSettingsFile().string();
  const StationSettings loaded = loadServiceSettings(dataDir_);
  if (!loaded.problem.empty()) {
    say("settings not reloaded: %s %s; the running settings stay", file.c_str(), loaded.problem.c_str());
    return;
  }
  const MonitorSettings& fresh = loaded.monitor;
  const int com = options_.comNumber.value_or(fresh.portNumber + 1);
  const bool restart = com != comNumber_ || fresh.siSel != siSel_ || fresh.radioNumber != radioNumber_;
  say("settings reloaded from %s", file.c_str());
  if (restart && receiving_) {
    say("COM%d: restarting reception for the new settings", comNumber_);
    stopReceiving();
  }
  settings_.assign(fresh);
  if (auto* reports = assembly_.reports()) reports->setOptions(assembly::reportOptionsOf(fresh, false));
  siSel_ = fresh.siSel;
  assembly_.setLanguage(fresh.langNo);  // the page follows the language setting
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

}  // namespace trv
