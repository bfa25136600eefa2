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

// Whether the window manager still holds the window: its WM_STATE property
// is there and not Withdrawn (0). A window manager removes it, or sets it to
// Withdrawn, once it has handled a withdraw; only then may the window be
// mapped again (a map request sent before reaches a window manager that
// then withdraws the window for good). nullopt off X11.
std::optional<bool> x11HeldByWindowManager(const QWindow& window);

// Whether the X server shows the window (map state IsViewable). nullopt off
// X11 or when the server does not know the window.
std::optional<bool> x11Viewable(const QWindow& window);

// Whether the X server holds the key of this keycode (a key event's native
// scan code under xcb) down now, auto-repeating. A key pressed through the
// server (a keyboard, XTEST) is down until its release reaches the server;
// a press sent to a window as an event (XSendEvent) leaves it up. nullopt
// off X11.
std::optional<bool> x11KeyDown(quint32 keycode);

}  // namespace trv::monitor
