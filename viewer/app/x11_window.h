// The two things Qt 6 cannot do for a mapped top-level window on X11, asked
// of the X server directly. Both do nothing on other platforms (offscreen).
#pragma once

#include <QMargins>
#include <QPoint>
#include <QWidget>

#include <optional>

namespace trv::viewer {

// Positions and sizes come back in Qt's logical pixels (the server's device
// pixels divided by the window's device pixel ratio), the unit of the
// window's own geometry.

// Where the X server has the client area, in root coordinates. Some window
// managers move their frame after the first map without telling the client,
// which leaves QWidget::pos() a few pixels off.
std::optional<QPoint> x11ClientOrigin(const QWidget& window);

// The window manager's frame around the client (_NET_FRAME_EXTENTS), as the
// server has it now; nullopt when not on X11 or not announced.
std::optional<QMargins> x11FrameExtents(const QWidget& window);

// Asks the window manager to keep the window above the others, or to stop
// (_NET_WM_STATE ABOVE and the older _WIN_LAYER, as client messages to the
// root window). Qt sets that state only before a window is mapped. False
// when not on X11.
bool x11SetKeepAbove(const QWidget& window, bool above);

}  // namespace trv::viewer
