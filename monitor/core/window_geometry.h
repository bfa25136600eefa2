// The main window's geometry in one unit: logical pixels (Qt's device-
// independent pixels), for the stored "WinPos" rectangle, the window's
// position and the controls alike. Nothing here reads device pixels, so a
// desktop scaled by 2 or at 144 dpi stores what it restores.
//
// The stored rectangle is that of the framed window, its outer size given for
// a Windows frame. The window manager here draws its own frame outside the
// client area, so a nominal frame of 16 x 39 pixels (kFrameOverhead) converts
// outer sizes to client sizes: 422 x 248 outer is a client of 406 x 209. The
// window's top-left corner (frame included, as QWidget::pos() has it) is the
// rectangle's top-left.
//
// Every rectangle edge that comes from the settings file may be anything from
// INT_MIN to INT_MAX: sizes and moves are computed in 64 bits and clamped
// before they become ints again.
#pragma once

#include <array>
#include <cstdint>

#include "acquisition/monitor_settings.h"

namespace trv::monitor {

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct PixelSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

struct PixelPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};

// Window width and height minus client width and height of the framed window.
inline constexpr PixelSize kFrameOverhead{16, 39};

// Tracking sizes of the framed window (outer) and the client sizes they give.
inline constexpr PixelSize kMinOuterSize{422, 208};
inline constexpr PixelSize kMaxOuterSize{422, 248};
inline constexpr PixelSize kMinClientSize{kMinOuterSize.width - kFrameOverhead.width,
                                          kMinOuterSize.height - kFrameOverhead.height};  // 406 x 169
inline constexpr PixelSize kMaxClientSize{kMaxOuterSize.width - kFrameOverhead.width,
                                          kMaxOuterSize.height - kFrameOverhead.height};  // 406 x 209

// Template 102 is laid out in dialog units of x * 1.75 and y * 1.5 pixels
// (rounded to the nearest pixel, halves away from zero).
PixelRect DialogUnitsToPixels(int x, int y, int width, int height);

// Control ids of template 102.
enum ControlId : int {
  kIdcIcon = 1000,
  kIdcPeakX = 1001,
  kIdcPeakY = 1002,
  kIdcPeakZ = 1003,
  kIdcPga = 1004,
  kIdcTemperature = 1005,
  kIdcHumidity = 1006,
  kIdcPressure = 1007,
  kIdcSeaLevel = 1008,
  kIdcPgv = 1009,
  kIdcIntensity = 1010,
  kIdcStart = 1011,
  kIdcStop = 1012,
};

// Where each control of template 102 lands in the client area, after the
// four fields 1003, 1004, 1009 and 1010 have been moved to their pixel
// rectangles. Unknown ids give an empty rectangle.
PixelRect ControlRect(int controlId);

// The ten value fields 1001..1010 in order, and their initial texts.
inline constexpr std::array<int, 10> kFieldIds{1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010};
inline constexpr std::array<const char*, 10> kInitialFieldTexts{
    "0.000 gal", "0.000 gal", "0.000 gal", "0.000", " ---.-", " ---.-", "----.--", "----.--", "0.000", "-3.0"};

// The background image (410 x 172) is copied in these sixteen pieces, which
// together cover it except the places of the controls.
inline constexpr PixelSize kBackgroundSize{410, 172};
extern const std::array<PixelRect, 16> kBackgroundPieces;

// The window's state that outlives a frame change: the normal rectangle in
// the current frame mode (the framed window's outer rectangle, or, without
// the frame, the client rectangle itself) and the frame state.
class WindowPlacement {
 public:
  // From the stored rectangle (always the framed one) and "Title"/"View":
  // with the frame hidden the rectangle loses the overhead at its right and
  // bottom. Height clamped to the tracking sizes, width fixed.
  WindowPlacement(const WindowRect& stored, int titleView);

  bool frameless() const { return frameless_; }
  int titleView() const { return frameless_ ? 1 : 0; }
  // The normal rectangle in the current mode.
  WindowRect normal() const { return normal_; }
  PixelPoint topLeft() const { return {normal_.left, normal_.top}; }
  // The client size the window shows.
  PixelSize clientSize() const;

  // The user or the window manager moved or resized the window (top-left of
  // the window with its frame, client size).
  void placed(PixelPoint topLeft, PixelSize client);
  // Moves the whole rectangle by (dx, dy), clamped so that no edge leaves
  // the int range (the drag).
  void moveBy(long long dx, long long dy);
  void moveTo(PixelPoint topLeft) { moveBy(static_cast<long long>(topLeft.x) - normal_.left,
                                           static_cast<long long>(topLeft.y) - normal_.top); }
  // F2 and command 32772: hides or shows the frame keeping the top-left
  // corner and the client size.
  void toggleFrame();
  // What the teardown stores: always the framed window's rectangle.
  WindowRect rectToSave() const;

 private:
  WindowRect normal_;
  bool frameless_ = false;
};

// A top-left corner clamped so that a window
// placed there keeps every edge inside the int range Qt can handle
// (any size of this window fits: positions stay within +-2^28).
PixelPoint ClampTopLeft(long long x, long long y);

// A window frame's left, top, right and bottom, in logical pixels.
struct FrameMargins {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// Where a dialog's client area goes (its top-left, logical pixels): the
// dialog with its frame centred over the main window's outer rectangle and
// wholly inside the work area; a dialog larger than the work area keeps its
// title bar on it (top-left wins). On a scaled desktop (device pixel ratio
// not 1) Qt rounds each logical length to whole device pixels and the
// frame's device pixels to whole logical ones, so that the frame, the client
// and the place may each come out up to half a pixel larger on the screen
// than their logical values say (at 1.5 a frame of 5 device pixels is
// "3"): kScaledSlack logical pixels are kept free at each side of the work
// area there.
inline constexpr int kScaledSlack = 2;
PixelPoint DialogClientOrigin(const PixelRect& workArea, const PixelRect& mainOuter, PixelSize client,
                              const FrameMargins& frame, double devicePixelRatio);

}  // namespace trv::monitor
