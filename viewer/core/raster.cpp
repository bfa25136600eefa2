#include "viewer/core/raster.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace trv::viewer {

PixelBuffer::PixelBuffer(int width, int height, std::uint32_t fill)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      pixels_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), fill) {}

void PixelBuffer::fillRect(Rect r, std::uint32_t colour) {
  const int left = std::max(r.left, 0);
  const int top = std::max(r.top, 0);
  const int right = std::min(r.right, width_);
  const int bottom = std::min(r.bottom, height_);
  if (left >= right) return;
  for (int y = top; y < bottom; ++y) {
    std::fill(pixels_.begin() + static_cast<std::ptrdiff_t>(index(left, y)),
              pixels_.begin() + static_cast<std::ptrdiff_t>(index(right, y)), colour);
  }
}

void drawLine(PixelBuffer& target, Point from, Point to, const Pen& pen) {
  // All arithmetic in 64 bits: differences of two ints need 33 bits.
  const std::int64_t dx = std::int64_t{to.x} - from.x;
  const std::int64_t dy = std::int64_t{to.y} - from.y;
  if (dx == 0 && dy == 0) return;
  const bool xMajor = std::llabs(dx) >= std::llabs(dy);
  const std::int64_t major = xMajor ? std::llabs(dx) : std::llabs(dy);  // number of steps
  const std::int64_t minor = xMajor ? std::llabs(dy) : std::llabs(dx);
  const std::int64_t majorStep = (xMajor ? dx : dy) < 0 ? -1 : 1;
  const std::int64_t minorStep = (xMajor ? dy : dx) < 0 ? -1 : 1;
  const std::int64_t major0 = xMajor ? from.x : from.y;
  const std::int64_t minor0 = xMajor ? from.y : from.x;
  const std::int64_t limit = xMajor ? target.width() : target.height();

  // Steps i = 0 .. major-1 (the end point is step `major`, never set) whose
  // major coordinate major0 + majorStep*i lies in [0, limit).
  std::int64_t first = 0;
  std::int64_t last = major - 1;
  if (majorStep > 0) {
    first = std::max<std::int64_t>(first, -major0);
    last = std::min<std::int64_t>(last, limit - 1 - major0);
  } else {
    first = std::max<std::int64_t>(first, major0 - (limit - 1));
    last = std::min<std::int64_t>(last, major0);
  }
  if (first > last) return;

  // Minor offset of step i: floor((2*i*minor + major) / (2*major)), i.e.
  // i*minor/major rounded half up. Start it at `first` (the product needs up
  // to 67 bits), then advance it Bresenham-style in 64 bits.
  const std::int64_t twoMajor = 2 * major;
  const __int128 numerator = static_cast<__int128>(2) * first * minor + major;
  std::int64_t offset = static_cast<std::int64_t>(numerator / twoMajor);
  std::int64_t remainder = static_cast<std::int64_t>(numerator % twoMajor);

  const bool wide = pen.width >= 2;
  auto plot = [&](std::int64_t x, std::int64_t y) {
    if (x >= 0 && y >= 0 && x < target.width() && y < target.height()) {
      target.setPixel(static_cast<int>(x), static_cast<int>(y), pen.colour);
    }
  };
  for (std::int64_t i = first; i <= last; ++i) {
    const std::int64_t m = major0 + majorStep * i;
    const std::int64_t n = minor0 + minorStep * offset;
    if (xMajor) {
      plot(m, n);
      if (wide) plot(m, n - 1);
    } else {
      plot(n, m);
      if (wide) plot(n - 1, m);
    }
    remainder += 2 * minor;
    if (remainder >= twoMajor) {
      remainder -= twoMajor;
      ++offset;
    }
  }
}

Pen Painter::selectPen(const Pen& pen) {
  const Pen previous = pen_;
  pen_ = pen;
  return previous;
}

void Painter::lineTo(Point p) {
  drawLine(*target_, position_, p, pen_);
  position_ = p;
}

namespace {

// One axis of a clipped copy: the offsets [begin, end) of the requested
// extent that stay inside both the source and the target.
struct Span {
  std::int64_t begin;
  std::int64_t end;
};

Span clipSpan(int dst, int src, int extent, int dstLimit, int srcLimit) {
  std::int64_t begin = std::max<std::int64_t>({0, -std::int64_t{dst}, -std::int64_t{src}});
  std::int64_t end = std::min<std::int64_t>(
      {std::int64_t{extent}, std::int64_t{dstLimit} - dst, std::int64_t{srcLimit} - src});
  return {begin, std::max(begin, end)};
}

}  // namespace

