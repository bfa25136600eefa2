#include "feed/station_xml.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "feed/mseed_packer.h"

namespace trv::feed {

namespace {
std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}
}  // namespace

std::string xmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
    }
  }
  return out;
}

std::vector<ChannelDescription> stationChannels() {
  // 1 count = 1e-4 gal = 1e-6 m/s^2.
  return {
      {"HNE", 90.0, 0.0, 100.0, 1e6, "M/S**2", "Acceleration, east-west"},
      {"HNN", 0.0, 0.0, 100.0, 1e6, "M/S**2", "Acceleration, north-south"},
      {"HNZ", 0.0, -90.0, 100.0, 1e6, "M/S**2", "Acceleration, up"},
      {"LKO", 0.0, 0.0, 1.0, 100.0, "DEGC", "Temperature, 0.01 degC per count"},
      {"LIO", 0.0, 0.0, 1.0, 100.0, "PERCENT", "Relative humidity, 0.01 % per count"},
      {"LDO", 0.0, 0.0, 1.0, 1.0, "PA", "Station pressure, 0.01 hPa per count"},
  };
}

std::string isoUtc(std::int64_t micros) {
  using namespace std::chrono;
  const sys_seconds t{seconds{micros >= 0 ? micros / 1000000 : (micros - 999999) / 1000000}};
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

std::string stationXmlFileName(const NetworkSettings& s) { return s.network + "." + s.station + ".xml"; }

std::string stationXml(const NetworkSettings& s, const std::string& createdUtc) {
  std::ostringstream x;
  const std::string lat = number(s.latitudeDegrees), lon = number(s.longitudeDegrees),
                    elev = number(s.elevationMetres);
  // Midnight UTC of the epoch's first day.
  const std::string start = (isIsoDate(s.startDate) ? s.startDate : createdUtc.substr(0, 10)) + "T00:00:00Z";
  x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    << "<FDSNStationXML xmlns=\"http://www.fdsn.org/xml/station/1\" schemaVersion=\"1.2\">\n"
    << "  <Source>" << xmlEscaped(s.network) << "</Source>\n"
    << "  <Sender>trevalo-station</Sender>\n"
    << "  <Module>trevalo-station</Module>\n"
    << "  <Created>" << createdUtc << "</Created>\n"
    << "  <Network code=\"" << xmlEscaped(s.network) << "\" startDate=\"" << start << "\">\n"
    << "    <Station code=\"" << xmlEscaped(s.station) << "\" startDate=\"" << start << "\">\n"
    << "      <Latitude>" << lat << "</Latitude>\n"
    << "      <Longitude>" << lon << "</Longitude>\n"
    << "      <Elevation>" << elev << "</Elevation>\n"
    << "      <Site>\n        <Name>" << xmlEscaped(s.siteName) << "</Name>\n      </Site>\n"
    << "      <CreationDate>" << start << "</CreationDate>\n";
  for (const ChannelDescription& c : stationChannels()) {
    x << "      <Channel code=\"" << c.code << "\" locationCode=\"" << xmlEscaped(s.location) << "\" startDate=\""
      << start << "\">\n"
      << "        <Latitude>" << lat << "</Latitude>\n"
      << "        <Longitude>" << lon << "</Longitude>\n"
      << "        <Elevation>" << elev << "</Elevation>\n"
      << "        <Depth>0</Depth>\n"
      << "        <Azimuth>" << number(c.azimuthDegrees) << "</Azimuth>\n"
      << "        <Dip>" << number(c.dipDegrees) << "</Dip>\n"
      << "        <SampleRate>" << number(c.sampleRateHz) << "</SampleRate>\n"
      << "        <Response>\n"
      << "          <InstrumentSensitivity>\n"
      << "            <Value>" << number(c.sensitivity) << "</Value>\n"
      << "            <Frequency>" << (c.sampleRateHz > 1.0 ? "1" : "0") << "</Frequency>\n"
      << "            <InputUnits>\n              <Name>" << c.inputUnits << "</Name>\n"
      << "              <Description>" << c.inputDescription << "</Description>\n            </InputUnits>\n"
      << "            <OutputUnits>\n              <Name>COUNTS</Name>\n            </OutputUnits>\n";
    if (c.sampleRateHz > 1.0)
      x << "            <FrequencyStart>0</FrequencyStart>\n"
        << "            <FrequencyEnd>40</FrequencyEnd>\n"
        << "            <FrequencyDBVariation>0</FrequencyDBVariation>\n";
    x << "          </InstrumentSensitivity>\n"
      << "        </Response>\n"
      << "      </Channel>\n";
  }
  x << "    </Station>\n  </Network>\n</FDSNStationXML>\n";
  return x.str();
}

bool writeStationXml(const std::filesystem::path& folder, const NetworkSettings& s, const std::string& createdUtc,
                     std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::filesystem::path target = folder / stationXmlFileName(s);
  std::filesystem::path temporary = target;
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << stationXml(s, createdUtc);
    if (!out.flush()) {
      error = temporary.string() + ": cannot be written";
      return false;
    }
  }
  std::filesystem::rename(temporary, target, ec);
  if (ec) {
    error = target.string() + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace trv::feed
