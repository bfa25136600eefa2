/*
 * Asks the X server, over Qt's own XCB connection, for the window's client origin and frame
 * widths, and asks the window manager to keep the window above others or not. Each function gives
 * nullopt or false when Qt is not on the xcb platform or the window has no native handle. Each
 * reply is awaited synchronously and freed through ReplyPtr, and positions and widths come back in
 * logical pixels.
 */
#include "viewer/app/x11_window.h"

#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace trv::viewer {
namespace {

// XCB replies are allocated with malloc, so std::free releases them.
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_connection_t* connectionFor(const QWidget& window) {
  if (QGuiApplication::platformName() != QLatin1String("xcb") || !window.windowHandle()) return nullptr;
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootOf(xcb_connection_t* c, xcb_window_t window) {
  ReplyPtr<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr),
                                              &std::free);
  return geometry ? geometry->root : xcb_window_t{XCB_WINDOW_NONE};
}

// The X server counts device pixels; Qt's widget geometry is in logical
// pixels (device pixels / the window's device pixel ratio, 2 with
// QT_SCALE_FACTOR=2, 1.5 on a desktop with Xft.dpi 144). Everything handed
// back is converted, so the window's arithmetic keeps one unit.
double ratioOf(const QWidget& window) {
  const double r = window.windowHandle() ? window.windowHandle()->devicePixelRatio() : 1.0;
  // A ratio of zero or less would be a divisor in toLogical, so it is taken as 1.
  return r > 0.0 ? r : 1.0;
}

// Rounds to the nearest integer: at 1.5, 30 device pixels are 20 logical and 31 are 21 (from
// 20.67).
int toLogical(int device, double ratio) { return static_cast<int>(std::lround(device / ratio)); }

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  // With only_if_exists set to 0, the atom is created when the server has none of that name.
  ReplyPtr<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr),
      &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace

std::optional<QPoint> x11ClientOrigin(const QWidget& window) {
  xcb_connection_t* c = connectionFor(window);
  if (!c) return std::nullopt;
  const auto id = static_cast<xcb_window_t>(window.winId());
  const xcb_window_t root = rootOf(c, id);
  if (root == XCB_WINDOW_NONE) return std::nullopt;
  // Translating the window's (0, 0) to root coordinates gives the client's origin on the screen,
  // with the frame included in the offset; at ratio 2, (200, 100) becomes (100, 50).
  ReplyPtr<xcb_translate_coordinates_reply_t> origin(
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, root, 0, 0), nullptr), &std::free);
  if (!origin) return std::nullopt;
  const double ratio = ratioOf(window);
  return QPoint(toLogical(origin->dst_x, ratio), toLogical(origin->dst_y, ratio));
}

std::optional<QMargins> x11FrameExtents(const QWidget& window) {
  xcb_connection_t* c = connectionFor(window);
  if (!c) return std::nullopt;
  const auto id = static_cast<xcb_window_t>(window.winId());
  ReplyPtr<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(
          c, xcb_get_property(c, 0, id, atom(c, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 0, 4), nullptr),
      &std::free);
  // Four CARDINALs: left, right, top, bottom.
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16) return std::nullopt;
  const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  const double ratio = ratioOf(window);
  // Capped at 4096 device pixels so that the cast to int can never turn a huge CARDINAL negative.
  const auto side = [&](std::uint32_t device) { return toLogical(static_cast<int>(std::min<std::uint32_t>(device, 4096)), ratio); };
  // QMargins takes left, top, right, bottom, hence the indices 0, 2, 1, 3.
  return QMargins(side(v[0]), side(v[2]), side(v[1]), side(v[3]));
}

bool x11SetKeepAbove(const QWidget& window, bool above) {
  xcb_connection_t* c = connectionFor(window);
  if (!c) return false;
  const auto id = static_cast<xcb_window_t>(window.winId());
  const xcb_window_t root = rootOf(c, id);
  if (root == XCB_WINDOW_NONE) return false;
  // Each request is a client message to the root window with the substructure masks, as EWMH asks
  // for state changes.
  auto send = [&](const char* type, std::uint32_t d0, std::uint32_t d1, std::uint32_t d2) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = id;
    event.type = atom(c, type);
    event.data.data32[0] = d0;
    event.data.data32[1] = d1;
    event.data.data32[2] = d2;
    event.data.data32[3] = 1;  // source: an application
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
  };
  // EWMH: data 0 is _NET_WM_STATE_ADD (1) or _REMOVE (0).
  send("_NET_WM_STATE", above ? 1 : 0, atom(c, "_NET_WM_STATE_ABOVE"), atom(c, "_NET_WM_STATE_STAYS_ON_TOP"));
  // The older layer hint (6 on top, 4 normal): some window managers keep a
  // window above that was mapped so, whatever a later EWMH request says.
  send("_WIN_LAYER", above ? 6 : 4, 0, 0);
  // xcb_send_event only queues the message and xcb_flush sends it. True means the requests went
  // out, not that the window manager obeyed them.
  xcb_flush(c);
  return true;
}

}  // namespace trv::viewer
