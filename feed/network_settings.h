// The [Network] section of the settings file: who this station is in a
// seismic network, where its miniSEED archive goes and where its live
// SeedLink feed listens. One plain struct with its defaults; the programs
// choose the switches (on in the service, off in the monitor).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace trv::feed {

struct NetworkSettings {
  bool archiveEnabled = false;
  bool seedLinkEnabled = false;
  // FDSN codes. "XX" is the network code for temporary unregistered data.
  std::string network = "XX";
  std::string station = "TRV01";
  std::string location = "00";
  std::string siteName = "Desktop seismometer station";
  double latitudeDegrees = 0.0;
  double longitudeDegrees = 0.0;
  double elevationMetres = 0.0;
  // The first UTC day ("YYYY-MM-DD") of the station's current epoch: the
  // startDate of its network, station and channels in the StationXML.
  // Settled once in the settings file (see settleNetworkStartDate); empty
  // (the replay): the day of the document.
  std::string startDate;
  // Empty: Archive/ under the data root.
  std::filesystem::path archiveDir;
  // How long a frame takes from the board's start of sending to its
  // arrival when nothing holds it up: 42 bytes of 10 bits at 115200 baud
  // (3.65 ms), plus whatever a USB serial adapter adds at least. Taken off
  // every arrival time before the line is fitted.
  double lineDelayMilliseconds = 3.65;
  int retentionDays = 30;  // day files older than this are removed; 0 keeps all
  std::string seedLinkAddress = "127.0.0.1";
  std::uint16_t seedLinkPort = 18000;
  int seedLinkMaxClients = 100;
};

// Codes become parts of file names and record headers: network 1..2,
// station 1..5, location 0..2 characters of A-Z and 0-9. False with a
// one-line reason otherwise.
bool validateCodes(const NetworkSettings& settings, std::string& error);

// True for a real calendar day written "YYYY-MM-DD".
bool isIsoDate(const std::string& text);

// What makes an epoch: the codes and the coordinates, as one line
// ("XX.TRV01.00 35.681200 139.767100 40.00"). A start date belongs to the
// line it was settled for; another line is a new epoch.
std::string epochKey(const NetworkSettings& settings);

}  // namespace trv::feed
