// The monitor's persisted settings: QSettings in INI format,
// $XDG_CONFIG_HOME/Halvenor/Trevalo.ini (else ~/.config/Halvenor/Trevalo.ini),
// one INI section per settings section, every value a plain decimal integer.
// Read once at start, written once when the main window is destroyed.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <QSettings>
#include <QString>

#include "acquisition/monitor_settings.h"

namespace trv {

inline constexpr char kSettingsOrganization[] = "Halvenor";
inline constexpr char kMonitorApplication[] = "Trevalo";

// Size of the window frame (caption and border) in pixels: outer width minus
// client width and outer height minus client height, measured once while the
// main window still has its frame.
struct FrameExtra {
  int width = 0;
  int height = 0;
};

// The user's store of the monitor, with the organisation-wide and system-wide
// fallback files switched off: only this one file is read and written. If
// something other than a regular file (a FIFO, a folder, a device) stands at
// its path, or a file larger than kMaxSettingsFileBytes (common/settings_file.h),
// the store is empty and every write to it fails: nothing is read from it or
// written over it.
std::unique_ptr<QSettings> OpenMonitorSettingsStore();

// The file that store reads: $XDG_CONFIG_HOME/Halvenor/Trevalo.ini or
// ~/.config/Halvenor/Trevalo.ini.
std::filesystem::path MonitorSettingsFile();

// Why the store just opened could not read its file, as a phrase to follow
// the file's name ("does not exist", "is not a regular file", "is larger
// than 1024 KiB ...", "cannot be read", "is not an INI file", "holds none of
// the settings"); empty when it was read. A program that already runs keeps its settings on any of
// them; one that starts takes the defaults.
std::string MonitorSettingsProblem(const QSettings& store);

// One integer value "section/name"; `fallback` when it is missing, is not a
// decimal integer or does not fit in 32 bits.
int ReadProfileInt(const QSettings& store, const QString& section, const QString& name, int fallback);
void WriteProfileInt(QSettings& store, const QString& section, const QString& name, int value);

// "Language"/"LangNo", default 0; 5 or more reads as 0, a negative number
// stays as it is.
int LoadLanguage(const QSettings& store);

// Every value, the language number included (read as LoadLanguage does).
// workWidth x workHeight is the desktop work area in pixels: the "WinPos"
// defaults centre the 422 x 248 window in it. Stored edges are brought into
// +-kWindowCoordinateLimit (common/window_coordinates.h), so a caller may
// add or subtract sizes and frames in int without overflow. "Port"/"Number"
// is brought into 0..kMaxComNumber - 1 the same way (a negative one gives
// COM1).
MonitorSettings LoadMonitorSettings(const QSettings& store, int workWidth, int workHeight);

// Writes every value, changed or not, then flushes the file. With the frame
// hidden (titleView 1) the rectangle is widened by `frameExtra` (saturated,
// never wrapping) so that the store always holds the framed window's rectangle. Returns false when the
// file could not be written; nothing is shown to the user.
bool SaveMonitorSettings(QSettings& store, const MonitorSettings& settings, FrameExtra frameExtra);

}  // namespace trv
