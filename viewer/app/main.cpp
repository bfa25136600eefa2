// Merisca, the graph viewer of the station.
#include "viewer/app/merisca_app.h"

int main(int argc, char** argv) { return trv::viewer::CMeriscaApp::run(argc, argv); }
