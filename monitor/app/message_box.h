// The monitor's message boxes: OK only, "Trevalo" as title, application-
// modal. exec() runs its own event loop, so the main window's timer keeps
// ticking while a box is open.
#pragma once

#include <string_view>

class QWidget;

namespace trv::monitor {

// Where the box stands among the desktop's windows: over its parent (or
// placed as a new window), or in the layer of always-on-top windows, for a
// box that has no parent in this process but must be seen above the first
// instance's topmost main window.
enum class BoxLayer { Normal, AboveTopmost };

void ShowMessageBox(QWidget* parent, std::string_view utf8, BoxLayer layer = BoxLayer::Normal);

}  // namespace trv::monitor
