#include "settings/station_settings_store.h"

#include <chrono>
#include <system_error>

#include "settings/detection_settings_store.h"
#include "settings/detection_network_settings_store.h"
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
  s.helicorder = net::web::readHelicorderSettings(
      [&store](const std::string& key) -> std::optional<std::string> {
        const QVariant value = store.value(QStringLiteral("Helicorder/") + QString::fromStdString(key));
        if (!value.isValid()) return std::nullopt;
        return value.toString().trimmed().toStdString();
      },
      s.valueProblems);
  s.detection = detection::loadDetectionSettings(store, defaults.networkPartsOn, s.valueProblems);
  s.detectionNetwork = loadDetectionNetworkSettings(store, s.valueProblems);
  s.fdsn = net::web::loadFdsnSettings(store, s.valueProblems);
  s.file = file;
  return s;
}

StationSettings LoadStationSettings(const SettingsDefaults& defaults) {
  const auto store = OpenMonitorSettingsStore();
  StationSettings s = LoadStationSettings(*store, store->fileName().toStdString(), defaults);
  // The archive's StationXML needs a start date that stays: settled in the
  // user's file (one that does not exist yet is made; the service's may hold
  // only [Network]), never in a file that is no settings file.
  std::error_code ec;
  const bool ours = s.problem.empty() || !std::filesystem::exists(MonitorSettingsFile(), ec) ||
                    (store->status() == QSettings::NoError && store->childGroups().contains(QStringLiteral("Network")));
  if (s.network.archiveEnabled && ours) {
    using namespace std::chrono;
    const auto now = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    s.networkNote = settleNetworkStartDate(*store, s.network, now);
  }
  return s;
}

}  // namespace trv
