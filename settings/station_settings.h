// The station's settings as the programs hold them: one plain struct per
// section of the settings file. Plain values only (no Qt), so that the
// assembly of the station's parts, which runs without Qt in the replay,
// takes the same struct; settings/station_settings_store.h fills it from
// the file in one place.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "acquisition/monitor_settings.h"
#include "detection/detection_settings.h"
#include "detection/network_settings.h"
#include "feed/network_settings.h"
#include "network/fdsn/fdsn_settings.h"
#include "network/mqtt/messaging_settings.h"
#include "network/web/archive_views.h"
#include "network/web/web_settings.h"

namespace trv {

struct StationSettings {
  // The monitor's own sections ("Language", "WinPos", "Radio", "Port", ...).
  MonitorSettings monitor;
  // Why the file could not be read ("does not exist", ...); empty when it
  // was. The sections then hold their defaults.
  std::string problem;
  // [Network]: the miniSEED archive and the SeedLink feed.
  feed::NetworkSettings network;
  // What settling the station's start date in the file has to say (a new
  // epoch, a value that could not be saved); empty when nothing.
  std::string networkNote;
  // [Mqtt]: the broker, and the push messages' keys of the same section.
  net::MessagingSettings messaging;
  // [Web]: the station's own web page.
  net::web::WebSettings web;
  // [Helicorder]: the day plot the web page shows from the archive.
  net::web::HelicorderSettings helicorder;
  // [Detection]: the station's earthquake detector and its table (on unless
  // the front end's defaults say otherwise: off in the monitor's window).
  detection::DetectionSettings detection;
  // [Detection]: confirmation by other stations, the catalog, AlertOn.
  detection::DetectionNetworkSettings detectionNetwork;
  // [Fdsn]: the FDSN web services on the same server.
  net::fdsn::FdsnSettings fdsn;
  // [Network], [Web], [Fdsn], [Helicorder] and [Detection] values that could not be used (they keep their
  // defaults), one line each; said when the station's parts are made, as
  // the [Mqtt] ones in `messaging` are.
  std::vector<std::string> valueProblems;
  // The file they came from: kept private (0600) when it holds a secret.
  std::filesystem::path file;
};

}  // namespace trv
