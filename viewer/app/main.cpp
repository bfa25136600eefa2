// Merisca, the graph viewer of the station.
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
    "  --version  show the version\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before Qt starts, so that they work without a display.
  if (trv::versionRequested(argc, argv)) return trv::printVersion("merisca", TRV_VIEWER_VERSION);
  if (trv::optionGiven(argc, argv, "--help")) return trv::printText(kHelp);
  return trv::viewer::CMeriscaApp::run(argc, argv);
}
