// The monitor's message boxes: OK only, "Trevalo" as title, application-
// modal. exec() runs its own event loop, so the main window's timer keeps
// ticking while a box is open.
#pragma once

#include <string_view>

class QWidget;

namespace trv::monitor {

void ShowMessageBox(QWidget* parent, std::string_view utf8);

}  // namespace trv::monitor
