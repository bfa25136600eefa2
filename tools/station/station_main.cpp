// trevalo-station: the monitor's engine without a window, for a sensor board
// in a cupboard. Reads the monitor's settings file, holds the monitor's
// instance lock, receives the board on the configured port, records
// accelerograms, writes the observation log on its own per-minute clock,
// counts the receive rate, plays the alerts (when a sound device is there)
// and publishes the shared block for merisca. One status line a minute, one
// line per recording started and closed, per failed write and per port
// event, on standard output (the journal under systemd).
//
// This file holds the command line, the start-up (instance lock, settings,
// data folder, shared block, sound, clocks) and its lines; the run itself
// is StationService (station_service.h) over the station's assembly.
//
// Exit status: 0 stopped by a signal with every file whole and every write
// done; 1 could not start (instance lock, data folders) or could not go on
// within the process's limits (memory, open files, threads); 2 bad command line;
// 3 stopped, but something could not be written: accelerogram rows
// dropped or refused, a recording whose file could not be created, an
// observation line lost, an event report not made (each said on the way
// and in the last status line).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/clock.h"
#include "common/program_failure.h"
#include "assembly/station_steps.h"
#include "platform/alsa_sound_player.h"
#include "platform/instance_lock.h"
#include "platform/limit_failure.h"
#include "platform/service_signals.h"
#include "platform/shared_memory.h"
#include "platform/system_clock.h"
#include "settings/settings_store.h"
#include "station_version.h"
#include "tools/station/station_options.h"
#include "tools/station/station_service.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using trv::kExitStartFailed;
using trv::kExitUsage;
using trv::say;
using trv::platform::ServiceSignals;

constexpr const char* kProgram = "trevalo-station";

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

int runStation(int argc, char** argv) {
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
  const fs::path dataDir = options->dataDir.empty() ? fs::path(".") : fs::path(options->dataDir);
  const trv::StationSettings loaded = trv::loadServiceSettings(dataDir);
  if (loaded.problem.empty()) {
    say("settings from %s", settingsFile.c_str());
  } else {
    say("settings: %s %s; using the defaults", settingsFile.c_str(), loaded.problem.c_str());
  }
  if (!loaded.networkNote.empty()) say("%s", loaded.networkNote.c_str());

  if (!trv::assembly::createDataFolders(dataDir, error)) return fail(kExitStartFailed, error);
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

  if (loaded.web.enabled && !loaded.web.token.empty() && trv::net::web::readableByOthers(settingsFile)) {
    say("the web page's token is in %s, which others may read: chmod 600 it", settingsFile.c_str());
  }
  trv::StationService service(*options, wallClock, recordingClock, frameClock ? &*frameClock : nullptr, dataDir,
                              block, sound ? &alsa : nullptr, loaded);
  return service.run();
}

}  // namespace

int main(int argc, char** argv) {
  if (trv::versionRequested(argc, argv)) return trv::printVersion("trevalo-station");
  trv::platform::sayLimitFailures(kProgram, kExitStartFailed);
  return trv::runOrSayWhy(kProgram, kExitStartFailed, [&] { return runStation(argc, argv); });
}
