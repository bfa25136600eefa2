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

template <typename Reply>
ReplyPtr<Reply> owned(Reply* reply) {
  return ReplyPtr<Reply>(reply, &std::free);
}

}  // namespace

std::optional<QPoint> x11OuterTopLeft(const QWindow& window, bool framed) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return std::nullopt;
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return std::nullopt;
  const auto id = static_cast<xcb_window_t>(window.winId());

  const auto geometry = owned(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
  if (!geometry) return std::nullopt;
  const auto origin =
      owned(xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, geometry->root, 0, 0), nullptr));
  if (!origin) return std::nullopt;

  static constexpr char kExtents[] = "_NET_FRAME_EXTENTS";
  const auto atom = owned(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof kExtents - 1, kExtents), nullptr));
  // Four CARDINALs: left, right, top, bottom (device pixels).
  std::int64_t left = 0, top = 0;
  const auto extents =
      owned(atom && atom->atom != XCB_ATOM_NONE
                ? xcb_get_property_reply(c, xcb_get_property(c, 0, id, atom->atom, XCB_ATOM_CARDINAL, 0, 4), nullptr)
                : nullptr);
  if (extents && extents->format == 32 && xcb_get_property_value_length(extents.get()) == 16) {
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(extents.get()));
    left = v[0];
    top = v[2];
  } else if (framed) {
    return std::nullopt;
  }

  const double ratio = window.devicePixelRatio() > 0.0 ? window.devicePixelRatio() : 1.0;
  const auto logical = [ratio](std::int64_t device) { return static_cast<int>(std::lround(device / ratio)); };
  return QPoint(logical(origin->dst_x - left), logical(origin->dst_y - top));
}

}  // namespace trv::monitor
