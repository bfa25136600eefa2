// The [Network] section of the settings file (the monitor's INI file, read
// through QSettings). Keys, all optional:
//   Archive=1|0            the miniSEED archive        (program's default)
//   SeedLink=1|0           the live SeedLink feed      (program's default)
//   Network=XX  Station=TRV01  Location=00  SiteName=...
//   Latitude=35.68  Longitude=139.77  Elevation=40     (degrees, metres)
//   ArchiveFolder=...      default Archive/ under the data folder
//   RetentionDays=30       0 keeps every day file
//   SeedLinkPort=18000  SeedLinkAddress=127.0.0.1  SeedLinkMaxClients=100
// A value that does not parse, or lies outside its range, keeps its default
// and adds a line to `problems` that names the key and the value used.
#pragma once

#include <QSettings>
#include <filesystem>
#include <string>
#include <vector>

#include "feed/network_settings.h"

namespace trv {

// `switchesOn`: the default of Archive and SeedLink (on in the service, off
// in the monitor). The archive folder comes back absolute: a relative one is
// taken under `dataDir`.
feed::NetworkSettings loadNetworkSettings(const QSettings& store, bool switchesOn,
                                          const std::filesystem::path& dataDir,
                                          std::vector<std::string>& problems);

}  // namespace trv
