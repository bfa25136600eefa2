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
#include "reports/report_labels.h"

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
constexpr Rgb kWindow{0.10, 0.10, 0.10};
constexpr Rgb kFiltered{0.35, 0.35, 0.35};
constexpr Rgb kExceed{0.84, 0.15, 0.16};
constexpr Rgb kGapShade{0.95, 0.62, 0.20};

constexpr double kLeft = 120, kRight = 70;
constexpr double kPanelWidth = kPlotWidth - kLeft - kRight;
constexpr double kTop = 180;          // below title and legend
constexpr double kGap = 22;           // between panels
constexpr double kAccelHeight = 170;  // each of the three
constexpr double kFilteredHeight = 170;
constexpr double kIntensityHeight = 230;
constexpr double kLowerTop = 1340;    // the zoom and the spectra
constexpr double kLowerHeight = 440;

struct Box {
  double x, y, w, h;
};

using Cairo = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;
using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

void setColour(cairo_t* cr, const Rgb& c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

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
  if (std::abs(v) < 1e-9) v = 0.0;  // no "-0" on an axis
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

void dashed(cairo_t* cr) {
  const double dash[] = {7, 4};
  cairo_set_dash(cr, dash, 2, 0);
}

// A time range of the record on a panel: seconds t0..t1 across the box.
struct TimeAxis {
  double t0, t1;
  double x(double seconds, const Box& b) const { return b.x + b.w * (seconds - t0) / (t1 - t0); }
};

class Figure {
 public:
  Figure(cairo_t* cr, const EventAnalysis& a, const PlotLabels& l)
      : cr_(cr), a_(a), s_(a.summary), l_(l), n_(a.series.accelGal.size()) {
    double y = kTop;
    for (auto& box : accelBoxes_) {
      box = {kLeft, y, kPanelWidth, kAccelHeight};
      y += kAccelHeight + kGap;
    }
    filteredBox_ = {kLeft, y, kPanelWidth, kFilteredHeight};
    y += kFilteredHeight + kGap;
    intensityBox_ = {kLeft, y, kPanelWidth, kIntensityHeight};
    const double zoomWidth = kPanelWidth * 0.52;
    zoomBox_ = {kLeft, kLowerTop, zoomWidth, kLowerHeight};
    spectraBox_ = {kLeft + zoomWidth + 130, kLowerTop, kPanelWidth - zoomWidth - 130, kLowerHeight};
    whole_ = {0.0, static_cast<double>(n_) / kSampleRateHz};
    // The strong part with a margin of a fifth of its length (at least 2 s) each side.
    const double s0 = static_cast<double>(a.series.strongBegin) / kSampleRateHz;
    const double s1 = static_cast<double>(a.series.strongEnd) / kSampleRateHz;
    const double margin = std::max(2.0, 0.2 * (s1 - s0));
    zoom_ = {std::max(0.0, s0 - margin), std::min(whole_.t1, s1 + margin)};
    if (zoom_.t1 - zoom_.t0 < 0.5) zoom_ = whole_;
  }

  void draw() {
    cairo_set_source_rgb(cr_, 1, 1, 1);
    cairo_paint(cr_);
    title();
    legend();
    const double peak = std::max({s_.peakAxisGal[0], s_.peakAxisGal[1], s_.peakAxisGal[2], 1e-3});
    const double step = niceStep(peak, 2.2);
    const double range = std::ceil(peak / step) * step;
    for (std::size_t axis = 0; axis < 3; ++axis) accelPanel(axis, range, step);
    filteredPanel();
    intensityPanel();
    timeTicks(intensityBox_, whole_, 12);
    font(17);
    setColour(cr_, kInk);
    const std::string from = s_.start ? std::string(l_.timeFrom) + " " + formatIsoTime(*s_.start, s_.utcOffsetMinutes)
                                      : std::string(l_.timeFrom).substr(0, std::string(l_.timeFrom).find(')') + 1);
    text(cr_, intensityBox_.x + intensityBox_.w / 2, intensityBox_.y + intensityBox_.h + 50, from, 0.5);
    verticalText(28, accelBoxes_[0].y + (accelBoxes_[2].y + accelBoxes_[2].h - accelBoxes_[0].y) / 2, l_.acceleration);
    verticalText(28, intensityBox_.y + intensityBox_.h / 2, l_.intensity);
    zoomPanel(range, step);
    spectraPanel();
  }

 private:
  void font(double size, bool bold = false) {
    cairo_select_font_face(cr_, l_.font, CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr_, size);
  }

  void verticalText(double x, double yCentre, const std::string& s) {
    cairo_save(cr_);
    cairo_translate(cr_, x, yCentre);
    cairo_rotate(cr_, -M_PI / 2);
    text(cr_, 0, 0, s, 0.5);
    cairo_restore(cr_);
  }

  std::string scaleName(Scale scale) const { return scale == Scale::Mmi ? l_.mmiScale : l_.jmaScale; }

  void title() {
    setColour(cr_, kInk);
    font(22, true);
    text(cr_, kLeft, 40,
         s_.name + "    " + l_.intensityTitle + ": " + fixed(s_.jma.intensity, 1) + " (" + fixed(s_.jma.computed, 3) +
             ")  " + kJmaClassLabels[static_cast<std::size_t>(s_.jma.intensityClass)]);
    font(16);
    double y = 70;
    if (s_.jmaHeader) {
      const auto& h = *s_.jmaHeader;
      std::string line = std::string(l_.site) + ": " + h.siteCode + " " + h.siteName;
      line += "    " + std::string(l_.event) + ": ";
      if (h.origin) line += formatIsoTime(*h.origin, kJstOffsetMinutes).substr(0, 19) + "+09:00 ";
      if (h.magnitude) line += "M" + fixed(*h.magnitude, 1);
      if (h.depthKm) line += ", " + std::string(l_.depth) + " " + fixed(*h.depthKm, 0) + " km";
      if (h.eventLatitude && h.eventLongitude) {
        line += ", " + fixed(*h.eventLatitude, 3) + "N " + fixed(*h.eventLongitude, 3) + "E";
      }
      text(cr_, kLeft, y, line);
      y += 25;
    }
    std::string line = "a = " + fixed(s_.jma.accel03Gal, 2) + " gal    PGA EW " + fixed(s_.peakAxisGal[0], 1) + ", NS " +
                       fixed(s_.peakAxisGal[1], 1) + ", UD " + fixed(s_.peakAxisGal[2], 1) + ", " + l_.vector + " " +
                       fixed(s_.peakVectorGal, 1) + " gal    PGV " + fixed(s_.peakVelocityCmS, 2) + " cm/s    MMI " +
                       fixed(s_.mmi, 1) + " (" + kMmiClassLabels[static_cast<std::size_t>(s_.mmiClass)] + ")";
    text(cr_, kLeft, y, line);
    y += 25;
    line = std::string(l_.realtime) + " (" + scaleName(s_.realtimeScale) + "), " + l_.highest + " " +
           fixed(s_.realtimeMax, 1);
    if (!s_.gaps.empty()) {
      line += "    " + std::string(l_.gap) + ": " + std::to_string(s_.gaps.size()) + ", " +
              fixed(static_cast<double>(s_.gapSamples()) / kSampleRateHz, 2) + " s";
    }
    text(cr_, kLeft, y, line);
  }

  // One entry: a short line (or a patch) in the entry's style, then its name.
  double legendEntry(double x, double y, const Rgb& c, const std::string& name, bool dash, double width,
                     bool patch = false) {
    cairo_save(cr_);
    if (patch) {
      setColour(cr_, c, 0.35);
      cairo_rectangle(cr_, x, y - 14, 34, 14);
      cairo_fill(cr_);
    } else {
      setColour(cr_, c);
      cairo_set_line_width(cr_, width);
      if (dash) dashed(cr_);
      cairo_move_to(cr_, x, y - 6);
      cairo_line_to(cr_, x + 34, y - 6);
      cairo_stroke(cr_);
    }
    cairo_restore(cr_);
    setColour(cr_, kInk);
    text(cr_, x + 42, y, name);
    return x + 42 + textWidth(cr_, name) + 26;
  }

  void legend() {
    font(15);
    const double y = 158;
    double x = kLeft;
    for (std::size_t axis = 0; axis < 3; ++axis) x = legendEntry(x, y, kAxisColours[axis], kAxisNames[axis], false, 2);
    if (s_.triggerSample) x = legendEntry(x, y, kTrigger, l_.trigger, true, 2);
    if (!s_.gaps.empty()) x = legendEntry(x, y, kGapShade, l_.gap, false, 0, true);
    x = legendEntry(x, y, kExceed, l_.exceedance, false, 3);
    x = legendEntry(x, y, kWindow, l_.window, false, 2);
    legendEntry(x, y, kRealtime, std::string(l_.realtime) + " (" + scaleName(s_.realtimeScale) + ")", false, 2);
  }

  void timeGrid(const Box& b, const TimeAxis& t, double step) {
    setColour(cr_, kGrid);
    cairo_set_line_width(cr_, 1);
    for (double v = std::ceil(t.t0 / step) * step; v < t.t1 - 1e-9; v += step) {
      if (v > t.t0 + 1e-9) vline(cr_, t.x(v, b), b.y, b.y + b.h);
    }
    cairo_stroke(cr_);
  }

  void timeTicks(const Box& b, const TimeAxis& t, double wanted) {
    const double step = niceStep(t.t1 - t.t0, wanted);
    font(14);
    setColour(cr_, kInk);
    cairo_set_line_width(cr_, 1.2);
    for (double v = std::ceil(t.t0 / step - 1e-9) * step; v <= t.t1 + 1e-9; v += step) {
      const double x = t.x(v, b);
      vline(cr_, x, b.y + b.h, b.y + b.h + 6);
      cairo_stroke(cr_);
      text(cr_, x, b.y + b.h + 24, fixed(v, decimalsFor(step)), 0.5);
    }
  }

  void border(const Box& b) {
    setColour(cr_, kInk);
    cairo_set_line_width(cr_, 1.2);
    cairo_rectangle(cr_, std::round(b.x) + 0.5, std::round(b.y) + 0.5, std::round(b.w), std::round(b.h));
    cairo_stroke(cr_);
  }

  void valueGrid(const Box& b, double lo, double hi, double step, bool zeroLine) {
    font(14);
    const int decimals = decimalsFor(step);
    for (double v = std::ceil(lo / step - 1e-9) * step; v <= hi + step * 1e-6; v += step) {
      const double y = b.y + b.h * (hi - v) / (hi - lo);
      const bool zero = std::abs(v) < step * 1e-6;
      setColour(cr_, zero && zeroLine ? Rgb{0.6, 0.6, 0.6} : kGrid);
      cairo_set_line_width(cr_, 1);
      hline(cr_, b.x, b.x + b.w, y);
      cairo_stroke(cr_);
      setColour(cr_, kInk);
      text(cr_, b.x - 8, y + 5, fixed(zero ? 0.0 : v, decimals), 1.0);
    }
  }

  // Gaps as shaded spans (their first one named when `named`), the trigger as a dashed line.
  void marks(const Box& b, const TimeAxis& t, bool named) {
    cairo_save(cr_);
    cairo_rectangle(cr_, b.x, b.y, b.w, b.h);
    cairo_clip(cr_);
    for (const auto& g : s_.gaps) {
      const double x0 = t.x(static_cast<double>(g.firstMissingSample) / kSampleRateHz, b);
      const double x1 = t.x(static_cast<double>(g.firstMissingSample + g.missingSamples) / kSampleRateHz, b);
      setColour(cr_, kGapShade, 0.35);
      cairo_rectangle(cr_, x0, b.y, std::max(2.0, x1 - x0), b.h);
      cairo_fill(cr_);
    }
    if (s_.triggerSample) {
      setColour(cr_, kTrigger);
      cairo_set_line_width(cr_, 1.6);
      dashed(cr_);
      vline(cr_, t.x(static_cast<double>(*s_.triggerSample) / kSampleRateHz, b), b.y, b.y + b.h);
      cairo_stroke(cr_);
    }
    cairo_restore(cr_);
    font(13);
    const auto inside = [&](double seconds) { return seconds >= t.t0 && seconds < t.t1; };
    if (named && s_.triggerSample && inside(static_cast<double>(*s_.triggerSample) / kSampleRateHz)) {
      label(cr_, t.x(static_cast<double>(*s_.triggerSample) / kSampleRateHz, b) + 5, b.y + b.h - 8, l_.trigger, 0.0,
            kTrigger);
    }
    for (const auto& g : s_.gaps) {
      if (!named || !inside(static_cast<double>(g.firstMissingSample) / kSampleRateHz)) continue;
      label(cr_, t.x(static_cast<double>(g.firstMissingSample) / kSampleRateHz, b) + 5, b.y + 18,
            std::string(l_.gap) + " " + fixed(g.seconds(), 2) + " s", 0.0, kInk);
      break;  // the first one named is enough to tell what the shading is
    }
  }

  // Samples [first, last) of a series on a panel. With more samples than
  // pixel columns each column is drawn as its minimum and maximum, so that
  // no peak falls between pixels. NaN (no value) breaks the line.
  template <class Value>
  void trace(const Box& b, const TimeAxis& t, Value value, double lo, double hi, const Rgb& c, double width) {
    const auto first = static_cast<std::size_t>(std::max(0.0, std::floor(t.t0 * kSampleRateHz)));
    const auto last = std::min(n_, static_cast<std::size_t>(std::ceil(t.t1 * kSampleRateHz)) + 1);
    if (last <= first) return;
    const auto yOf = [&](double v) { return b.y + b.h * (hi - std::clamp(v, lo, hi)) / (hi - lo); };
    cairo_save(cr_);
    cairo_rectangle(cr_, b.x, b.y, b.w, b.h);
    cairo_clip(cr_);
    setColour(cr_, c);
    cairo_set_line_width(cr_, width);
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
    const std::size_t count = last - first;
    const auto columns = static_cast<std::size_t>(b.w);
    bool drawing = false;
    if (count <= 2 * columns) {
      for (std::size_t i = first; i < last; ++i) {
        const double v = value(i);
        if (std::isnan(v)) {
          drawing = false;
          continue;
        }
        const double x = t.x(static_cast<double>(i) / kSampleRateHz, b);
        if (drawing) cairo_line_to(cr_, x, yOf(v));
        else cairo_move_to(cr_, x, yOf(v));
        drawing = true;
      }
    } else {
      for (std::size_t col = 0; col < columns; ++col) {
        const std::size_t from = first + col * count / columns;
        const std::size_t to = std::max(from + 1, first + (col + 1) * count / columns);
        double mn = INFINITY, mx = -INFINITY;
        for (std::size_t i = from; i < to; ++i) {
          const double v = value(i);
          if (std::isnan(v)) continue;
          mn = std::min(mn, v);
          mx = std::max(mx, v);
        }
        if (mn > mx) {
          drawing = false;
          continue;
        }
        const double x = b.x + static_cast<double>(col) + 0.5;
        if (drawing) cairo_line_to(cr_, x, yOf(mn));
        else cairo_move_to(cr_, x, yOf(mn));
        cairo_line_to(cr_, x, yOf(mx));
        drawing = true;
      }
    }
    cairo_stroke(cr_);
    cairo_restore(cr_);
  }

  // A small ring at a sample's value, and its label.
  void peakMark(const Box& b, const TimeAxis& t, std::size_t sample, double v, double lo, double hi,
                const std::string& what, const Rgb& c) {
    const double x = t.x(static_cast<double>(sample) / kSampleRateHz, b);
    const double y = b.y + b.h * (hi - std::clamp(v, lo, hi)) / (hi - lo);
    setColour(cr_, c);
    cairo_set_line_width(cr_, 2);
    cairo_arc(cr_, x, y, 6, 0, 2 * M_PI);
    cairo_stroke(cr_);
    font(13);
    const bool right = x < b.x + b.w * 0.8;
    label(cr_, x + (right ? 10 : -10), std::clamp(y + 5, b.y + 16, b.y + b.h - 6), what, right ? 0.0 : 1.0, c);
  }

  std::size_t axisPeakSample(std::size_t axis) const {
    std::size_t best = 0;
    for (std::size_t i = 0; i < n_; ++i) {
      if (std::abs(a_.series.accelGal[i][axis]) > std::abs(a_.series.accelGal[best][axis])) best = i;
    }
    return best;
  }

  void accelPanel(std::size_t axis, double range, double step) {
    const Box& b = accelBoxes_[axis];
    timeGrid(b, whole_, niceStep(whole_.t1 - whole_.t0, 12));
    valueGrid(b, -range, range, step, true);
    marks(b, whole_, axis == 0);
    trace(b, whole_, [&](std::size_t i) { return a_.series.accelGal[i][axis]; }, -range, range, kAxisColours[axis], 1.0);
    const std::size_t at = axisPeakSample(axis);
    peakMark(b, whole_, at, a_.series.accelGal[at][axis], -range, range,
             std::string(l_.peak) + " " + fixed(s_.peakAxisGal[axis], 1) + " gal", kInk);
    border(b);
    font(16, true);
    label(cr_, b.x + 10, b.y + 22, kAxisNames[axis], 0.0, kAxisColours[axis]);
  }

  // Where the value came from: the filtered vector sum, its level a, and the
  // samples of the strongest window at or above a (0.3 s of them in all).
  void filteredPanel() {
    const Box& b = filteredBox_;
    const auto& f = a_.series.filteredVectorGal;
    const double top = std::max(*std::max_element(f.begin(), f.end()), 1e-3);
    const double step = niceStep(top, 2.5);
    const double hi = std::ceil(top / step) * step;
    timeGrid(b, whole_, niceStep(whole_.t1 - whole_.t0, 12));
    valueGrid(b, 0.0, hi, step, false);
    // The strongest window, lightly shaded.
    const double w0 = whole_.x(static_cast<double>(s_.jma.windowBegin) / kSampleRateHz, b);
    const double w1 = whole_.x(static_cast<double>(s_.jma.windowEnd) / kSampleRateHz, b);
    setColour(cr_, kWindow, 0.06);
    cairo_rectangle(cr_, w0, b.y, w1 - w0, b.h);
    cairo_fill(cr_);
    marks(b, whole_, false);
    trace(b, whole_, [&](std::size_t i) { return f[i]; }, 0.0, hi, kFiltered, 1.0);
    exceedance(b, whole_, 0.0, hi);
    levelLine(b, 0.0, hi);
    border(b);
    font(15, true);
    label(cr_, b.x + 10, b.y + 22, l_.filtered, 0.0, kInk);
  }

  void exceedance(const Box& b, const TimeAxis& t, double lo, double hi) {
    const auto& f = a_.series.filteredVectorGal;
    cairo_save(cr_);
    cairo_rectangle(cr_, b.x, b.y, b.w, b.h);
    cairo_clip(cr_);
    setColour(cr_, kExceed);
    cairo_set_line_width(cr_, 3);
    for (std::size_t i = s_.jma.windowBegin; i < s_.jma.windowEnd && i < f.size(); ++i) {
      if (f[i] < s_.jma.accel03Gal || s_.jma.accel03Gal <= 0.0) continue;
      const double x = t.x(static_cast<double>(i) / kSampleRateHz, b);
      vline(cr_, x, b.y + b.h * (hi - std::clamp(f[i], lo, hi)) / (hi - lo),
            b.y + b.h * (hi - s_.jma.accel03Gal) / (hi - lo));
    }
    cairo_stroke(cr_);
    cairo_restore(cr_);
  }

  void levelLine(const Box& b, double lo, double hi) {
    const double y = b.y + b.h * (hi - s_.jma.accel03Gal) / (hi - lo);
    cairo_save(cr_);
    setColour(cr_, kExceed);
    cairo_set_line_width(cr_, 1.4);
    dashed(cr_);
    hline(cr_, b.x, b.x + b.w, y);
    cairo_stroke(cr_);
    cairo_restore(cr_);
    font(14);
    label(cr_, b.x + b.w - 10, y - 6, std::string(l_.levelA) + " = " + fixed(s_.jma.accel03Gal, 2) + " gal", 1.0, kExceed);
  }

  // The moving-window JMA intensity (each window's value at its middle) on
  // the JMA axis with its class bands; the real-time intensity on that axis
  // too when the station showed the JMA scale, otherwise on an MMI axis of
  // its own at the right.
  void intensityPanel() {
    const Box& b = intensityBox_;
    const auto& windows = a_.series.windows;
    double lowest = s_.jma.intensity;
    for (const auto& w : windows) lowest = std::min(lowest, w.intensity);
    const bool sameScale = s_.realtimeScale == Scale::Jma;
    if (sameScale) {
      for (const double v : a_.series.realtimeIntensity) {
        if (!std::isnan(v)) lowest = std::min(lowest, v);
      }
    }
    const double lo = std::clamp(std::floor(lowest), -3.0, 0.0);
    const double hi = std::clamp(std::ceil(std::max(s_.jma.intensity, sameScale ? s_.realtimeMax : 0.0) + 0.6), lo + 2.0, 7.5);
    const auto yOf = [&](double v) { return b.y + b.h * (hi - std::clamp(v, lo, hi)) / (hi - lo); };
    // Class bands: every other class lightly shaded, its label at the right.
    std::array<double, 11> floors{};
    floors[0] = lo;
    for (std::size_t k = 0; k < kJmaClassFloors.size(); ++k) floors[k + 1] = kJmaClassFloors[k];
    floors[10] = 99.0;
    font(12);
    for (std::size_t k = 0; k < 10; ++k) {
      const double from = std::max(floors[k], lo), to = std::min(floors[k + 1], hi);
      if (to <= from) continue;
      if (k % 2 == 1) {
        setColour(cr_, Rgb{0.30, 0.45, 0.70}, 0.07);
        cairo_rectangle(cr_, b.x, yOf(to), b.w, yOf(from) - yOf(to));
        cairo_fill(cr_);
      }
      setColour(cr_, Rgb{0.30, 0.40, 0.60});
      text(cr_, b.x + b.w - 6, (yOf(from) + yOf(to)) / 2 + 4, kJmaClassLabels[k], 1.0);
    }
    timeGrid(b, whole_, niceStep(whole_.t1 - whole_.t0, 12));
    valueGrid(b, lo, hi, 1.0, false);
    marks(b, whole_, false);
    if (sameScale) {
      trace(b, whole_, [&](std::size_t i) { return a_.series.realtimeIntensity[i]; }, lo, hi, kRealtime, 2.0);
    } else {
      mmiAxis(b);
    }
    // The moving-window intensity as steps.
    cairo_save(cr_);
    cairo_rectangle(cr_, b.x, b.y, b.w, b.h);
    cairo_clip(cr_);
    setColour(cr_, kWindow);
    cairo_set_line_width(cr_, 2.2);
    for (std::size_t k = 0; k < windows.size(); ++k) {
      const double mid = static_cast<double>(windows[k].begin + windows[k].end) / 2.0 / kSampleRateHz;
      const double x = whole_.x(mid, b), y = yOf(windows[k].intensity);
      if (k == 0) cairo_move_to(cr_, x, y);
      else cairo_line_to(cr_, x, y);
    }
    cairo_stroke(cr_);
    cairo_restore(cr_);
    const double mid = static_cast<double>(s_.jma.windowBegin + s_.jma.windowEnd) / 2.0 / kSampleRateHz;
    const double x = whole_.x(mid, b);
    setColour(cr_, kWindow);
    cairo_arc(cr_, x, yOf(s_.jma.intensity), 5, 0, 2 * M_PI);
    cairo_fill(cr_);
    font(14);
    const bool right = x < b.x + b.w * 0.7;
    label(cr_, x + (right ? 10 : -10), yOf(s_.jma.intensity) - 8,
          std::string(l_.largestWindow) + " " + fixed(s_.jma.intensity, 1) + " (" + fixed(s_.jma.computed, 3) + ")",
          right ? 0.0 : 1.0, kWindow);
    border(b);
  }

  // The real-time intensity on the Mercalli scale, on its own axis at the right.
  void mmiAxis(const Box& b) {
    const double lo = 1.0, hi = std::max(10.0, std::ceil(s_.realtimeMax));
    trace(b, whole_, [&](std::size_t i) { return a_.series.realtimeIntensity[i]; }, lo, hi, kRealtime, 2.0);
    font(13);
    setColour(cr_, kRealtime);
    for (double v = lo; v <= hi + 1e-9; v += 1.0) {
      const double y = b.y + b.h * (hi - v) / (hi - lo);
      text(cr_, b.x + b.w + 8, y + 4, fixed(v, 0));
    }
    cairo_save(cr_);
    cairo_translate(cr_, b.x + b.w + 48, b.y + b.h / 2);
    cairo_rotate(cr_, M_PI / 2);
    text(cr_, 0, 0, "MMI", 0.5);
    cairo_restore(cr_);
  }

  void zoomPanel(double range, double step) {
    const Box& b = zoomBox_;
    setColour(cr_, kInk);
    font(16, true);
    text(cr_, b.x, b.y - 14, l_.strongPart);
    timeGrid(b, zoom_, niceStep(zoom_.t1 - zoom_.t0, 8));
    valueGrid(b, -range, range, step, true);
    marks(b, zoom_, true);
    for (std::size_t axis = 0; axis < 3; ++axis) {
      trace(b, zoom_, [&](std::size_t i) { return a_.series.accelGal[i][axis]; }, -range, range, kAxisColours[axis], 1.2);
    }
    border(b);
    timeTicks(b, zoom_, 8);
    font(15);
    setColour(cr_, kInk);
    text(cr_, b.x + b.w / 2, b.y + b.h + 50, std::string(l_.timeFrom).substr(0, std::string(l_.timeFrom).find(')') + 1),
         0.5);
  }

  void spectraPanel() {
    const Box& b = spectraBox_;
    const auto& periods = a_.series.periodsS;
    setColour(cr_, kInk);
    font(16, true);
    text(cr_, b.x, b.y - 14, l_.spectra);
    double top = 1e-3, bottom = INFINITY;
    for (const auto& psa : a_.series.psaGal) {
      top = std::max(top, *std::max_element(psa.begin(), psa.end()));
      bottom = std::min(bottom, *std::min_element(psa.begin(), psa.end()));
    }
    // Whole decades from below the smallest value to above the largest, at
    // least three and at most six of them.
    const double yHi = std::pow(10.0, std::ceil(std::log10(top) + 0.05));
    const double decades = std::clamp(std::ceil(std::log10(yHi / std::max(bottom, 1e-9))), 3.0, 6.0);
    const double yLo = yHi / std::pow(10.0, decades);
    const double xLo = std::log10(0.05), xHi = std::log10(10.0);
    const auto xOf = [&](double p) { return b.x + b.w * (std::log10(p) - xLo) / (xHi - xLo); };
    const auto yOf = [&](double v) {
      return b.y + b.h * (std::log10(yHi) - std::log10(std::clamp(v, yLo, yHi))) / (std::log10(yHi) - std::log10(yLo));
    };
    // Decades and their 2 and 5 as gridlines.
    font(14);
    for (double decade = 0.01; decade <= 10.0; decade *= 10.0) {
      for (const double m : {1.0, 2.0, 5.0}) {
        const double p = decade * m;
        if (p < 0.05 - 1e-12 || p > 10.0 + 1e-12) continue;
        setColour(cr_, kGrid);
        cairo_set_line_width(cr_, 1);
        vline(cr_, xOf(p), b.y, b.y + b.h);
        cairo_stroke(cr_);
        setColour(cr_, kInk);
        text(cr_, xOf(p), b.y + b.h + 24, fixed(p, p < 0.1 ? 2 : (p < 1 ? 1 : 0)), 0.5);
      }
    }
    for (double v = yLo; v <= yHi * 1.0001; v *= 10.0) {
      setColour(cr_, kGrid);
      hline(cr_, b.x, b.x + b.w, yOf(v));
      cairo_stroke(cr_);
      setColour(cr_, kInk);
      text(cr_, b.x - 8, yOf(v) + 5, fixed(v, v < 1 ? static_cast<int>(std::ceil(-std::log10(v) - 1e-9)) : 0), 1.0);
    }
    cairo_save(cr_);
    cairo_rectangle(cr_, b.x, b.y, b.w, b.h);
    cairo_clip(cr_);
    for (std::size_t axis = 0; axis < 3; ++axis) {
      setColour(cr_, kAxisColours[axis]);
      cairo_set_line_width(cr_, 2);
      for (std::size_t i = 0; i < periods.size(); ++i) {
        const double x = xOf(periods[i]), y = yOf(a_.series.psaGal[axis][i]);
        if (i == 0) cairo_move_to(cr_, x, y);
        else cairo_line_to(cr_, x, y);
      }
      cairo_stroke(cr_);
    }
    cairo_restore(cr_);
    border(b);
    font(15);
    setColour(cr_, kInk);
    text(cr_, b.x + b.w / 2, b.y + b.h + 50, l_.period, 0.5);
    verticalText(b.x - 62, b.y + b.h / 2, l_.psa);
  }

  cairo_t* cr_;
  const EventAnalysis& a_;
  const EventSummary& s_;
  const PlotLabels& l_;
  std::size_t n_;
  std::array<Box, 3> accelBoxes_{};
  Box filteredBox_{}, intensityBox_{}, zoomBox_{}, spectraBox_{};
  TimeAxis whole_{0, 1}, zoom_{0, 1};
};

cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::optional<std::string> renderReportPng(const EventAnalysis& analysis, int language, std::string& error) {
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPlotWidth, kPlotHeight), &cairo_surface_destroy);
  Cairo cr(cairo_create(surface.get()), &cairo_destroy);
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
    error = std::string("cannot draw the plot: ") + cairo_status_to_string(cairo_status(cr.get()));
    return std::nullopt;
  }
  Figure(cr.get(), analysis, plotLabels(language)).draw();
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
