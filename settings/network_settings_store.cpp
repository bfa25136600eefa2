#include "settings/network_settings_store.h"

#include <QStringList>
#include <QVariant>
#include <optional>

#include "feed/station_xml.h"

namespace trv {

namespace {
QString key(const char* name) { return QStringLiteral("Network/") + QString::fromLatin1(name); }

// What a value says, trimmed: nullopt when the key is missing. An unquoted
// comma makes QSettings read a list: the text had commas.
std::optional<QString> textOf(const QSettings& store, const char* name) {
  const QVariant v = store.value(key(name));
  if (v.typeId() == QMetaType::QString) return v.toString().trimmed();
  if (v.typeId() == QMetaType::QStringList) return v.toStringList().join(QStringLiteral(", ")).trimmed();
  if (v.isValid()) return QString();  // a serialised variant: no text of ours
  return std::nullopt;
}

void readText(const QSettings& store, const char* name, std::string& value) {
  if (const auto text = textOf(store, name)) value = text->toStdString();
}

// "using 35.5", "using 18000": the value that stays.
std::string shown(double value) { return QString::number(value).toStdString(); }
std::string shown(long long value) { return std::to_string(value); }

void readNumber(const QSettings& store, const char* name, double& value, double low, double high,
                std::vector<std::string>& problems) {
  const auto text = textOf(store, name);
  if (!text) return;
  bool ok = false;
  const double d = text->toDouble(&ok);  // "nan" and "inf" parse, and fail the range below
  if (ok && d >= low && d <= high) {
    value = d;
    return;
  }
  problems.push_back("[Network] " + std::string(name) + " must be a number from " + shown(low) + " to " +
                     shown(high) + "; using " + shown(value));
}

template <typename Int>
void readInt(const QSettings& store, const char* name, Int& value, long long low, long long high,
             std::vector<std::string>& problems) {
  const auto text = textOf(store, name);
  if (!text) return;
  bool ok = false;
  const long long n = text->toLongLong(&ok, 10);
  if (ok && n >= low && n <= high) {
    value = static_cast<Int>(n);
    return;
  }
  problems.push_back("[Network] " + std::string(name) + " must be a whole number from " + shown(low) + " to " +
                     shown(high) + "; using " + shown(static_cast<long long>(value)));
}

void readSwitch(const QSettings& store, const char* name, bool& value, std::vector<std::string>& problems) {
  const auto text = textOf(store, name);
  if (!text) return;
  bool ok = false;
  const long long n = text->toLongLong(&ok, 10);
  if (ok && (n == 0 || n == 1)) {
    value = n == 1;
    return;
  }
  problems.push_back("[Network] " + std::string(name) + " must be 0 or 1; using " + (value ? "1" : "0"));
}
}  // namespace

feed::NetworkSettings loadNetworkSettings(const QSettings& store, bool switchesOn,
                                          const std::filesystem::path& dataDir,
                                          std::vector<std::string>& problems) {
  feed::NetworkSettings s;
  s.archiveEnabled = s.seedLinkEnabled = switchesOn;
  readSwitch(store, "Archive", s.archiveEnabled, problems);
  readSwitch(store, "SeedLink", s.seedLinkEnabled, problems);
  readText(store, "Network", s.network);
  readText(store, "Station", s.station);
  readText(store, "Location", s.location);
  readText(store, "SiteName", s.siteName);
  readNumber(store, "Latitude", s.latitudeDegrees, -90, 90, problems);
  readNumber(store, "Longitude", s.longitudeDegrees, -180, 180, problems);
  readNumber(store, "Elevation", s.elevationMetres, -12000, 9000, problems);
  std::string folder;
  readText(store, "ArchiveFolder", folder);
  s.archiveDir = folder.empty() ? dataDir / "Archive" : dataDir / folder;  // an absolute folder replaces dataDir
  readInt(store, "RetentionDays", s.retentionDays, 0, 100000, problems);
  readNumber(store, "LineDelayMs", s.lineDelayMilliseconds, 0, 1000, problems);
  readText(store, "SeedLinkAddress", s.seedLinkAddress);
  readInt(store, "SeedLinkPort", s.seedLinkPort, 0, 65535, problems);
  readInt(store, "SeedLinkMaxClients", s.seedLinkMaxClients, 1, 10000, problems);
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
