// The [Network] section of the settings file (the monitor's INI file, read
// through QSettings). Keys, all optional:
//   Archive=1|0            the miniSEED archive        (program's default)
//   SeedLink=1|0           the live SeedLink feed      (program's default)
//   Network=XX  Station=TRV01  Location=00  SiteName=...
//   Latitude=35.68  Longitude=139.77  Elevation=40     (degrees, metres)
//   ArchiveFolder=...      default Archive/ under the data folder
//   RetentionDays=30       0 keeps every day file
//   SeedLinkPort=18000  SeedLinkAddress=127.0.0.1  SeedLinkMaxClients=100
//   StartDate=2024-03-01   first UTC day of the station's current epoch
//   StartDateFor=...       the codes and coordinates it belongs to (written
//                          with it; see settleNetworkStartDate)
// A value that does not parse, or lies outside its range, keeps its default
// and adds a line to `problems` that names the key and the value used.
#pragma once

#include <QSettings>
#include <cstdint>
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

// Settles the station's start date (the StationXML startDate) in the file,
// so that it stays from one start to the next: when StartDate is empty it
// becomes the UTC day of `nowMicros`, the day the station first ran; when
// StartDateFor names other codes or coordinates than `settings` (the station
// moved or was renamed) a new epoch begins that day; a StartDate that is no
// date is replaced the same way. StartDateFor is written beside it. Sets
// settings.startDate and returns a line to say (a new epoch, a replaced
// value, a file that cannot be written), or "" when there is nothing to say.
std::string settleNetworkStartDate(QSettings& store, feed::NetworkSettings& settings, std::int64_t nowMicros);

}  // namespace trv
