/*
 * Tests the raster primitives drawLine and Painter, copyPixels, stretchPixels and PixelBuffer's
 * fill and set. Lines leave out their end point. A width of 2 adds the row above a
 * horizontal-major line or the column to the left of a vertical-major one. Lines must clip to the
 * same pixels a full walk would reach, even from extreme int coordinates. copyPixels must cope
 * with overlapping source and destination and clip against both buffers. stretchPixels averages by
 * covered area on each channel, rounding half up, repeats source edges and clips the target; it is
 * checked pixel by pixel against a plain 64-bit reference.
 */
#include "viewer/core/raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace trv::viewer {
namespace {

// Black background and white ink; inked counts any non-background pixel, so stray colours also
// show up.
constexpr std::uint32_t kBack = rgb(0, 0, 0);
constexpr std::uint32_t kInk = rgb(255, 255, 255);

using PixelSet = std::set<std::pair<int, int>>;

PixelSet inked(const PixelBuffer& b) {
  PixelSet s;
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x)
      if (b.pixel(x, y) != kBack) s.insert({x, y});
  return s;
}

// std::set orders the pairs by x and then y, so the failure text is the same from run to run.
std::string describe(const PixelSet& s) {
  std::string out;
  for (auto [x, y] : s) out += "(" + std::to_string(x) + "," + std::to_string(y) + ")";
  return out;
}

struct LineCase {
  const char* name;
  Point from;
  Point to;
  int width;
  PixelSet expected;
};

