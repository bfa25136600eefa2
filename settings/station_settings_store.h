// Reads every section of the settings file at once (QSettings, Qt Core).
// The monitor and the service read their whole configuration here; what
// differs between them is only which network parts are on when the file
// says nothing.
#pragma once

#include <QSettings>
#include <filesystem>

#include "settings/station_settings.h"

namespace trv {

struct SettingsDefaults {
  // The switches of the archive, the SeedLink feed, MQTT, the web page and
  // the detector when their section says nothing: on in the service, off in
  // the monitor.
  bool networkPartsOn = false;
  // The desktop's work area in pixels, which centres the window's default
  // place; 0 x 0 where there is no window.
  int workWidth = 0;
  int workHeight = 0;
  // The data folder: a relative archive folder is taken under it.
  std::filesystem::path dataDir;
};

// The sections of `store`, whose file is `file`.
StationSettings LoadStationSettings(const QSettings& store, const std::filesystem::path& file,
                                    const SettingsDefaults& defaults);

// The same from the user's settings file (OpenMonitorSettingsStore).
StationSettings LoadStationSettings(const SettingsDefaults& defaults);

}  // namespace trv
