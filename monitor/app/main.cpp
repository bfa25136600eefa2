// Trevalo, the monitor of the station.
#include "common/program_failure.h"
#include "monitor/app/trevalo_app.h"
#include "platform/limit_failure.h"
#include "station_version.h"

namespace {

constexpr const char* kHelp =
    "Usage: trevalo [--help] [--version]\n"
    "Trevalo, the monitor of the desktop seismometer station: reads the sensor board\n"
    "on a serial port, shows the JMA or Mercalli intensity, the peak accelerations\n"
    "and the weather, records accelerograms and plays the alerts. Its settings are\n"
    "in ~/.config/Halvenor/Trevalo.ini; it works in its working directory (Sounds/,\n"
    "Images/, the manual, Accelerogram/, Observation/), which trevalo-launch makes\n"
    "in ~/.local/share/Halvenor/Trevalo. F1 opens the manual, F8 the language\n"
    "dialog, F9 the settings.\n"
    "  --help     show this help\n"
    "  --version  show the version\n"
    "Exit status: 0 closed (or another copy runs already), 1 could not go on\n"
    "within the process's limits (memory, open files, threads: said in one line\n"
    "on standard error).\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before Qt starts, so that they work without a display.
  if (trv::versionRequested(argc, argv)) return trv::printVersion("trevalo");
  if (trv::optionGiven(argc, argv, "--help")) return trv::printText(kHelp);
  trv::platform::sayLimitFailures("trevalo", 1);
  return trv::runOrSayWhy("trevalo", 1, [&] { return trv::monitor::CTrevaloApp::run(argc, argv); });
}