void copyPixels(PixelBuffer& target, int dstX, int dstY, int width, int height,
                const PixelBuffer& source, int srcX, int srcY) {
  const Span xs = clipSpan(dstX, srcX, width, target.width(), source.width());
  const Span ys = clipSpan(dstY, srcY, height, target.height(), source.height());
  if (xs.begin == xs.end || ys.begin == ys.end) return;
  const auto rowBytes = static_cast<std::size_t>(xs.end - xs.begin) * sizeof(std::uint32_t);
  auto copyRow = [&](std::int64_t j) {
    const std::uint32_t* from = source.data() + (srcY + j) * source.width() + (srcX + xs.begin);
    std::uint32_t* to = target.data() + (dstY + j) * target.width() + (dstX + xs.begin);
    std::memmove(to, from, rowBytes);  // memmove: the rows may overlap in one buffer
  };
  // Within one buffer, copying downwards must start at the bottom row so that
  // no source row is overwritten before it is read.
  if (&target == &source && dstY > srcY) {
    for (std::int64_t j = ys.end - 1; j >= ys.begin; --j) copyRow(j);
  } else {
    for (std::int64_t j = ys.begin; j < ys.end; ++j) copyRow(j);
  }
}

namespace {

// Area weights of one axis: source extent n mapped onto destination extent
// m. In units of 1/m source pixel, destination pixel j covers [j*n, (j+1)*n)
// and source pixel k covers [k*m, (k+1)*m); the overlap is the weight, and
// the weights of one destination pixel add up to n.
struct Tap {
  int source;  // source offset 0 .. n-1
  std::int64_t weight;
};

struct AxisWeights {
  std::vector<Tap> taps;
  std::vector<std::size_t> begin;  // m + 1 entries into taps
};

// floor(dividend / divisor) for 0 <= dividend and 0 < divisor, with the
// divisor's reciprocal computed once: below 2^52 (every rectangle of a real
// window) the product with the reciprocal is within one of the quotient and
// is corrected to it exactly, at a fraction of the time of the 64-bit
// division that three channels of every pixel would otherwise spend.
class ExactDivision {
 public:
  explicit ExactDivision(std::int64_t divisor) : divisor_(divisor), reciprocal_(1.0 / static_cast<double>(divisor)) {}

  int operator()(std::int64_t dividend) const {
    if (dividend >= (std::int64_t{1} << 52)) return static_cast<int>(dividend / divisor_);
    auto q = static_cast<std::int64_t>(static_cast<double>(dividend) * reciprocal_);
    if (q * divisor_ > dividend) {
      --q;
    } else if ((q + 1) * divisor_ <= dividend) {
      ++q;
    }
    return static_cast<int>(q);
  }

 private:
  std::int64_t divisor_;
  double reciprocal_;
};

AxisWeights areaWeights(int n, int m) {
  AxisWeights w;
  w.begin.reserve(static_cast<std::size_t>(m) + 1);
  for (std::int64_t j = 0; j < m; ++j) {
    w.begin.push_back(w.taps.size());
    const std::int64_t lo = j * n;
    const std::int64_t hi = (j + 1) * n;
    for (std::int64_t k = lo / m; k * m < hi && k < n; ++k) {
      const std::int64_t overlap = std::min(hi, (k + 1) * m) - std::max(lo, k * m);
      if (overlap > 0) w.taps.push_back({static_cast<int>(k), overlap});
    }
  }
  w.begin.push_back(w.taps.size());
  return w;
}

// floor(x / d) for 0 <= x < 2^24 and 0 < d < 2^24 as one multiplication and
// one shift: with k = 24 + ceil(log2 d) and m = ceil(2^k / d), m * d exceeds
// 2^k by less than d <= 2^(k - 24), which keeps floor(x * m / 2^k) equal to
// the quotient for every x below 2^24 (Granlund and Montgomery); x * m stays
// below 2^50.
class SmallDivision {
 public:
  explicit SmallDivision(std::uint32_t divisor) {
    int log = 0;
    while ((std::uint64_t{1} << log) < divisor) ++log;
    shift_ = 24 + log;
    const std::uint64_t power = std::uint64_t{1} << shift_;
    multiplier_ = (power + divisor - 1) / divisor;
  }
  std::uint32_t operator()(std::uint32_t x) const { return static_cast<std::uint32_t>((x * multiplier_) >> shift_); }

