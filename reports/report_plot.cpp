#include "reports/report_plot.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "common/intensity.h"

namespace trv::reports {

namespace {

struct Rgb {
  double r, g, b;
};

// Traces and marks: colours that stay apart for readers with red-green
// colour blindness (Okabe-Ito), axes and text in near black.
constexpr std::array<Rgb, 3> kAxisColours{{{0.00, 0.45, 0.70}, {0.00, 0.62, 0.45}, {0.80, 0.40, 0.00}}};
constexpr std::array<const char*, 3> kAxisNames{"EW (X)", "NS (Y)", "UD (Z)"};
constexpr Rgb kInk{0.10, 0.10, 0.10};
constexpr Rgb kGrid{0.86, 0.86, 0.86};
constexpr Rgb kTrigger{0.84, 0.15, 0.16};
constexpr Rgb kRealtime{0.80, 0.47, 0.65};
constexpr Rgb kOfficial{0.10, 0.10, 0.10};
constexpr const char* kFont = "DejaVu Sans";

constexpr double kLeft = 120, kRight = 40;
constexpr double kTop = 150;   // below title and legend
constexpr double kBottom = 80;  // x tick labels and axis title
constexpr double kGap = 30;     // between panels

struct Box {
  double x, y, w, h;
};

using Cairo = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;
using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

void setColour(cairo_t* cr, const Rgb& c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

void font(cairo_t* cr, double size, bool bold = false) {
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

double textWidth(cairo_t* cr, const std::string& text) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, text.c_str(), &e);
  return e.x_advance;
}

// Text with its anchor: align 0 left, 0.5 centre, 1 right of x; y is the baseline.
void text(cairo_t* cr, double x, double y, const std::string& s, double align = 0.0) {
  cairo_move_to(cr, x - align * textWidth(cr, s), y);
  cairo_show_text(cr, s.c_str());
}

// Text on a white patch, so that it stays readable over traces.
void label(cairo_t* cr, double x, double y, const std::string& s, double align, const Rgb& colour) {
  cairo_font_extents_t fe;
  cairo_font_extents(cr, &fe);
  const double w = textWidth(cr, s);
  const double left = x - align * w;
  cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
  cairo_rectangle(cr, left - 4, y - fe.ascent - 2, w + 8, fe.ascent + fe.descent + 4);
  cairo_fill(cr);
  setColour(cr, colour);
  text(cr, x, y, s, align);
}

std::string fixed(double v, int decimals) {
  char t[64];
  std::snprintf(t, sizeof t, "%.*f", decimals, v);
  return t;
}

// A tick step of 1, 2 or 5 times a power of ten giving about `wanted` steps over span.
double niceStep(double span, double wanted) {
  const double raw = span / wanted;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * magnitude >= raw) return m * magnitude;
  }
  return 10.0 * magnitude;
}

int decimalsFor(double step) { return step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9)); }

void hline(cairo_t* cr, double x0, double x1, double y) {
  cairo_move_to(cr, x0, std::round(y) + 0.5);
  cairo_line_to(cr, x1, std::round(y) + 0.5);
}
void vline(cairo_t* cr, double x, double y0, double y1) {
  cairo_move_to(cr, std::round(x) + 0.5, y0);
  cairo_line_to(cr, std::round(x) + 0.5, y1);
}

class Figure {
 public:
  Figure(cairo_t* cr, const EventAnalysis& a) : cr_(cr), a_(a), n_(a.series.accelGal.size()) {
    const double plotHeight = kPlotHeight - kTop - kBottom - 3 * kGap;
    const double accelHeight = plotHeight * 0.24;
    const double intensityHeight = plotHeight - 3 * accelHeight;
    double y = kTop;
    for (auto& box : accelBoxes_) {
      box = {kLeft, y, kPlotWidth - kLeft - kRight, accelHeight};
      y += accelHeight + kGap;
    }
    intensityBox_ = {kLeft, y, kPlotWidth - kLeft - kRight, intensityHeight};
    seconds_ = static_cast<double>(n_) / kSampleRateHz;
    timeStep_ = niceStep(seconds_, 12);
  }

