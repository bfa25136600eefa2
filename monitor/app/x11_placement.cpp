/*
 * Asks the X server directly, over Qt's own xcb connection, for a window's outer position, its
 * window-manager state, its map state and the live state of a key. Each query returns nullopt when
 * the platform is not xcb. Every reply goes through owned(), so it is freed with std::free on
 * every return path. Each request waits for its reply before the next one is sent, and a null
 * reply is treated as failure.
 */
#include "monitor/app/x11_placement.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace trv::monitor {
namespace {

// xcb replies are malloc'ed.
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

// A null reply gives an empty pointer, and the deleter is not called for it.
template <typename Reply>
ReplyPtr<Reply> owned(Reply* reply) {
  return ReplyPtr<Reply>(reply, &std::free);
}

xcb_connection_t* x11Connection() {
  // Under any other platform plugin there is no X connection to query.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t internedAtom(xcb_connection_t* c, const char* name) {
  // only_if_exists is 1, so an atom that no client has created comes back as XCB_ATOM_NONE instead
  // of being created by this lookup.
  const auto reply =
      owned(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

}  // namespace

std::optional<QPoint> x11OuterTopLeft(const QWindow& window, bool framed) {
  xcb_connection_t* c = x11Connection();
  if (!c) return std::nullopt;
  const auto id = static_cast<xcb_window_t>(window.winId());

  // The geometry reply is used only for its root window id, which is the target of the translation
  // below.
  const auto geometry = owned(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
  if (!geometry) return std::nullopt;
  // Translating the window's own (0,0) to the root window gives the client origin in root
  // coordinates, whatever frame the window manager has put around it.
  const auto origin =
      owned(xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, geometry->root, 0, 0), nullptr));
  if (!origin) return std::nullopt;

  const xcb_atom_t atom = internedAtom(c, "_NET_FRAME_EXTENTS");
  // Four CARDINALs: left, right, top, bottom (device pixels).
  std::int64_t left = 0, top = 0;
  const auto extents =
      owned(atom != XCB_ATOM_NONE
                ? xcb_get_property_reply(c, xcb_get_property(c, 0, id, atom, XCB_ATOM_CARDINAL, 0, 4), nullptr)
                : nullptr);
  // The value is accepted only as format 32 with exactly 16 bytes, i.e. four CARDINALs. When it is
  // absent or malformed, left and top stay 0, which is allowed only for an unframed window.
  if (extents && extents->format == 32 && xcb_get_property_value_length(extents.get()) == 16) {
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(extents.get()));
    left = v[0];
    top = v[2];
  } else if (framed) {
    return std::nullopt;
  }

  // A ratio of zero or less falls back to 1 so the division stays defined. Example: a client
  // origin of (210, 130) device pixels with extents left 4 and top 24 at ratio 2 gives (103, 53).
  const double ratio = window.devicePixelRatio() > 0.0 ? window.devicePixelRatio() : 1.0;
  // lround rounds halves away from zero: 3 device pixels at ratio 2 give 1.5, which becomes 2.
  const auto logical = [ratio](std::int64_t device) { return static_cast<int>(std::lround(device / ratio)); };
  return QPoint(logical(origin->dst_x - left), logical(origin->dst_y - top));
}

std::optional<bool> x11HeldByWindowManager(const QWindow& window) {
  xcb_connection_t* c = x11Connection();
  if (!c) return std::nullopt;
  const xcb_atom_t atom = internedAtom(c, "WM_STATE");
  // Because the lookup uses only_if_exists, NONE means no window on the server carries a WM_STATE.
  if (atom == XCB_ATOM_NONE) return false;  // no window manager ever set one
  // WM_STATE: two 32-bit words, the state (0 Withdrawn, 1 Normal, 3 Iconic)
  // and the icon window; of the window manager's own type WM_STATE.
  const auto id = static_cast<xcb_window_t>(window.winId());
  const auto state = owned(xcb_get_property_reply(c, xcb_get_property(c, 0, id, atom, atom, 0, 2), nullptr));
  // The value length is in bytes, so fewer than 4 means not even the state word arrived.
  if (!state || state->format != 32 || xcb_get_property_value_length(state.get()) < 4) return false;
  // Only the first word is read. Normal (1) and Iconic (3) both count as held.
  return *static_cast<const std::uint32_t*>(xcb_get_property_value(state.get())) != 0;
}

std::optional<bool> x11Viewable(const QWindow& window) {
  xcb_connection_t* c = x11Connection();
  if (!c) return std::nullopt;
  const auto id = static_cast<xcb_window_t>(window.winId());
  const auto attributes =
      owned(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr));
  if (!attributes) return std::nullopt;
  // A window that is unmapped, or mapped under an unmapped ancestor, gives false.
  return attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::optional<bool> x11KeyDown(quint32 keycode) {
  xcb_connection_t* c = x11Connection();
  // The keymap holds 256 bits, so a higher keycode has no bit to test.
  if (!c || keycode > 255) return std::nullopt;
  // QueryKeymap: 32 bytes, bit k % 8 of byte k / 8 set while keycode k is down.
  const auto keymap = owned(xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr));
  if (!keymap) return std::nullopt;
  // Example: keycode 38 is bit 6 of byte 4.
  return (keymap->keys[keycode / 8] >> (keycode % 8) & 1) != 0;
}

}  // namespace trv::monitor
