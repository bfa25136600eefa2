// The station's metadata for the FDSN station service: the network, the
// station and its channels (feed/station_xml.h describes them), as
// StationXML 1.2 or the service's text table, at the level asked for and
// only where the request's codes, times and area match.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "feed/network_settings.h"
#include "network/fdsn/fdsn_query.h"

namespace trv::net::fdsn {

// The document for `query`; nullopt when nothing matches (no data).
// `createdMicros`: now, for the document's Created.
std::optional<std::string> stationDocument(const feed::NetworkSettings& settings, const FdsnQuery& query,
                                           std::int64_t createdMicros);

// Great-circle distance in degrees.
double distanceDegrees(double lat1, double lon1, double lat2, double lon2);

}  // namespace trv::net::fdsn