  void draw() {
    cairo_set_source_rgb(cr_, 1, 1, 1);
    cairo_paint(cr_);
    title();
    legend();
    const double peak = std::max({a_.summary.peakAxisGal[0], a_.summary.peakAxisGal[1], a_.summary.peakAxisGal[2], 1e-3});
    const double step = niceStep(peak, 2.2);
    const double range = std::ceil(peak / step) * step;
    for (std::size_t axis = 0; axis < 3; ++axis) accelPanel(axis, range, step);
    intensityPanel();
    timeAxis();
    // The vertical axis titles.
    font(cr_, 17);
    setColour(cr_, kInk);
    verticalText(28, accelBoxes_[0].y + (accelBoxes_[2].y + accelBoxes_[2].h - accelBoxes_[0].y) / 2,
                 "Acceleration (gal)");
    verticalText(28, intensityBox_.y + intensityBox_.h / 2, "Intensity");
  }

 private:
  double xOf(double seconds, const Box& b) const { return b.x + b.w * seconds / seconds_; }

  void verticalText(double x, double yCentre, const std::string& s) {
    cairo_save(cr_);
    cairo_translate(cr_, x, yCentre);
    cairo_rotate(cr_, -M_PI / 2);
    text(cr_, 0, 0, s, 0.5);
    cairo_restore(cr_);
  }

  void title() {
    const EventSummary& s = a_.summary;
    setColour(cr_, kInk);
    font(cr_, 27, true);
    text(cr_, kLeft, 42,
         s.name + "    JMA instrumental intensity " + fixed(s.jma.intensity, 1) + " (" +
             kJmaClassLabels[static_cast<std::size_t>(s.jma.intensityClass)] + ")    a = " +
             fixed(s.jma.accel03Gal, 2) + " gal");
    font(cr_, 17);
    std::string line = s.start ? formatTime(*s.start) + "    " : std::string();
    line += fixed(s.lengthSeconds, 2) + " s    PGA EW " + fixed(s.peakAxisGal[0], 1) + ", NS " +
            fixed(s.peakAxisGal[1], 1) + ", UD " + fixed(s.peakAxisGal[2], 1) + ", vector " +
            fixed(s.peakVectorGal, 1) + " gal    PGV " + fixed(s.peakVelocityCmS, 2) + " cm/s    MMI " +
            fixed(s.mmi, 1) + " (" + kMmiClassLabels[static_cast<std::size_t>(s.mmiClass)] + ")";
    text(cr_, kLeft, 74, line);
    text(cr_, kLeft, 100,
         std::string(s.realtimeFromFile ? "Real-time intensity shown by the station: max "
                                        : "Real-time intensity as the station computes it: max ") +
             fixed(s.realtimeMax, 1));
  }

  // One entry: a short line in the entry's style, then its name.
  double legendEntry(double x, double y, const Rgb& c, const std::string& name, bool dashed, double width) {
    cairo_save(cr_);
    setColour(cr_, c);
    cairo_set_line_width(cr_, width);
    if (dashed) {
      const double dash[] = {7, 4};
      cairo_set_dash(cr_, dash, 2, 0);
    }
    cairo_move_to(cr_, x, y - 6);
    cairo_line_to(cr_, x + 34, y - 6);
    cairo_stroke(cr_);
    cairo_restore(cr_);
    setColour(cr_, kInk);
    text(cr_, x + 42, y, name);
    return x + 42 + textWidth(cr_, name) + 30;
  }

  void legend() {
    font(cr_, 16);
    const double y = 132;
    double x = kLeft;
    for (std::size_t axis = 0; axis < 3; ++axis) x = legendEntry(x, y, kAxisColours[axis], kAxisNames[axis], false, 2);
    if (a_.summary.triggerSample) x = legendEntry(x, y, kTrigger, "trigger", true, 2);
    x = legendEntry(x, y, kRealtime, a_.summary.realtimeFromFile ? "real-time intensity (station)"
                                                                 : "real-time intensity (station method)",
                    false, 2.5);
    legendEntry(x, y, kOfficial, "official intensity (JMA method)", true, 2);
  }

