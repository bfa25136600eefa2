// Trevalo, the monitor of the station.
#include "monitor/app/trevalo_app.h"

int main(int argc, char** argv) { return trv::monitor::CTrevaloApp::run(argc, argv); }