 private:
  std::uint64_t multiplier_ = 0;
  int shift_ = 0;
};

// The horizontal scale 1:1 (the acceleration bands: 360 columns onto 360).
// The horizontal weights are then one tap of weight n per column, and the
// general rounding floor((n*S + floor(n*H/2)) / (n*H)) of a vertical sum S
// over H source rows equals floor((2*S + H) / (2*H)): for H even or n*H even
// the two fractions are the same number, and for n*H odd (so H odd) 2*S + H
// is odd and never lands on a multiple of 2*H, where alone they could
// differ. Sums stay below 2^24 for up to 2^15 source rows, the bands have 61.
bool stretchRowsOnly(PixelBuffer& target, Rect dst, const PixelBuffer& source, Rect src, const AxisWeights& wy,
                     const std::vector<int>& columns) {
  const std::int64_t rows = src.height();
  if (rows >= (std::int64_t{1} << 15)) return false;
  const auto h = static_cast<std::uint32_t>(rows);
  const SmallDivision byTwiceRows(2 * h);
  // Destination columns inside the target.
  const int first = static_cast<int>(std::clamp<std::int64_t>(-std::int64_t{dst.left}, 0, dst.width()));
  const int last = static_cast<int>(
      std::clamp<std::int64_t>(std::int64_t{target.width()} - dst.left, first, dst.width()));
  std::vector<const std::uint32_t*> lines;
  std::vector<std::uint32_t> weights;
  for (int j = 0; j < dst.height(); ++j) {
    const std::int64_t ty = std::int64_t{dst.top} + j;
    if (ty < 0 || ty >= target.height()) continue;
    lines.clear();
    weights.clear();
    for (std::size_t a = wy.begin[static_cast<std::size_t>(j)]; a < wy.begin[static_cast<std::size_t>(j) + 1]; ++a) {
      const auto y = static_cast<int>(
          std::clamp<std::int64_t>(std::int64_t{src.top} + wy.taps[a].source, 0, source.height() - 1));
      lines.push_back(source.data() + static_cast<std::ptrdiff_t>(y) * source.width());
      weights.push_back(static_cast<std::uint32_t>(wy.taps[a].weight));  // each at most H
    }
    std::uint32_t* out = target.data() + static_cast<std::ptrdiff_t>(ty) * target.width();
    for (int i = first; i < last; ++i) {
      const int column = columns[static_cast<std::size_t>(i)];
      std::uint32_t r = 0, g = 0, b = 0;
      for (std::size_t a = 0; a < lines.size(); ++a) {
        const std::uint32_t p = lines[a][column];
        r += weights[a] * ((p >> 16) & 0xFF);
        g += weights[a] * ((p >> 8) & 0xFF);
        b += weights[a] * (p & 0xFF);
      }
      out[std::int64_t{dst.left} + i] = rgb(static_cast<int>(byTwiceRows(2 * r + h)),
                                            static_cast<int>(byTwiceRows(2 * g + h)),
                                            static_cast<int>(byTwiceRows(2 * b + h)));
    }
  }
  return true;
}

}  // namespace

void stretchPixels(PixelBuffer& target, Rect dst, const PixelBuffer& source, Rect src) {
  if (dst.width() <= 0 || dst.height() <= 0 || src.width() <= 0 || src.height() <= 0) return;
  if (source.width() == 0 || source.height() == 0) return;
  if (&target == &source) {
    const PixelBuffer copy = source;
    stretchPixels(target, dst, copy, src);
    return;
  }
  const AxisWeights wx = areaWeights(src.width(), dst.width());
  const AxisWeights wy = areaWeights(src.height(), dst.height());
  const std::int64_t total = std::int64_t{src.width()} * src.height();
  const ExactDivision byTotal(total);
  // Source columns, with the edge repeated outside the source.
  std::vector<int> columns(static_cast<std::size_t>(src.width()));
  for (int k = 0; k < src.width(); ++k) {
    columns[static_cast<std::size_t>(k)] = static_cast<int>(
        std::clamp<std::int64_t>(std::int64_t{src.left} + k, 0, source.width() - 1));
  }
  if (src.width() == dst.width() && stretchRowsOnly(target, dst, source, src, wy, columns)) return;
  // Separable: first the vertical weights into one accumulated source row
  // (three channels), then the horizontal weights out of it.
  std::vector<std::int64_t> row(3 * static_cast<std::size_t>(src.width()));
  for (int j = 0; j < dst.height(); ++j) {
    const std::int64_t ty = std::int64_t{dst.top} + j;
    if (ty < 0 || ty >= target.height()) continue;
    std::fill(row.begin(), row.end(), 0);
    for (std::size_t a = wy.begin[static_cast<std::size_t>(j)]; a < wy.begin[static_cast<std::size_t>(j) + 1]; ++a) {
      const Tap& tap = wy.taps[a];
      const auto y = static_cast<int>(std::clamp<std::int64_t>(std::int64_t{src.top} + tap.source, 0, source.height() - 1));
      const std::uint32_t* line = source.data() + static_cast<std::ptrdiff_t>(y) * source.width();
      for (std::size_t k = 0; k < columns.size(); ++k) {
        const std::uint32_t p = line[columns[k]];
        row[3 * k] += tap.weight * ((p >> 16) & 0xFF);
        row[3 * k + 1] += tap.weight * ((p >> 8) & 0xFF);
        row[3 * k + 2] += tap.weight * (p & 0xFF);
      }
    }
    for (int i = 0; i < dst.width(); ++i) {
      const std::int64_t tx = std::int64_t{dst.left} + i;
      if (tx < 0 || tx >= target.width()) continue;
      std::int64_t r = 0, g = 0, b = 0;
      for (std::size_t c = wx.begin[static_cast<std::size_t>(i)]; c < wx.begin[static_cast<std::size_t>(i) + 1]; ++c) {
        const Tap& tap = wx.taps[c];
        const auto k = static_cast<std::size_t>(tap.source);
        r += tap.weight * row[3 * k];
        g += tap.weight * row[3 * k + 1];
        b += tap.weight * row[3 * k + 2];
      }
      auto channel = [&](std::int64_t sum) { return byTotal(sum + total / 2); };
      target.setPixel(static_cast<int>(tx), static_cast<int>(ty), rgb(channel(r), channel(g), channel(b)));
    }
  }
}

}  // namespace trv::viewer