  void frame(const Box& b) {
    setColour(cr_, kGrid);
    cairo_set_line_width(cr_, 1);
    for (double t = timeStep_; t < seconds_ - 1e-9; t += timeStep_) vline(cr_, xOf(t, b), b.y, b.y + b.h);
    cairo_stroke(cr_);
  }

  void border(const Box& b) {
    setColour(cr_, kInk);
    cairo_set_line_width(cr_, 1.2);
    cairo_rectangle(cr_, std::round(b.x) + 0.5, std::round(b.y) + 0.5, std::round(b.w), std::round(b.h));
    cairo_stroke(cr_);
  }

  void triggerMark(const Box& b, bool named) {
    if (!a_.summary.triggerSample) return;
    const double x = xOf(static_cast<double>(*a_.summary.triggerSample) / kSampleRateHz, b);
    cairo_save(cr_);
    setColour(cr_, kTrigger);
    cairo_set_line_width(cr_, 1.6);
    const double dash[] = {7, 4};
    cairo_set_dash(cr_, dash, 2, 0);
    vline(cr_, x, b.y, b.y + b.h);
    cairo_stroke(cr_);
    cairo_restore(cr_);
    if (named) {
      font(cr_, 14);
      label(cr_, x + 5, b.y + b.h - 8, "trigger", 0.0, kTrigger);
    }
  }

  // The trace, drawn as its minimum and maximum in every pixel column when
  // there are more samples than pixels, so that no peak falls between pixels.
  template <class Value>
  void trace(const Box& b, Value value, double lo, double hi, const Rgb& c, double width) {
    const auto yOf = [&](double v) { return b.y + b.h * (hi - std::clamp(v, lo, hi)) / (hi - lo); };
    cairo_save(cr_);
    cairo_rectangle(cr_, b.x, b.y, b.w, b.h);
    cairo_clip(cr_);
    setColour(cr_, c);
    cairo_set_line_width(cr_, width);
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
    const auto columns = static_cast<std::size_t>(b.w);
    if (n_ <= 2 * columns) {
      for (std::size_t i = 0; i < n_; ++i) {
        const double x = xOf(static_cast<double>(i) / kSampleRateHz, b);
        if (i == 0) cairo_move_to(cr_, x, yOf(value(i)));
        else cairo_line_to(cr_, x, yOf(value(i)));
      }
    } else {
      for (std::size_t col = 0; col < columns; ++col) {
        const std::size_t first = col * n_ / columns;
        const std::size_t last = std::max(first + 1, (col + 1) * n_ / columns);
        double mn = value(first), mx = mn;
        for (std::size_t i = first + 1; i < last; ++i) {
          mn = std::min(mn, value(i));
          mx = std::max(mx, value(i));
        }
        const double x = b.x + static_cast<double>(col) + 0.5;
        if (col == 0) cairo_move_to(cr_, x, yOf(mn));
        else cairo_line_to(cr_, x, yOf(mn));
        cairo_line_to(cr_, x, yOf(mx));
      }
    }
    cairo_stroke(cr_);
    cairo_restore(cr_);
  }

  void accelPanel(std::size_t axis, double range, double step) {
    const Box& b = accelBoxes_[axis];
    frame(b);
    // Horizontal gridlines and value ticks.
    font(cr_, 14);
    const int decimals = decimalsFor(step);
    for (double v = -range; v <= range + step * 1e-6; v += step) {
      const double y = b.y + b.h * (range - v) / (2 * range);
      setColour(cr_, std::abs(v) < step * 1e-6 ? Rgb{0.6, 0.6, 0.6} : kGrid);
      cairo_set_line_width(cr_, 1);
      hline(cr_, b.x, b.x + b.w, y);
      cairo_stroke(cr_);
      setColour(cr_, kInk);
      text(cr_, b.x - 8, y + 5, fixed(std::abs(v) < step * 1e-6 ? 0.0 : v, decimals), 1.0);
    }
    trace(b, [&](std::size_t i) { return a_.series.accelGal[i][axis]; }, -range, range, kAxisColours[axis], 1.0);
    triggerMark(b, axis == 0);
    border(b);
    font(cr_, 16, true);
    label(cr_, b.x + 10, b.y + 22, kAxisNames[axis], 0.0, kAxisColours[axis]);
    font(cr_, 15);
    label(cr_, b.x + b.w - 10, b.y + 22, "peak " + fixed(a_.summary.peakAxisGal[axis], 1) + " gal", 1.0, kInk);
  }

