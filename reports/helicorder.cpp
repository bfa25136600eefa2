#include "reports/helicorder.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <set>

#include "reports/report_plot_figure.h"

namespace trv::reports {

using plot::Rgb;

namespace {

// Four line colours in turn (Okabe-Ito blue, vermilion, near black,
// bluish green): neighbouring lines stay apart for every reader.
constexpr std::array<Rgb, 4> kLineColours{{{0.00, 0.45, 0.70}, {0.84, 0.37, 0.00}, {0.10, 0.10, 0.10},
                                           {0.00, 0.62, 0.45}}};
constexpr Rgb kRecordingShade{0.95, 0.62, 0.20};  // the report plot's gap shade
constexpr Rgb kDetectionShade{0.80, 0.47, 0.65};
constexpr double kShadeAlpha = 0.45;
constexpr char kFont[] = "Noto Sans";

std::string hhmm(std::int64_t micros, long offsetSeconds) {
  const std::int64_t seconds = micros / 1'000'000 + offsetSeconds;
  const std::int64_t ofDay = ((seconds % 86400) + 86400) % 86400;
  char t[8];
  std::snprintf(t, sizeof t, "%02d:%02d", static_cast<int>(ofDay / 3600), static_cast<int>(ofDay / 60 % 60));
  return t;
}

std::string offsetText(long offsetSeconds) {
  const long a = std::labs(offsetSeconds);
  char t[40];
  std::snprintf(t, sizeof t, "UTC%c%02ld:%02ld", offsetSeconds < 0 ? '-' : '+', a / 3600, a / 60 % 60);
  return t;
}

std::string galText(double gal) {
  char t[32];
  std::snprintf(t, sizeof t, "%g", gal);
  return t;
}

void font(cairo_t* cr, double size, bool bold = false) {
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

}  // namespace

std::optional<HelicorderPoint> HelicorderLayout::pointOf(std::int64_t micros) const {
  const std::int64_t offset = micros - dayStartMicros;
  if (offset < 0 || offset >= 86'400'000'000LL) return std::nullopt;
  const std::int64_t line = offset / lineMicros();
  const std::int64_t column = (offset - line * lineMicros()) * columns / lineMicros();
  return HelicorderPoint{static_cast<int>(line), static_cast<int>(column)};
}

HelicorderDay::HelicorderDay(HelicorderLayout layout)
    : layout_(layout),
      columns_(static_cast<std::size_t>(layout.lines()) * static_cast<std::size_t>(layout.columns)),
      sum_(static_cast<std::size_t>(layout.lines())),
      count_(static_cast<std::size_t>(layout.lines())) {}

void HelicorderDay::add(std::int64_t startMicros, double rateHz, std::span<const std::int32_t> counts) {
  if (rateHz <= 0) return;
  const double periodMicros = 1e6 / rateHz;
  const std::int64_t lineMicros = layout_.lineMicros();
  const std::int64_t dayMicros = 86'400'000'000LL;
  const std::int64_t columns = layout_.columns;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const std::int64_t offset =
        startMicros - layout_.dayStartMicros + std::llround(static_cast<double>(i) * periodMicros);
    if (offset < 0) continue;
    if (offset >= dayMicros) break;
    const std::int64_t line = offset / lineMicros;
    const std::int64_t column = (offset - line * lineMicros) * columns / lineMicros;
    HelicorderColumn& c = columns_[static_cast<std::size_t>(line * columns + column)];
    const std::int32_t v = counts[i];
    if (!c.hasData) {
      c = {v, v, true};
    } else {
      c.min = std::min(c.min, v);
      c.max = std::max(c.max, v);
    }
    sum_[static_cast<std::size_t>(line)] += v;
    ++count_[static_cast<std::size_t>(line)];
    ++samples_;
  }
}

double HelicorderDay::lineMean(int line) const {
  const auto n = count_[static_cast<std::size_t>(line)];
  return n == 0 ? 0.0 : sum_[static_cast<std::size_t>(line)] / static_cast<double>(n);
}

HelicorderGeometry helicorderGeometry(const HelicorderLayout& layout) {
  HelicorderGeometry g;
  g.spacing = layout.lines() <= 48 ? 24 : 14;
  g.height = static_cast<int>(g.top + layout.lines() * g.spacing + 44);
  return g;
}

double helicorderSpacingGal(const HelicorderDay& day, double galPerCount) {
  const HelicorderLayout& l = day.layout();
  std::vector<double> peaks;
  for (int line = 0; line < l.lines(); ++line) {
    const double mean = day.lineMean(line);
    for (int col = 0; col < l.columns; ++col) {
      const HelicorderColumn& c = day.column(line, col);
      if (c.hasData) peaks.push_back(std::max(c.max - mean, mean - c.min) * galPerCount);
    }
  }
  double background = 0.0;
  if (!peaks.empty()) {
    auto middle = peaks.begin() + static_cast<std::ptrdiff_t>(peaks.size() / 2);
    std::nth_element(peaks.begin(), middle, peaks.end());
    background = *middle;
  }
  // Never finer than 0.01 gal: below that a line shows the sensor's steps.
  const double wanted = std::max(8.0 * background, 0.01);
  const double magnitude = std::pow(10.0, std::floor(std::log10(wanted)));
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * magnitude >= wanted * (1 - 1e-9)) return m * magnitude;
  }
  return 10.0 * magnitude;
}

