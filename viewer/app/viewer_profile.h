// ViewerSettings in the per-user profile: QSettings in INI format,
// organisation "Halvenor", application "Merisca", that is
// $XDG_CONFIG_HOME/Halvenor/Merisca.ini (default ~/.config). One INI section
// per profile section, integers only:
//   [WinPos] top, left, bottom, right   [AccelGraph] MinRange
//   [Title] View                        [Other] Ontop
// Read once at start-up, written once at teardown.
#pragma once

#include <QSettings>

#include <memory>

#include "viewer/app/shell_logic.h"

namespace trv::viewer {

// Only this one file, no organisation-wide or system-wide fallbacks. If
// something other than a regular file (a FIFO, a folder, a device) stands at
// its path, the profile is empty and never written.
std::unique_ptr<QSettings> openViewerProfile();

// Missing or non-integer values take the defaults for the work area.
ViewerSettings loadViewerSettings(QSettings& profile, int workWidth, int workHeight);
void saveViewerSettings(QSettings& profile, const ViewerSettings& settings);

}  // namespace trv::viewer
