#include "settings/network_settings_store.h"

#include <QVariant>
#include <limits>

#include "feed/station_xml.h"

namespace trv {

namespace {
QString key(const char* name) { return QStringLiteral("Network/") + QString::fromLatin1(name); }

void readText(const QSettings& store, const char* name, std::string& value) {
  const QVariant v = store.value(key(name));
  if (v.typeId() == QMetaType::QString) value = v.toString().trimmed().toStdString();
  // An unquoted comma makes QSettings read a list: the text had commas.
  if (v.typeId() == QMetaType::QStringList) value = v.toStringList().join(QStringLiteral(", ")).trimmed().toStdString();
}

void readNumber(const QSettings& store, const char* name, double& value, double low, double high) {
  const QVariant v = store.value(key(name));
  if (v.typeId() != QMetaType::QString) return;
  bool ok = false;
  const double d = v.toString().trimmed().toDouble(&ok);
  if (ok && d >= low && d <= high) value = d;
}

template <typename Int>
void readInt(const QSettings& store, const char* name, Int& value, long long low, long long high) {
  const QVariant v = store.value(key(name));
  if (v.typeId() != QMetaType::QString) return;
  bool ok = false;
  const long long n = v.toString().trimmed().toLongLong(&ok, 10);
  if (ok && n >= low && n <= high) value = static_cast<Int>(n);
}

void readSwitch(const QSettings& store, const char* name, bool& value) {
  int n = value ? 1 : 0;
  readInt(store, name, n, 0, 1);
  value = n == 1;
}
}  // namespace

feed::NetworkSettings loadNetworkSettings(const QSettings& store, bool switchesOn,
                                          const std::filesystem::path& dataDir) {
  feed::NetworkSettings s;
  s.archiveEnabled = s.seedLinkEnabled = switchesOn;
  readSwitch(store, "Archive", s.archiveEnabled);
  readSwitch(store, "SeedLink", s.seedLinkEnabled);
  readText(store, "Network", s.network);
  readText(store, "Station", s.station);
  readText(store, "Location", s.location);
  readText(store, "SiteName", s.siteName);
  readNumber(store, "Latitude", s.latitudeDegrees, -90, 90);
  readNumber(store, "Longitude", s.longitudeDegrees, -180, 180);
  readNumber(store, "Elevation", s.elevationMetres, -12000, 9000);
  std::string folder;
  readText(store, "ArchiveFolder", folder);
  s.archiveDir = folder.empty() ? dataDir / "Archive" : dataDir / folder;  // an absolute folder replaces dataDir
  readInt(store, "RetentionDays", s.retentionDays, 0, 100000);
  readText(store, "SeedLinkAddress", s.seedLinkAddress);
  readInt(store, "SeedLinkPort", s.seedLinkPort, 0, 65535);
  readInt(store, "SeedLinkMaxClients", s.seedLinkMaxClients, 1, 10000);
  readText(store, "StartDate", s.startDate);  // checked by settleNetworkStartDate
  return s;
}

std::string settleNetworkStartDate(QSettings& store, feed::NetworkSettings& s, std::int64_t nowMicros) {
  const std::string today = feed::isoUtc(nowMicros).substr(0, 10);
  const std::string epoch = feed::epochKey(s);
  std::string settledFor;
  readText(store, "StartDateFor", settledFor);
  std::string note;
  if (s.startDate.empty()) {
    s.startDate = today;  // the first run: nothing to say
  } else if (!feed::isIsoDate(s.startDate)) {
    note = "[Network] StartDate=" + s.startDate + " is no date (YYYY-MM-DD); the station starts on " + today;
    s.startDate = today;
  } else if (!settledFor.empty() && settledFor != epoch) {
    note = "[Network] the station's codes or coordinates changed (" + settledFor + " -> " + epoch +
           "): a new epoch starts on " + today;
    s.startDate = today;
  } else if (settledFor == epoch) {
    return {};  // settled before: the file stays as it is
  }
  store.setValue(key("StartDate"), QString::fromStdString(s.startDate));
  store.setValue(key("StartDateFor"), QString::fromStdString(epoch));
  store.sync();
  if (store.status() != QSettings::NoError || store.fileName().isEmpty()) {
    if (!note.empty()) note += "; ";
    note += "[Network] StartDate=" + s.startDate + " could not be saved in the settings file (" +
            store.fileName().toStdString() + "); it is used for this run only";
  }
  return note;
}

}  // namespace trv
