// Merisca, the graph viewer of the station.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/program_failure.h"
#include "common/settings_file.h"
#include "platform/limit_failure.h"
#include "station_version.h"
#include "viewer/app/merisca_app.h"

namespace {

constexpr const char* kHelp =
    "Usage: merisca [--help] [--version]\n"
    "Merisca, the graph viewer of the desktop seismometer station: draws the live\n"
    "intensity and the three-axis acceleration that trevalo or trevalo-station\n"
    "publish in the shared memory block TRV_GAL_READ_MEM_110 on this machine. Its\n"
    "settings are in ~/.config/Halvenor/Merisca.ini.\n"
    "  --help     show this help\n"
    "  --version  show the version\n"
    "Exit status: 0 closed (or another copy runs already), 1 could not go on\n"
    "within the process's limits (memory, open files, threads: said in one line\n"
    "on standard error).\n";

// A settings file too large to be one is neither read nor written over at
// exit (viewer_profile.cpp); say so once, as the monitor does for its own.
void sayRefusedSettingsFile() {
  const std::filesystem::path file = trv::userSettingsFile("Halvenor", "Merisca");
  if (!trv::isOversizedSettingsFile(file)) return;
  std::error_code ec;
  std::fprintf(stderr,
               "merisca: settings: %s is larger than %ju KiB (%ju bytes): it is not read, and never written over; "
               "using the defaults\n",
               file.c_str(), static_cast<std::uintmax_t>(trv::kMaxSettingsFileBytes / 1024),
               static_cast<std::uintmax_t>(std::filesystem::file_size(file, ec)));
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before Qt starts, so that they work without a display.
  if (trv::versionRequested(argc, argv)) return trv::printVersion("merisca", TRV_VIEWER_VERSION);
  if (trv::optionGiven(argc, argv, "--help")) return trv::printText(kHelp);
  trv::platform::sayLimitFailures("merisca", 1);
  sayRefusedSettingsFile();
  return trv::runOrSayWhy("merisca", 1, [&] { return trv::viewer::CMeriscaApp::run(argc, argv); });
}
