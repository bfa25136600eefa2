// The earthquakes of the bundled JMA records as an FDSN event service
// would list them, read from the records' own first header line:
//   SITE CODE= <code><name>,<lat>,<lon>,<depth km>,<magnitude>,<origin>,...
// where <origin> is the JST origin time as days since 1899-12-30.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace trv::testing {

struct RecordEvent {
  std::string id;
  std::int64_t originMicros = 0;  // UTC
  double latitude = 0, longitude = 0, depthKm = 0, magnitude = 0;
  double stationLatitude = 0, stationLongitude = 0;  // the record's LAT./LON. lines (0: not given)
};

inline RecordEvent recordEvent(const std::string& path, const std::string& id) {
  std::ifstream in(path, std::ios::binary);
  std::string first, lat, lon;
  std::getline(in, first);
  std::getline(in, lat);
  std::getline(in, lon);
  std::vector<std::string> f;
  std::stringstream s(first);
  for (std::string part; std::getline(s, part, ',');) f.push_back(part);
  RecordEvent e;
  e.id = id;
  if (f.size() < 6) return e;
  e.latitude = std::stod(f[1]);
  e.longitude = std::stod(f[2]);
  e.depthKm = std::stod(f[3]);
  e.magnitude = std::stod(f[4]);
  const double days = std::stod(f[5]);
  // 1899-12-30 is 25569 days before 1970-01-01; JST is UTC+9.
  e.originMicros = std::llround((days - 25569.0) * 86400.0e6) - std::int64_t{9} * 3600 * 1'000'000;
  e.stationLatitude = std::stod(lat.substr(lat.find('=') + 1));
  e.stationLongitude = std::stod(lon.substr(lon.find('=') + 1));
  return e;
}

// "2016-04-14T12:26:34.400"
inline std::string fdsnTime(std::int64_t micros) {
  const std::time_t t = static_cast<std::time_t>(micros / 1'000'000);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(micros % 1'000'000 / 1000));
  return text;
}

inline std::string fdsnLine(const RecordEvent& e, const std::string& place) {
  char text[256];
  std::snprintf(text, sizeof text, "%s|%s|%.4f|%.4f|%.1f|JMA|JMA|JMA|%s|Mj|%.1f|JMA|%s\n", e.id.c_str(),
                fdsnTime(e.originMicros).c_str(), e.latitude, e.longitude, e.depthKm, e.id.c_str(), e.magnitude,
                place.c_str());
  return text;
}

inline const char* kFdsnHeader =
    "#EventID|Time|Latitude|Longitude|Depth/km|Author|Catalog|Contributor|ContributorID|MagType|Magnitude|"
    "MagAuthor|EventLocationName\n";

}  // namespace trv::testing
