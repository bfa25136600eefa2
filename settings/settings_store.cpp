#include "settings/settings_store.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <system_error>

#include <QVariant>

#include "common/settings_file.h"
#include "common/window_coordinates.h"

namespace trv {
namespace {

// "WaveRec" scale factors: cm/s x 1000, intensities x 10.
constexpr double kVelocityScale = 1000.0;
constexpr double kIntensityScale = 10.0;

QString key(const QString& section, const QString& name) { return section + u'/' + name; }

}  // namespace

std::filesystem::path MonitorSettingsFile() { return userSettingsFile(kSettingsOrganization, kMonitorApplication); }

std::string MonitorSettingsProblem(const QSettings& store) {
  const std::filesystem::path file = MonitorSettingsFile();
  std::error_code ec;
  const auto type = std::filesystem::status(file, ec).type();
  if (type == std::filesystem::file_type::not_found) return "does not exist";
  if (type != std::filesystem::file_type::regular) return "is not a regular file";
  if (isOversizedSettingsFile(file)) {
    return "is larger than " + std::to_string(kMaxSettingsFileBytes / 1024) + " KiB (" +
           std::to_string(std::filesystem::file_size(file, ec)) + " bytes): it is not read, and never written over";
  }
  if (store.status() == QSettings::AccessError) return "cannot be read";
  if (store.status() == QSettings::FormatError) return "is not an INI file";
  // Something that parses but holds none of the sections (random bytes, a
  // file of another program) is no settings file either. The network
  // parts' sections count: a file with only [Network] is used.
  static const char* const kSections[] = {"Language", "WinPos", "Other",     "CheckBox", "WaveRec", "Title",
                                          "Port",     "Radio",  "FormColor", "Network",  "Mqtt",    "Web"};
  const QStringList groups = store.childGroups();
  const bool known = std::any_of(std::begin(kSections), std::end(kSections),
                                 [&](const char* g) { return groups.contains(QString::fromLatin1(g)); });
  if (!known && std::filesystem::file_size(file, ec) > 0) return "holds none of the settings";
  return {};
}

std::unique_ptr<QSettings> OpenMonitorSettingsStore() {
  // A store without a file name reads nothing and refuses every write.
  const std::filesystem::path file = MonitorSettingsFile();
  auto store = std::make_unique<QSettings>(
      isUsableSettingsFile(file) ? QString::fromStdString(file.string()) : QString(), QSettings::IniFormat);
  store->setFallbacksEnabled(false);
  return store;
}

int ReadProfileInt(const QSettings& store, const QString& section, const QString& name, int fallback) {
  const QVariant value = store.value(key(section, name));
  bool ok = false;
  qlonglong n = 0;
  switch (value.typeId()) {
    case QMetaType::QString:  // as read from the file
      n = value.toString().trimmed().toLongLong(&ok, 10);
      break;
    case QMetaType::Int:  // written in this run, not yet read back
      n = value.toLongLong(&ok);
      break;
    default:  // missing, a list ("1,2"), a serialised variant: not an integer
      return fallback;
  }
  if (!ok || n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return fallback;
  return static_cast<int>(n);
}

void WriteProfileInt(QSettings& store, const QString& section, const QString& name, int value) {
  store.setValue(key(section, name), value);
}

int LoadLanguage(const QSettings& store) {
  const int langNo = ReadProfileInt(store, QStringLiteral("Language"), QStringLiteral("LangNo"), 0);
  return langNo >= 5 ? 0 : langNo;
}

MonitorSettings LoadMonitorSettings(const QSettings& store, int workWidth, int workHeight) {
  const auto get = [&store](const char* section, const char* name, int fallback) {
    return ReadProfileInt(store, QString::fromLatin1(section), QString::fromLatin1(name), fallback);
  };
  const MonitorSettings defaults;
  const WindowRect centred = defaultMonitorRect(workWidth, workHeight);
  MonitorSettings s;
  // Edges beyond any desktop are brought back within reach (see
  // common/window_coordinates.h), so that no size or frame sum overflows.
  s.winPos.top = saneWindowCoordinate(get("WinPos", "top", centred.top));
  s.winPos.left = saneWindowCoordinate(get("WinPos", "left", centred.left));
  s.winPos.bottom = saneWindowCoordinate(get("WinPos", "bottom", centred.bottom));
  s.winPos.right = saneWindowCoordinate(get("WinPos", "right", centred.right));
  s.onTop = get("Other", "Ontop", defaults.onTop);
  s.autoStart = get("CheckBox", "AutoStart", defaults.autoStart);
  s.minStart = get("CheckBox", "MinStart", defaults.minStart);
  s.obsWrite = get("CheckBox", "ObsWrite", defaults.obsWrite);
  s.receiveSiGal = get("CheckBox", "Receive_SiGal", defaults.receiveSiGal);
  s.receiveVelocity = get("CheckBox", "Receive_Velocity", defaults.receiveVelocity);
  s.waveRecStaPgv = loadScaled(
      get("WaveRec", "waveRecStaPgv", storeScaled(defaults.waveRecStaPgv, kVelocityScale)), kVelocityScale);
  s.waveRecStaSi = loadScaled(
      get("WaveRec", "waveRecStaSi", storeScaled(defaults.waveRecStaSi, kIntensityScale)), kIntensityScale);
  s.waveRecStopSi = loadScaled(
      get("WaveRec", "waveRecStopSi", storeScaled(defaults.waveRecStopSi, kIntensityScale)), kIntensityScale);
  s.waveRecStopSec = get("WaveRec", "waveRecStopSec", defaults.waveRecStopSec);
  s.titleView = get("Title", "View", defaults.titleView);
  s.portNumber = sanePortNumber(get("Port", "Number", defaults.portNumber));
  s.radioNumber = get("Radio", "Number", defaults.radioNumber);
  s.siSel = get("Radio", "SiSel", defaults.siSel);
  // COLORREF 0x00BBGGRR, kept as the 32 bits of the stored integer.
  s.backGround = static_cast<std::uint32_t>(get("FormColor", "BackGraund", static_cast<int>(defaults.backGround)));
  s.staticText = static_cast<std::uint32_t>(get("FormColor", "StaticText", static_cast<int>(defaults.staticText)));
  s.staticText2 = static_cast<std::uint32_t>(get("FormColor", "StaticText2", static_cast<int>(defaults.staticText2)));
  s.langNo = LoadLanguage(store);
  return s;
}

bool SaveMonitorSettings(QSettings& store, const MonitorSettings& s, FrameExtra frameExtra) {
  const auto put = [&store](const char* section, const char* name, int value) {
    WriteProfileInt(store, QString::fromLatin1(section), QString::fromLatin1(name), value);
  };
  // QSettings keeps the first error it met: a file that could not be parsed
  // when it was opened leaves FormatError behind even after a good write.
  const bool foundUnparsable = store.status() == QSettings::FormatError;
  WindowRect rect = s.winPos;
  if (s.titleView == 1) {
    rect.bottom = offsetEdge(rect.bottom, frameExtra.height);
    rect.right = offsetEdge(rect.right, frameExtra.width);
  }
  put("WinPos", "top", rect.top);
  put("WinPos", "left", rect.left);
  put("WinPos", "bottom", rect.bottom);
  put("WinPos", "right", rect.right);
  put("Title", "View", s.titleView);
  put("Port", "Number", s.portNumber);
  put("Radio", "Number", s.radioNumber);
  put("Radio", "SiSel", s.siSel);
  put("CheckBox", "AutoStart", s.autoStart);
  put("CheckBox", "MinStart", s.minStart);
  put("CheckBox", "ObsWrite", s.obsWrite);
  put("CheckBox", "Receive_SiGal", s.receiveSiGal);
  put("CheckBox", "Receive_Velocity", s.receiveVelocity);
  put("WaveRec", "waveRecStaPgv", storeScaled(s.waveRecStaPgv, kVelocityScale));
  put("WaveRec", "waveRecStaSi", storeScaled(s.waveRecStaSi, kIntensityScale));
  put("WaveRec", "waveRecStopSi", storeScaled(s.waveRecStopSi, kIntensityScale));
  put("WaveRec", "waveRecStopSec", s.waveRecStopSec);
  put("Language", "LangNo", s.langNo);
  put("FormColor", "BackGraund", static_cast<int>(s.backGround));
  put("FormColor", "StaticText", static_cast<int>(s.staticText));
  put("FormColor", "StaticText2", static_cast<int>(s.staticText2));
  put("Other", "Ontop", s.onTop);
  store.sync();
  switch (store.status()) {
    case QSettings::NoError: return true;
    case QSettings::FormatError: return foundUnparsable && store.isWritable();
    default: return false;
  }
}

}  // namespace trv
