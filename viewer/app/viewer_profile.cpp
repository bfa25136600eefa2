/*
 * Reads and writes ViewerSettings through a QSettings INI store. Each openViewerProfile call makes
 * a new store: the dialog opens one to load at start-up and another to save at teardown. Loading
 * starts from the work-area defaults, so each key falls back on its own.
 */
#include "viewer/app/viewer_profile.h"

#include <QString>

#include "common/settings_file.h"
#include "common/window_coordinates.h"

namespace trv::viewer {
namespace {

int readInt(QSettings& profile, const char* key, int fallback) {
  // A missing key or a non-integer text leaves ok false and yields the fallback, while a stored 0
  // is kept.
  bool ok = false;
  const int v = profile.value(QString::fromLatin1(key)).toInt(&ok);
  return ok ? v : fallback;
}

}  // namespace

std::unique_ptr<QSettings> openViewerProfile() {
  // A store without a file name reads nothing and refuses every write.
  const std::filesystem::path file = userSettingsFile("Halvenor", "Merisca");
  return std::make_unique<QSettings>(
      isUsableSettingsFile(file) ? QString::fromStdString(file.string()) : QString(), QSettings::IniFormat);
}

ViewerSettings loadViewerSettings(QSettings& profile, int workWidth, int workHeight) {
  ViewerSettings s = ViewerSettings::defaults(workWidth, workHeight);
  // Edges beyond any desktop are brought back within reach (see
  // common/window_coordinates.h), so that no size or frame sum overflows.
  s.windowRect.top = saneWindowCoordinate(readInt(profile, "WinPos/top", s.windowRect.top));
  s.windowRect.left = saneWindowCoordinate(readInt(profile, "WinPos/left", s.windowRect.left));
  s.windowRect.bottom = saneWindowCoordinate(readInt(profile, "WinPos/bottom", s.windowRect.bottom));
  s.windowRect.right = saneWindowCoordinate(readInt(profile, "WinPos/right", s.windowRect.right));
  // The three flags are taken as stored, as any integer. ShellState treats only 1 as set for View
  // and Ontop, and the dialog treats any non-zero MinRange as on.
  s.minRange = readInt(profile, "AccelGraph/MinRange", s.minRange);
  s.frameHidden = readInt(profile, "Title/View", s.frameHidden);
  s.onTop = readInt(profile, "Other/Ontop", s.onTop);
  return s;
}

void saveViewerSettings(QSettings& profile, const ViewerSettings& s) {
  profile.setValue(QStringLiteral("WinPos/top"), s.windowRect.top);
  profile.setValue(QStringLiteral("WinPos/left"), s.windowRect.left);
  profile.setValue(QStringLiteral("WinPos/bottom"), s.windowRect.bottom);
  profile.setValue(QStringLiteral("WinPos/right"), s.windowRect.right);
  profile.setValue(QStringLiteral("Title/View"), s.frameHidden);
  profile.setValue(QStringLiteral("AccelGraph/MinRange"), s.minRange);
  profile.setValue(QStringLiteral("Other/Ontop"), s.onTop);
  // sync writes the values out now rather than when the store is destroyed.
  profile.sync();
}

}  // namespace trv::viewer
