#include "network/fdsn/fdsn_station.h"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

#include "feed/station_xml.h"

namespace trv::net::fdsn {
namespace {

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// "YYYY-MM-DDThh:mm:ss" as the text table writes times.
std::string textTime(std::int64_t micros) { return feed::isoUtc(micros).substr(0, 19); }

// The epoch's first instant: its start date, or (no date settled yet, the
// replay) the day of `createdMicros`.
std::int64_t epochStart(const feed::NetworkSettings& s, std::int64_t createdMicros) {
  if (feed::isIsoDate(s.startDate)) {
    if (const auto t = parseFdsnTime(s.startDate)) return *t;
  }
  const std::int64_t day = 86400LL * 1000000;
  return createdMicros - ((createdMicros % day) + day) % day;
}

// Whether an epoch [start, open end) passes the time constraints of the query.
bool epochPasses(const FdsnQuery& q, const Selection& sel, std::int64_t start) {
  if (!sel.overlaps(start, kNoEnd - 1)) return false;
  if (q.startBefore && !(start < *q.startBefore)) return false;
  if (q.startAfter && !(start > *q.startAfter)) return false;
  if (q.endBefore) return false;  // open epochs end after any time
  (void)q.endAfter;               // an open epoch ends after every time
  return true;
}

bool placePasses(const FdsnQuery& q, double lat, double lon) {
  if (q.minLatitude && lat < *q.minLatitude) return false;
  if (q.maxLatitude && lat > *q.maxLatitude) return false;
  if (q.minLongitude && q.maxLongitude && *q.minLongitude > *q.maxLongitude) {
    // A box across the antimeridian.
    if (lon < *q.minLongitude && lon > *q.maxLongitude) return false;
  } else {
    if (q.minLongitude && lon < *q.minLongitude) return false;
    if (q.maxLongitude && lon > *q.maxLongitude) return false;
  }
  if (q.latitude && q.longitude) {
    const double d = distanceDegrees(*q.latitude, *q.longitude, lat, lon);
    if (q.minRadiusDegrees && d < *q.minRadiusDegrees) return false;
    if (q.maxRadiusDegrees && d > *q.maxRadiusDegrees) return false;
  }
  return true;
}

}  // namespace

double distanceDegrees(double lat1, double lon1, double lat2, double lon2) {
  constexpr double rad = M_PI / 180.0;
  const double a = std::sin((lat2 - lat1) * rad / 2), b = std::sin((lon2 - lon1) * rad / 2);
  const double h = a * a + std::cos(lat1 * rad) * std::cos(lat2 * rad) * b * b;
  return 2.0 * std::asin(std::min(1.0, std::sqrt(h))) / rad;
}

std::optional<std::string> stationDocument(const feed::NetworkSettings& s, const FdsnQuery& q,
                                           std::int64_t createdMicros) {
  const std::int64_t start = epochStart(s, createdMicros);
  if (!placePasses(q, s.latitudeDegrees, s.longitudeDegrees)) return std::nullopt;
  // The channels that one selection asks for (at the network and station
  // levels, a selection with channel codes still asks for a station that has
  // such a channel).
  std::vector<feed::ChannelDescription> channels;
  for (const feed::ChannelDescription& c : feed::stationChannels()) {
    for (const Selection& sel : q.selections) {
      if (sel.matchesCodes(s.network, s.station, s.location, c.code) && epochPasses(q, sel, start)) {
        channels.push_back(c);
        break;
      }
    }
  }
  if (channels.empty()) return std::nullopt;

  const std::string startText = feed::isoUtc(start);
  const std::string lat = number(s.latitudeDegrees), lon = number(s.longitudeDegrees),
                    elev = number(s.elevationMetres);
  std::ostringstream x;
  if (q.format == "text") {
    switch (q.level) {
      case Level::network:
        x << "#Network|Description|StartTime|EndTime|TotalStations\n"
          << s.network << "|" << s.siteName << "|" << textTime(start) << "||1\n";
        break;
      case Level::station:
        x << "#Network|Station|Latitude|Longitude|Elevation|SiteName|StartTime|EndTime\n"
          << s.network << "|" << s.station << "|" << lat << "|" << lon << "|" << elev << "|" << s.siteName << "|"
          << textTime(start) << "|\n";
        break;
      default:
        x << "#Network|Station|Location|Channel|Latitude|Longitude|Elevation|Depth|Azimuth|Dip|SensorDescription|"
             "Scale|ScaleFreq|ScaleUnits|SampleRate|StartTime|EndTime\n";
        for (const auto& c : channels) {
          x << s.network << "|" << s.station << "|" << s.location << "|" << c.code << "|" << lat << "|" << lon
            << "|" << elev << "|0|" << number(c.azimuthDegrees) << "|" << number(c.dipDegrees) << "|"
            << c.inputDescription << "|" << number(c.sensitivity) << "|" << (c.sampleRateHz > 1.0 ? "1" : "0")
            << "|" << c.inputUnits << "|" << number(c.sampleRateHz) << "|" << textTime(start) << "|\n";
        }
    }
    return x.str();
  }

  x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    << "<FDSNStationXML xmlns=\"http://www.fdsn.org/xml/station/1\" schemaVersion=\"1.2\">\n"
    << "  <Source>" << feed::xmlEscaped(s.network) << "</Source>\n"
    << "  <Sender>trevalo-station</Sender>\n"
    << "  <Module>trevalo-station fdsnws</Module>\n"
    << "  <Created>" << feed::isoUtc(createdMicros) << "</Created>\n"
    << "  <Network code=\"" << feed::xmlEscaped(s.network) << "\" startDate=\"" << startText << "\">\n"
    << "    <Description>" << feed::xmlEscaped(s.siteName) << "</Description>\n";
  if (q.level == Level::network) {
    x << "    <TotalNumberStations>1</TotalNumberStations>\n    <SelectedNumberStations>1</SelectedNumberStations>\n";
  } else {
    x << "    <Station code=\"" << feed::xmlEscaped(s.station) << "\" startDate=\"" << startText << "\">\n"
      << "      <Latitude>" << lat << "</Latitude>\n"
      << "      <Longitude>" << lon << "</Longitude>\n"
      << "      <Elevation>" << elev << "</Elevation>\n"
      << "      <Site>\n        <Name>" << feed::xmlEscaped(s.siteName) << "</Name>\n      </Site>\n"
      << "      <CreationDate>" << startText << "</CreationDate>\n"
      << "      <TotalNumberChannels>" << feed::stationChannels().size() << "</TotalNumberChannels>\n"
      << "      <SelectedNumberChannels>" << channels.size() << "</SelectedNumberChannels>\n";
    if (q.level == Level::channel || q.level == Level::response) {
      for (const auto& c : channels) {
        x << "      <Channel code=\"" << c.code << "\" locationCode=\"" << feed::xmlEscaped(s.location)
          << "\" startDate=\"" << startText << "\">\n"
          << "        <Latitude>" << lat << "</Latitude>\n"
          << "        <Longitude>" << lon << "</Longitude>\n"
          << "        <Elevation>" << elev << "</Elevation>\n"
          << "        <Depth>0</Depth>\n"
          << "        <Azimuth>" << number(c.azimuthDegrees) << "</Azimuth>\n"
          << "        <Dip>" << number(c.dipDegrees) << "</Dip>\n"
          << "        <SampleRate>" << number(c.sampleRateHz) << "</SampleRate>\n";
        if (q.level == Level::response) {
          x << "        <Response>\n"
            << "          <InstrumentSensitivity>\n"
            << "            <Value>" << number(c.sensitivity) << "</Value>\n"
            << "            <Frequency>" << (c.sampleRateHz > 1.0 ? "1" : "0") << "</Frequency>\n"
            << "            <InputUnits>\n              <Name>" << c.inputUnits << "</Name>\n"
            << "              <Description>" << c.inputDescription << "</Description>\n            </InputUnits>\n"
            << "            <OutputUnits>\n              <Name>COUNTS</Name>\n            </OutputUnits>\n"
            << "          </InstrumentSensitivity>\n"
            << "        </Response>\n";
        }
        x << "      </Channel>\n";
      }
    }
    x << "    </Station>\n";
  }
  x << "  </Network>\n</FDSNStationXML>\n";
  return x.str();
}

}  // namespace trv::net::fdsn