long systemUtcOffsetSeconds(std::int64_t micros) {
  const std::time_t t = static_cast<std::time_t>(micros / 1'000'000);
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

std::optional<std::string> renderHelicorderPng(const HelicorderDay& day, const HelicorderText& text,
                                               std::string& error) {
  const HelicorderLayout& l = day.layout();
  const HelicorderGeometry g = helicorderGeometry(l);
  using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
  using Cairo = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, g.width, g.height), &cairo_surface_destroy);
  Cairo owner(cairo_create(surface.get()), &cairo_destroy);
  cairo_t* cr = owner.get();
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    error = std::string("cannot draw the helicorder: ") + cairo_status_to_string(cairo_status(cr));
    return std::nullopt;
  }
  const auto offsetAt = [&text](std::int64_t micros) {
    return text.utcOffsetSeconds ? text.utcOffsetSeconds(micros) : 0L;
  };
  const double spacingGal = helicorderSpacingGal(day, text.galPerCount);
  const double right = g.columnX(l, l.columns);
  const double traceTop = g.lineY(0) - g.spacing / 2;
  const double traceBottom = g.lineY(l.lines() - 1) + g.spacing / 2;

  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);

  // Title, scale and time zone.
  std::set<long> offsets;
  for (int line = 0; line < l.lines(); ++line) offsets.insert(offsetAt(l.lineStartMicros(line)));
  std::string zones;
  for (const long o : offsets) zones += (zones.empty() ? "" : " / ") + offsetText(o);
  plot::setColour(cr, plot::kInk);
  font(cr, 20, true);
  plot::text(cr, g.left, 28, text.title);
  font(cr, 14);
  plot::text(cr, g.left, 50,
             "Line spacing " + galText(spacingGal) + " gal; each line without its mean, clipped at \xC2\xB1" +
                 galText(spacingGal / 2) + " gal. " + std::to_string(l.minutesPerLine) +
                 " min per line; times are local time (" + zones + ").");
  if (!text.note.empty()) {
    plot::setColour(cr, Rgb{0.75, 0.10, 0.10});
    plot::text(cr, g.left, 68, text.note);
  }

  // Minutes along the top, a light grid every 5 minutes (every minute on
  // 15-minute lines).
  const int gridMinutes = l.minutesPerLine <= 15 ? 1 : 5;
  font(cr, 12);
  cairo_set_line_width(cr, 1);
  for (int m = 0; m <= l.minutesPerLine; m += gridMinutes) {
    const double x = g.left + (right - g.left) * m / l.minutesPerLine;
    plot::setColour(cr, plot::kGrid);
    plot::vline(cr, x, traceTop, traceBottom);
    cairo_stroke(cr);
    if (m % 5 == 0) {
      plot::setColour(cr, plot::kInk);
      // The first and last labels stay within the lines' width.
      const double align = m == 0 ? 0.0 : m == l.minutesPerLine ? 1.0 : 0.5;
      plot::text(cr, x, traceTop - 6, "+" + std::to_string(m) + " min", align);
    }
  }
  plot::text(cr, g.left - 8, traceTop - 6, "Local", 1.0);

  // Recordings and detections: bands behind the lines they cover.
  for (const HelicorderMark& mark : day.marks) {
    const std::int64_t begin = std::max(mark.beginMicros, l.dayStartMicros);
    const std::int64_t end = std::min(std::max(mark.endMicros, mark.beginMicros + 1), l.lineStartMicros(l.lines()));
    if (end <= begin) continue;
    const auto first = l.pointOf(begin);
    const auto last = l.pointOf(end - 1);
    if (!first || !last) continue;
    plot::setColour(cr, mark.kind == HelicorderMark::Kind::Recording ? kRecordingShade : kDetectionShade,
                    kShadeAlpha);
    for (int line = first->line; line <= last->line; ++line) {
      const int c0 = line == first->line ? first->column : 0;
      const int c1 = line == last->line ? last->column : l.columns - 1;
      const double x0 = g.columnX(l, c0);
      const double x1 = std::max(g.columnX(l, c1 + 1), x0 + 3);  // a short one stays visible
      cairo_rectangle(cr, x0, g.lineY(line) - g.spacing / 2, x1 - x0, g.spacing);
    }
    cairo_fill(cr);
  }

  // The lines: each column from its smallest to its largest value.
  const double pixelsPerCount = text.galPerCount / spacingGal * g.spacing;
  const double half = g.spacing / 2 - 0.5;
  const double columnWidth = std::max(1.0, (right - g.left) / l.columns);
  for (int line = 0; line < l.lines(); ++line) {
    const double y = g.lineY(line);
    const double mean = day.lineMean(line);
    font(cr, 12);
    plot::setColour(cr, plot::kInk);
    plot::text(cr, g.left - 8, y + 4, hhmm(l.lineStartMicros(line), offsetAt(l.lineStartMicros(line))), 1.0);
    if (day.lineSamples(line) == 0) continue;
    for (int col = 0; col < l.columns; ++col) {
      const HelicorderColumn& c = day.column(line, col);
      if (!c.hasData) continue;
      // Up is a larger value; clipped to the line's own band.
      const double top = y - std::clamp((c.max - mean) * pixelsPerCount, -half, half);
      const double bottom = y - std::clamp((c.min - mean) * pixelsPerCount, -half, half);
      cairo_rectangle(cr, g.columnX(l, col), top - 0.5, columnWidth, std::max(1.0, bottom - top + 1));
    }
    plot::setColour(cr, kLineColours[static_cast<std::size_t>(line) % kLineColours.size()]);
    cairo_fill(cr);
  }

  // The legend under the lines.
  font(cr, 13);
  double x = g.left;
  const double legendY = traceBottom + 28;
  for (const auto& [shade, name] : {std::pair{kRecordingShade, "recording"}, std::pair{kDetectionShade, "detection"}}) {
    plot::setColour(cr, shade, kShadeAlpha);
    cairo_rectangle(cr, x, legendY - 11, 24, 14);
    cairo_fill(cr);
    plot::setColour(cr, plot::kInk);
    plot::text(cr, x + 30, legendY, name);
    x += 40 + plot::textWidth(cr, name);
  }
  plot::text(cr, right, legendY, "The lines cover the UTC day 00:00-24:00 UTC", 1.0);
  return plot::pngOf(surface.get(), cr, error);
}

}  // namespace trv::reports
