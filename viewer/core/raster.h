// Plain 32-bit pixel buffers and the few GDI-like raster operations the
// viewer draws with: solid pens of width 1 and 2 with MoveTo/LineTo, in-buffer
// copies (BitBlt SRCCOPY) and an area-averaging stretch (StretchBlt in
// HALFTONE mode). No Qt and no OS headers: the window only shows the result.
#pragma once

#include <cstdint>
#include <vector>

namespace trv::viewer {

// Pixel colour 0xFFRRGGBB (so a QImage::Format_RGB32 can wrap the buffer as is).
constexpr std::uint32_t rgb(int r, int g, int b) {
  return 0xFF000000u | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(b);
}

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Pixel rectangle; right and bottom are exclusive (as a Windows RECT).
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Row-major pixels, stride == width. A value type: copies are deep.
class PixelBuffer {
 public:
  PixelBuffer() = default;
  // Negative sizes are taken as 0.
  PixelBuffer(int width, int height, std::uint32_t fill = rgb(0, 0, 0));

  int width() const { return width_; }
  int height() const { return height_; }
  bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

  // Precondition: (x, y) inside.
  std::uint32_t pixel(int x, int y) const { return pixels_[index(x, y)]; }
  // Clipped: a point outside the buffer is ignored.
  void setPixel(int x, int y, std::uint32_t colour) {
    if (contains(x, y)) pixels_[index(x, y)] = colour;
  }

  // PatBlt with a solid brush; clipped to the buffer.
  void fillRect(Rect r, std::uint32_t colour);

  const std::uint32_t* data() const { return pixels_.data(); }
  std::uint32_t* data() { return pixels_.data(); }

 private:
  std::size_t index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x);
  }

  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint32_t> pixels_;
};

// A solid cosmetic pen. Width 0 or 1 draws the thin line; width 2 (or more)
// draws the thin line plus, for every pixel of it, its neighbour one step
// towards smaller coordinates across the line: the pixel above for lines
// that run mostly horizontally (|dx| >= |dy|), the pixel to the left for
// mostly vertical ones. That gives the two-pixel band a GDI wide pen covers
// and keeps it inside the strip at the bottom row.
struct Pen {
  std::uint32_t colour = rgb(0, 0, 0);
  int width = 1;
};

// One straight line from `from` to `to`, the end point itself not set (the
// LineTo raster rule). The thin line is Bresenham's: one pixel per step along
// the major axis, the minor coordinate rounded half away from the start.
// Coordinates may lie anywhere in the int range: the steps outside the
// buffer are skipped arithmetically, never walked, so a line costs at most
// about max(width, height) pixel steps.
void drawLine(PixelBuffer& target, Point from, Point to, const Pen& pen);

// A device-context-like cursor over one buffer: the selected pen and the
// current position, as MoveToEx/LineTo use them.
class Painter {
 public:
  explicit Painter(PixelBuffer& target) : target_(&target) {}
  // Selects `pen` and returns the pen it replaces.
  Pen selectPen(const Pen& pen);
  void moveTo(Point p) { position_ = p; }
  // Draws from the current position to p (p excluded); p becomes current.
  void lineTo(Point p);
  Point position() const { return position_; }

 private:
  PixelBuffer* target_;
  Pen pen_{};
  Point position_{};
};

// BitBlt SRCCOPY: copies width x height pixels from (srcX, srcY) of `source`
// to (dstX, dstY) of `target`. Clipped against both buffers; `source` and
// `target` may be the same buffer with overlapping regions.
void copyPixels(PixelBuffer& target, int dstX, int dstY, int width, int height,
                const PixelBuffer& source, int srcX, int srcY);

// StretchBlt in HALFTONE mode: resamples the source rectangle into the
// destination rectangle by area averaging. Every destination pixel is the
// mean of the source area it covers, each source pixel weighted by the
// exact fraction of it that lies inside (per channel, rounded to nearest).
// Source pixels outside `source` repeat its nearest edge; destination
// pixels outside `target` are skipped. Empty or inverted rectangles draw
// nothing.
void stretchPixels(PixelBuffer& target, Rect dst, const PixelBuffer& source, Rect src);

}  // namespace trv::viewer