  void intensityPanel() {
    const Box& b = intensityBox_;
    const auto& series = a_.series.realtimeIntensity;
    const double seriesMin = series.empty() ? 0.0 : *std::min_element(series.begin(), series.end());
    const double top = std::max(a_.summary.jma.intensity, a_.summary.realtimeMax);
    const double lo = std::clamp(std::floor(std::min(seriesMin, a_.summary.jma.intensity)), -3.0, 0.0);
    const double hi = std::max(std::ceil(top + 0.5), lo + 2.0);
    const double step = 1.0;  // one intensity unit
    frame(b);
    font(cr_, 14);
    for (double v = lo; v <= hi + 1e-9; v += step) {
      const double y = b.y + b.h * (hi - v) / (hi - lo);
      setColour(cr_, kGrid);
      cairo_set_line_width(cr_, 1);
      hline(cr_, b.x, b.x + b.w, y);
      cairo_stroke(cr_);
      setColour(cr_, kInk);
      text(cr_, b.x - 8, y + 5, fixed(v, decimalsFor(step)), 1.0);
    }
    trace(b, [&](std::size_t i) { return series[i]; }, lo, hi, kRealtime, 2.0);
    // The official intensity: one value for the whole record.
    const double y = b.y + b.h * (hi - a_.summary.jma.intensity) / (hi - lo);
    cairo_save(cr_);
    setColour(cr_, kOfficial);
    cairo_set_line_width(cr_, 1.8);
    const double dash[] = {7, 4};
    cairo_set_dash(cr_, dash, 2, 0);
    hline(cr_, b.x, b.x + b.w, y);
    cairo_stroke(cr_);
    cairo_restore(cr_);
    triggerMark(b, false);
    border(b);
    font(cr_, 15);
    label(cr_, b.x + b.w - 10, y - 8,
          "official " + fixed(a_.summary.jma.intensity, 1) + " (" +
              kJmaClassLabels[static_cast<std::size_t>(a_.summary.jma.intensityClass)] + ")",
          1.0, kOfficial);
  }

  void timeAxis() {
    const Box& b = intensityBox_;
    font(cr_, 14);
    setColour(cr_, kInk);
    cairo_set_line_width(cr_, 1.2);
    const int decimals = decimalsFor(timeStep_);
    for (double t = 0; t <= seconds_ + 1e-9; t += timeStep_) {
      const double x = xOf(t, b);
      vline(cr_, x, b.y + b.h, b.y + b.h + 6);
      cairo_stroke(cr_);
      text(cr_, x, b.y + b.h + 24, fixed(t, decimals), 0.5);
    }
    font(cr_, 17);
    const std::string from = a_.summary.start ? "Time from " + formatTime(*a_.summary.start) + " (s)" : "Time (s)";
    text(cr_, b.x + b.w / 2, kPlotHeight - 18, from, 0.5);
  }

  cairo_t* cr_;
  const EventAnalysis& a_;
  std::size_t n_;
  std::array<Box, 3> accelBoxes_{};
  Box intensityBox_{};
  double seconds_ = 0;
  double timeStep_ = 1;
};

cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::optional<std::string> renderReportPng(const EventAnalysis& analysis, int language, std::string& error) {
  (void)language;
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPlotWidth, kPlotHeight), &cairo_surface_destroy);
  Cairo cr(cairo_create(surface.get()), &cairo_destroy);
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
    error = std::string("cannot draw the plot: ") + cairo_status_to_string(cairo_status(cr.get()));
    return std::nullopt;
  }
  Figure(cr.get(), analysis).draw();
  cairo_surface_flush(surface.get());
  std::string png;
  const cairo_status_t status = cairo_surface_write_to_png_stream(surface.get(), appendToString, &png);
  if (status != CAIRO_STATUS_SUCCESS || cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
    error = std::string("cannot draw the plot: ") + cairo_status_to_string(status);
    return std::nullopt;
  }
  return png;
}

}  // namespace trv::reports