// In the shallow case the minor coordinate at x = 1 is exactly 0.5 and becomes 1, and at x = 3 it
// is 1.5 and becomes 2, so ties round away from the start. Width 0 behaves like width 1.
TEST(DrawLine, PixelsOfShortLinesEndPointExcluded) {
  const std::vector<LineCase> cases = {
      {"horizontal right", {1, 1}, {4, 1}, 1, {{1, 1}, {2, 1}, {3, 1}}},
      {"horizontal left", {4, 1}, {1, 1}, 1, {{4, 1}, {3, 1}, {2, 1}}},
      {"vertical up", {2, 5}, {2, 2}, 1, {{2, 5}, {2, 4}, {2, 3}}},
      {"diagonal", {0, 0}, {3, 3}, 1, {{0, 0}, {1, 1}, {2, 2}}},
      {"shallow, half rounds away from the start", {0, 0}, {4, 2}, 1, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
      {"steep", {5, 0}, {6, 3}, 1, {{5, 0}, {5, 1}, {6, 2}}},
      {"single step", {3, 3}, {3, 4}, 1, {{3, 3}}},
      {"degenerate draws nothing", {3, 3}, {3, 3}, 1, {}},
      {"wide horizontal adds the row above", {1, 3}, {4, 3}, 2, {{1, 3}, {2, 3}, {3, 3}, {1, 2}, {2, 2}, {3, 2}}},
      {"wide vertical adds the column left", {3, 1}, {3, 4}, 2, {{3, 1}, {3, 2}, {3, 3}, {2, 1}, {2, 2}, {2, 3}}},
      {"wide at the top edge is clipped", {0, 0}, {3, 0}, 2, {{0, 0}, {1, 0}, {2, 0}}},
      {"width 0 is thin", {1, 1}, {3, 1}, 0, {{1, 1}, {2, 1}}},
  };
  for (const auto& c : cases) {
    PixelBuffer b(8, 8, kBack);
    drawLine(b, c.from, c.to, Pen{kInk, c.width});
    EXPECT_EQ(inked(b), c.expected) << c.name << ": got " << describe(inked(b));
  }
}

// selectPen returns the pen it replaces. The second lineTo starts at (3,1), which the first
// segment left out, so (3,1) is inked by the second segment.
TEST(DrawLine, PainterChainsSegmentsAndReturnsTheReplacedPen) {
  PixelBuffer b(8, 8, kBack);
  Painter p(b);
  const Pen first{rgb(1, 2, 3), 1};
  EXPECT_EQ(p.selectPen(first).colour, rgb(0, 0, 0));  // the default pen is black, width 1
  EXPECT_EQ(p.selectPen(Pen{kInk, 1}).colour, first.colour);
  p.moveTo({1, 1});
  p.lineTo({3, 1});
  p.lineTo({3, 3});  // starts on the previous end point, which it sets
  EXPECT_EQ(inked(b), (PixelSet{{1, 1}, {2, 1}, {3, 1}, {3, 2}}));
  EXPECT_EQ(p.position(), (Point{3, 3}));
}

// Reference for lines without rounding ties (odd major length): every step
// walked, the minor coordinate rounded in double precision.
PixelSet walkedLine(Point a, Point b, int w, int h) {
  // The differences are taken in double so that spans near 2^32 do not overflow int.
  const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
  // When |dx| equals |dy| the line counts as x-major.
  const bool xMajor = std::fabs(dx) >= std::fabs(dy);
  // i runs up to major - 1, which matches drawLine leaving out the end point.
  const long long major = static_cast<long long>(std::fabs(xMajor ? dx : dy));
  PixelSet s;
  for (long long i = 0; i < major; ++i) {
    const double t = double(i) / double(major);
    // llround rounds halves away from zero, unlike drawLine's rule; the tests feeding this
    // function use odd major lengths so that no tie arises.
    const long long x = xMajor ? a.x + (dx > 0 ? i : -i) : std::llround(a.x + t * dx);
    const long long y = xMajor ? std::llround(a.y + t * dy) : a.y + (dy > 0 ? i : -i);
    // Steps off the buffer are dropped, which models clipping.
    if (x >= 0 && y >= 0 && x < w && y < h) s.insert({int(x), int(y)});
  }
  return s;
}

// Each line is about two million pixels long with an odd major length, so the walked reference has
// no ties. drawLine has to clip the ends rather than step the whole way, yet land on the same
// pixels.
TEST(DrawLine, FarOutsideEndPointsClipToTheSamePixelsAsWalkingTheLine) {
  const std::vector<std::pair<Point, Point>> lines = {
      {{3, -1000000}, {6, 1000001}},        // steep through the buffer
      {{-1000001, 2}, {1000000, 6}},        // shallow through the buffer
      {{-999999, -999999}, {1000000, 1000000}},  // diagonal
      {{5, 1000001}, {5, -4}},              // vertical, entering from below
  };
  for (const auto& [a, b] : lines) {
    PixelBuffer buf(16, 8, kBack);
    drawLine(buf, a, b, Pen{kInk, 1});
    EXPECT_EQ(inked(buf), walkedLine(a, b, 16, 8))
        << "(" << a.x << "," << a.y << ")-(" << b.x << "," << b.y << "): got " << describe(inked(buf));
  }
}

// INT_MIN to INT_MAX spans more than int can hold. The horizontal line at width 2 must fill rows 5
// and 4 completely, the diagonal must hit exactly (k,k), and lines lying fully outside the buffer
// must draw nothing.
TEST(DrawLine, ExtremeIntCoordinatesNeitherOverflowNorHang) {
  PixelBuffer buf(16, 8, kBack);
  drawLine(buf, {INT_MIN, 5}, {INT_MAX, 5}, Pen{kInk, 2});
  for (int x = 0; x < 16; ++x) {
    EXPECT_EQ(buf.pixel(x, 5), kInk) << "x " << x;
    EXPECT_EQ(buf.pixel(x, 4), kInk) << "x " << x;
  }
  PixelBuffer diag(16, 8, kBack);
  drawLine(diag, {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, Pen{kInk, 1});
  PixelSet expected;
  for (int k = 0; k < 8; ++k) expected.insert({k, k});
  EXPECT_EQ(inked(diag), expected) << describe(inked(diag));
  PixelBuffer away(16, 8, kBack);
  drawLine(away, {INT_MIN, INT_MAX}, {INT_MAX, INT_MAX}, Pen{kInk, 2});
  drawLine(away, {-5, -5}, {-5, 100}, Pen{kInk, 1});
  EXPECT_TRUE(inked(away).empty());
}

// Red and green hold the pixel's x and y, so a pixel copied from the wrong place shows where it
// came from.
PixelBuffer numbered(int w, int h) {
  PixelBuffer b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.setPixel(x, y, rgb(x, y, 7));
  return b;
}

// Each in-place copy must equal a copy taken from an untouched original, as if the whole source
// were read before any writing. Both directions of overlap are covered in rows and columns.
TEST(CopyPixels, OverlappingCopiesWithinOneBufferMatchACopyThroughAnotherBuffer) {
  struct Case {
    int dx, dy, w, h, sx, sy;
  };
  const std::vector<Case> cases = {
      {3, 0, 10, 4, 0, 0},   // right, same rows
      {0, 0, 10, 4, 3, 0},   // left
      {0, 2, 6, 5, 0, 0},    // down
      {1, 0, 6, 5, 0, 2},    // up and right
      {2, 3, 8, 6, 1, 1},    // down and right
  };
  for (const auto& c : cases) {
    PixelBuffer inPlace = numbered(16, 10);
    const PixelBuffer original = inPlace;
    PixelBuffer expected = original;
    copyPixels(expected, c.dx, c.dy, c.w, c.h, original, c.sx, c.sy);
    copyPixels(inPlace, c.dx, c.dy, c.w, c.h, inPlace, c.sx, c.sy);
    // 160 is the 16 × 10 pixel count of the buffer.
    EXPECT_TRUE(std::equal(inPlace.data(), inPlace.data() + 160, expected.data()))
        << "dst (" << c.dx << "," << c.dy << ") src (" << c.sx << "," << c.sy << ") " << c.w << "x" << c.h;
  }
}

TEST(CopyPixels, ClipsAgainstBothBuffers) {
  const PixelBuffer source = numbered(6, 4);
  PixelBuffer target(5, 5, kBack);
  copyPixels(target, -2, 3, 10, 10, source, 1, -1);  // reaches out of both on every side
  // Target (0,4) takes source (1 + 2, -1 + 1) = (3, 0); everything the
  // source cannot supply or the target cannot hold is left alone.
  EXPECT_EQ(target.pixel(0, 4), source.pixel(3, 0));
  EXPECT_EQ(target.pixel(2, 4), source.pixel(5, 0));
  EXPECT_EQ(target.pixel(3, 4), kBack);  // source column 6 does not exist
  EXPECT_EQ(target.pixel(0, 3), kBack);  // source row -1 does not exist
  // These calls, with extreme coordinates and a negative width, only have to return without
  // writing out of bounds; nothing is checked after them.
  copyPixels(target, INT_MAX, INT_MIN, INT_MAX, INT_MAX, source, INT_MIN, 0);
  copyPixels(target, 0, 0, -3, 2, source, 0, 0);
}

// For 2 to 1, (0 + 255) / 2 = 127.5 becomes 128. For 3 to 2, the first pixel covers all of 0 and
// half of 90, giving 90 / 1.5 = 30; the second covers half of 90 and all of 180, giving (45 + 180)
// / 1.5 = 150.
TEST(StretchPixels, AreaAveragingOfKnownCases) {
  struct Case {
    const char* name;
    std::vector<int> sourceColumn;  // grey levels of a 1-wide source column
    std::vector<int> expected;      // grey levels of the destination column
  };
  const std::vector<Case> cases = {
      {"same size copies", {10, 20, 30}, {10, 20, 30}},
      {"2 to 1 averages, half rounds up", {0, 255}, {128}},
      {"3 to 2 weighs by covered area", {0, 90, 180}, {30, 150}},
      {"1 to 3 repeats", {77}, {77, 77, 77}},
      {"31 to 33 keeps a uniform colour", std::vector<int>(31, 60), std::vector<int>(33, 60)},
      {"61 to 33 keeps a uniform colour", std::vector<int>(61, 43), std::vector<int>(33, 43)},
  };
  for (const auto& c : cases) {
    const int n = int(c.sourceColumn.size()), m = int(c.expected.size());
    // The source is two columns wide to match the 2-wide destination, so only the vertical scale
    // differs.
    PixelBuffer source(2, n);
    for (int y = 0; y < n; ++y) {
      const int g = c.sourceColumn[std::size_t(y)];
      source.setPixel(0, y, rgb(g, g, g));
      source.setPixel(1, y, rgb(g, g, g));
    }
    PixelBuffer target(2, m, kBack);
    stretchPixels(target, Rect{0, 0, 2, m}, source, Rect{0, 0, 2, n});
    for (int y = 0; y < m; ++y) {
      const int g = c.expected[std::size_t(y)];
      EXPECT_EQ(target.pixel(0, y), rgb(g, g, g)) << c.name << ", row " << y;
    }
  }
}

// Averaging per channel gives (200 + 0) / 2, (0 + 100) / 2 and (10 + 20) / 2.
TEST(StretchPixels, ChannelsAndColumnsAreAveragedSeparately) {
  PixelBuffer source(2, 1);
  source.setPixel(0, 0, rgb(200, 0, 10));
  source.setPixel(1, 0, rgb(0, 100, 20));
  PixelBuffer target(1, 1, kBack);
  stretchPixels(target, Rect{0, 0, 1, 1}, source, Rect{0, 0, 2, 1});
  EXPECT_EQ(target.pixel(0, 0), rgb(100, 50, 15));
}

// The target's rows 3 .. 4 fall off its 3-row height and are clipped; the neighbouring column 0
// must stay background.
TEST(StretchPixels, EdgesRepeatOutsideTheSourceAndClipOutsideTheTarget) {
  PixelBuffer source(1, 2);
  source.setPixel(0, 0, rgb(10, 10, 10));
  source.setPixel(0, 1, rgb(50, 50, 50));
  PixelBuffer target(3, 3, kBack);
  // Source rows 1 .. 2 (row 2 repeats row 1) onto target rows 1 .. 4.
  stretchPixels(target, Rect{1, 1, 2, 5}, source, Rect{0, 1, 1, 3});
  EXPECT_EQ(target.pixel(1, 1), rgb(50, 50, 50));
  EXPECT_EQ(target.pixel(1, 2), rgb(50, 50, 50));
  EXPECT_EQ(target.pixel(0, 1), kBack);
  // A zero-width destination and an empty source buffer must each leave the target unchanged.
  stretchPixels(target, Rect{0, 0, 0, 3}, source, Rect{0, 0, 1, 2});   // empty: nothing
  stretchPixels(target, Rect{0, 0, 3, 3}, PixelBuffer{}, Rect{0, 0, 1, 2});
  EXPECT_EQ(target.pixel(0, 0), kBack);
}

// The first rectangle clips to columns 0 .. 1 and rows 1 .. 2. A rectangle whose left exceeds its
// right fills nothing, and setPixel outside the buffer is ignored. A negative width constructs an
// empty buffer.
TEST(PixelBuffer, FillAndSetAreClipped) {
  PixelBuffer b(4, 3, kBack);
  b.fillRect(Rect{-10, 1, 2, 100}, kInk);
  b.fillRect(Rect{3, 0, 1, 3}, kInk);  // inverted: nothing
  b.setPixel(-1, 0, kInk);
  b.setPixel(4, 0, kInk);
  EXPECT_EQ(inked(b), (PixelSet{{0, 1}, {1, 1}, {0, 2}, {1, 2}}));
  EXPECT_EQ(PixelBuffer(-3, 5).width(), 0);
}

// Every destination pixel against the area average computed the plain way
// (overlap of each source pixel, 64-bit sums, integer division), for
// shrinking, growing and 1:1 scales of noisy pixels, with source rectangles
// reaching past the edges (which repeat) and targets reaching past theirs
// (which clip).
TEST(StretchPixels, MatchesAPlainAreaAverage) {
  // A linear congruential sequence fills the pixels; its top 24 bits become RGB under a fully
  // opaque alpha, so every pixel is noise.
  PixelBuffer source(70, 61);
  std::uint32_t seed = 12345;
  for (int y = 0; y < source.height(); ++y)
    for (int x = 0; x < source.width(); ++x) {
      seed = seed * 1664525u + 1013904223u;
      source.setPixel(x, y, 0xFF000000u | (seed >> 8));
    }
  const struct {
    Rect src;
    int width, height;
    Point at;  // where the destination rectangle starts in the target
  } cases[] = {{{0, 0, 61, 61}, 33, 33, {}},       {{5, 15, 15, 46}, 10, 33, {}}, {{0, 6, 70, 55}, 70, 33, {}},
               {{3, 0, 10, 7}, 23, 19, {}},         {{0, 0, 70, 61}, 1, 1, {}},    {{9, 9, 10, 10}, 5, 4, {}},
               {{-4, -3, 8, 70}, 12, 33, {}},       {{60, 50, 80, 70}, 20, 7, {}}, {{2, 6, 40, 55}, 38, 33, {-5, -2}},
               {{2, 6, 40, 55}, 38, 33, {7, 4}},    {{-4, 0, 30, 61}, 30, 33, {-10, 0}}};
  for (const auto& c : cases) {
    // The target is the destination's size; rows and columns that fall off
    // it keep the background.
    PixelBuffer target(c.width, c.height, kBack);
    stretchPixels(target, Rect{c.at.x, c.at.y, c.at.x + c.width, c.at.y + c.height}, source, c.src);
    // Both axes are measured in a shared unit of n·m. Destination pixel i spans [i·n, (i+1)·n) and
    // source pixel k spans [k·m, (k+1)·m). For 3 to 2, destination pixel 0 spans [0, 3) and
    // overlaps source 0 by 2 and source 1 by 1.
    const std::int64_t n = c.src.width(), m = c.width, ny = c.src.height(), my = c.height;
    const auto overlap = [](std::int64_t lo, std::int64_t hi, std::int64_t a, std::int64_t b) {
      return std::max<std::int64_t>(0, std::min(hi, b) - std::max(lo, a));
    };
    for (int j = 0; j < c.height; ++j) {
      for (int i = 0; i < c.width; ++i) {
        const int tx = c.at.x + i, ty = c.at.y + j;
        // Destination pixels that fall off the target are not compared.
        if (!target.contains(tx, ty)) continue;
        std::int64_t sum[3] = {};
        for (int l = 0; l < ny; ++l) {
          // Along each axis the overlaps add up to the destination pixel's length, n or ny, so the
          // weights total n·ny.
          const std::int64_t wy = overlap(j * ny, (j + 1) * ny, l * my, (l + 1) * my);
          for (int k = 0; k < n; ++k) {
            const std::int64_t w = wy * overlap(i * n, (i + 1) * n, k * m, (k + 1) * m);
            // Clamping repeats the edge pixel for source rectangles that reach past the buffer.
            const std::uint32_t p = source.pixel(std::clamp(c.src.left + k, 0, source.width() - 1),
                                                 std::clamp(c.src.top + l, 0, source.height() - 1));
            // Channel 0 is red at bits 16 .. 23, then green at 8 .. 15, then blue at 0 .. 7.
            for (int ch = 0; ch < 3; ++ch) sum[ch] += w * ((p >> (16 - 8 * ch)) & 0xFF);
          }
        }
        const std::int64_t total = n * ny;
        // Adding half the total before dividing rounds halves up, matching the 127.5 to 128 case
        // above.
        const std::uint32_t want = rgb(static_cast<int>((sum[0] + total / 2) / total),
                                       static_cast<int>((sum[1] + total / 2) / total),
                                       static_cast<int>((sum[2] + total / 2) / total));
        ASSERT_EQ(target.pixel(tx, ty), want)
            << "source " << c.src.width() << "x" << c.src.height() << " at (" << c.src.left << ", " << c.src.top
            << ") to " << c.width << "x" << c.height << " at (" << c.at.x << ", " << c.at.y << "), pixel (" << i
            << ", " << j << ")";
      }
    }
    // What fell off the target's left or top edge moved nothing into it:
    // the pixels the destination does not cover keep the background.
    for (int ty = 0; ty < c.height; ++ty) {
      for (int tx = 0; tx < c.width; ++tx) {
        // Only the band left uncovered by a destination that starts inside the target is checked
        // here; the covered pixels were compared above.
        if (tx < c.at.x || ty < c.at.y) {
          ASSERT_EQ(target.pixel(tx, ty), kBack) << "uncovered pixel (" << tx << ", " << ty << ")";
        }
      }
    }
  }
}

}  // namespace
}  // namespace trv::viewer
