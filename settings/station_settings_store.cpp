#include "settings/station_settings_store.h"

#include "settings/mqtt_settings_store.h"
#include "settings/network_settings_store.h"
#include "settings/settings_store.h"
#include "settings/web_settings_store.h"

namespace trv {

StationSettings LoadStationSettings(const QSettings& store, const std::filesystem::path& file,
                                    const SettingsDefaults& defaults) {
  StationSettings s;
  s.monitor = LoadMonitorSettings(store, defaults.workWidth, defaults.workHeight);
  s.problem = MonitorSettingsProblem(store);
  s.network = loadNetworkSettings(store, defaults.networkPartsOn, defaults.dataDir, s.valueProblems);
  s.messaging = net::readMessagingSettings(net::mqttSectionOf(store), defaults.networkPartsOn);
  s.web = net::web::loadWebSettings(store, defaults.networkPartsOn, s.valueProblems);
  s.file = file;
  return s;
}

StationSettings LoadStationSettings(const SettingsDefaults& defaults) {
  const auto store = OpenMonitorSettingsStore();
  return LoadStationSettings(*store, store->fileName().toStdString(), defaults);
}

}  // namespace trv
