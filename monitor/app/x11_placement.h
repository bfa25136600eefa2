// Where the main window really is, asked of the X server. Qt's own idea can
// be a passing one after a flag change, and QWidget::winId() can name the
// native window that the change replaced: everything here works on the
// QWindow's live id.
#pragma once

#include <QPoint>
#include <QWindow>

#include <optional>

namespace trv::monitor {

// The outer top-left corner of a mapped top-level window (its client origin
// on the root window minus the left and top of the window manager's frame,
// _NET_FRAME_EXTENTS), in Qt's logical pixels (the server's device pixels
// divided by the window's device pixel ratio). nullopt off X11, when the
// server does not know the window, or when a framed window has no extents
// yet (the window manager has not framed it: its place is not final).
std::optional<QPoint> x11OuterTopLeft(const QWindow& window, bool framed);

}  // namespace trv::monitor
