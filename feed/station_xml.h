// The station's metadata as an FDSN StationXML 1.2 document: network,
// station, coordinates, and per channel the orientation, the sample rate and
// the overall sensitivity that turns counts back into physical units.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "feed/network_settings.h"

namespace trv::feed {

struct ChannelDescription {
  std::string code;            // "HNZ"
  double azimuthDegrees;       // clockwise from north
  double dipDegrees;           // down from horizontal; -90 points up
  double sampleRateHz;
  double sensitivity;          // counts per input unit
  std::string inputUnits;      // "M/S**2"
  std::string inputDescription;
};

// The six channels of a station: HNE/HNN/HNZ at 100 samples a second
// (10^6 counts per m/s², flat from DC to 40 Hz) and LKO/LIO/LDO at one.
std::vector<ChannelDescription> stationChannels();

// The document; `createdUtc` is "YYYY-MM-DDThh:mm:ssZ" (the replay passes its
// clock so that every run writes the same bytes). Network, station and
// channels start on settings.startDate (or the day of `createdUtc` when it
// is empty), which is also the station's CreationDate, so that the document
// says the same of the station at every start.
std::string stationXml(const NetworkSettings& settings, const std::string& createdUtc);

// "NET.STA.xml", written in the archive's root folder.
std::string stationXmlFileName(const NetworkSettings& settings);

// Writes the document (temporary file, then rename). False with a reason.
bool writeStationXml(const std::filesystem::path& folder, const NetworkSettings& settings,
                     const std::string& createdUtc, std::string& error);

// Text for an XML attribute or element: & < > " ' escaped, control
// characters (not allowed in XML 1.0) left out.
std::string xmlEscaped(const std::string& text);

// "YYYY-MM-DDThh:mm:ssZ" of a UTC time in microseconds.
std::string isoUtc(std::int64_t micros);

}  // namespace trv::feed
