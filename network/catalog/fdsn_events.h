// Earthquake catalogs through the FDSN event web service, format=text:
// the query for the events that could have reached a station, the reading
// of the answer, and the choice of the event that explains a detection.
//
// The answer: one header line "#EventID|Time|Latitude|Longitude|Depth/km|
// Author|Catalog|Contributor|ContributorID|MagType|Magnitude|MagAuthor|
// EventLocationName", then one event a line, fields split at '|', times in
// UTC ("2016-04-14T12:26:34.470" with or without a trailing Z).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "detection/detection.h"

namespace trv::net::catalog {

struct CatalogEvent {
  std::string eventId;
  std::int64_t originMicros = 0;  // UTC
  double latitude = 0.0;
  double longitude = 0.0;
  double depthKm = 0.0;
  std::string magnitudeType;
  double magnitude = 0.0;
  std::string place;
};

struct FdsnAnswer {
  std::vector<CatalogEvent> events;
  std::size_t badLines = 0;  // neither the header, blank nor an event
};

// Reads an answer; lines that are no event are counted, not fatal.
FdsnAnswer readFdsnText(std::string_view body);

// "YYYY-MM-DDThh:mm:ss[.ffffff][Z]" as UTC µs; nullopt when it is none.
std::optional<std::int64_t> isoUtcMicros(std::string_view text);
std::string isoUtcText(std::int64_t micros);  // "YYYY-MM-DDThh:mm:ss"

// How long before a detection an origin can lie and still be felt at the
// station: the S waves' time across the largest felt radius.
std::int64_t longestTravelMicros();

// The query for a detection at a station (coordinates as published):
// origins from longestTravelMicros() before the detection's start up to
// its start, within the largest felt radius (in degrees), format=text.
// `serviceUrl` may hold a query of its own ("...?catalog=X"): the
// parameters are added to it.
std::string eventQueryUrl(const std::string& serviceUrl, const detection::Detection& d, double stationLatitude,
                          double stationLongitude);

// The event whose predicted P or S arrival at the station lies nearest the
// detection's start, within `toleranceSeconds`, among those whose origin
// is before the start and whose epicentre is within the felt radius of
// their magnitude (detection/travel_time.h); nullopt when none.
std::optional<detection::CatalogLabel> explainingEvent(const detection::Detection& d, double stationLatitude,
                                                       double stationLongitude, std::span<const CatalogEvent> events,
                                                       double toleranceSeconds);

}  // namespace trv::net::catalog
