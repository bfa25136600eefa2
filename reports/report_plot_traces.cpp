// The report plot's panels on a time axis: the three acceleration traces,
// the JMA-filtered vector sum with its level a, the intensity over time and
// the zoom on the strong part, with their grids, ticks and marks.
#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "common/intensity.h"
#include "reports/report_plot_figure.h"

namespace trv::reports::plot {

void Figure::timeGrid(const Box& b, const TimeAxis& t, double step) {
  setColour(cr_, kGrid);
  cairo_set_line_width(cr_, 1);
  for (double v = std::ceil(t.t0 / step) * step; v < t.t1 - 1e-9; v += step) {
    if (v > t.t0 + 1e-9) vline(cr_, t.x(v, b), b.y, b.y + b.h);
  }
  cairo_stroke(cr_);
}

void Figure::timeTicks(const Box& b, const TimeAxis& t, double wanted) {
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

void Figure::valueGrid(const Box& b, double lo, double hi, double step, bool zeroLine) {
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
void Figure::marks(const Box& b, const TimeAxis& t, bool named) {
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
void Figure::trace(const Box& b, const TimeAxis& t, Value value, double lo, double hi, const Rgb& c, double width) {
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
void Figure::peakMark(const Box& b, const TimeAxis& t, std::size_t sample, double v, double lo, double hi,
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

std::size_t Figure::axisPeakSample(std::size_t axis) const {
  std::size_t best = 0;
  for (std::size_t i = 0; i < n_; ++i) {
    if (std::abs(a_.series.accelGal[i][axis]) > std::abs(a_.series.accelGal[best][axis])) best = i;
  }
  return best;
}

void Figure::accelPanel(std::size_t axis, double range, double step) {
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
void Figure::filteredPanel() {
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

void Figure::exceedance(const Box& b, const TimeAxis& t, double lo, double hi) {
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

void Figure::levelLine(const Box& b, double lo, double hi) {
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
void Figure::intensityPanel() {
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
  // Class bands: every other class lightly shaded, its label in the margin
  // at the right of the panel, clear of the traces (the half classes 5- to
  // 6+ are bands of half a unit, about 11 pixels).
  std::array<double, 11> floors{};
  floors[0] = lo;
  for (std::size_t k = 0; k < kJmaClassFloors.size(); ++k) floors[k + 1] = kJmaClassFloors[k];
  floors[10] = 99.0;
  // Labels closer than a line of text are spread apart, each joined to
  // the middle of its band by a short stroke.
  font(12);
  std::vector<std::size_t> shown;  // from the top of the panel down
  std::vector<double> middles;
  for (std::size_t k = 10; k-- > 0;) {
    const double from = std::max(floors[k], lo), to = std::min(floors[k + 1], hi);
    if (to <= from) continue;
    if (k % 2 == 1) {
      setColour(cr_, Rgb{0.30, 0.45, 0.70}, 0.07);
      cairo_rectangle(cr_, b.x, yOf(to), b.w, yOf(from) - yOf(to));
      cairo_fill(cr_);
    }
    shown.push_back(k);
    middles.push_back((yOf(from) + yOf(to)) / 2);
  }
  const std::vector<double> placed = spreadLabels(middles, kClassLabelLinePixels, b.y + 5, b.y + b.h - 5);
  setColour(cr_, Rgb{0.30, 0.40, 0.60});
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const double lift = placed[i] - middles[i];
    const double x = b.x + b.w + kClassLabelGap + (std::abs(lift) > 1.5 ? kClassLabelLeaderPixels : 0.0);
    if (std::abs(lift) > 1.5) {
      cairo_set_line_width(cr_, 1.0);
      cairo_move_to(cr_, b.x + b.w + 1, middles[i]);
      cairo_line_to(cr_, x - 2, placed[i]);
      cairo_stroke(cr_);
    }
    text(cr_, x, placed[i] + 4, kJmaClassLabels[shown[i]], 0.0);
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

// The real-time intensity on the Mercalli scale, on its own axis at the
// right, beyond the JMA class labels.
void Figure::mmiAxis(const Box& b) {
  const double lo = 1.0, hi = std::max(10.0, std::ceil(s_.realtimeMax));
  trace(b, whole_, [&](std::size_t i) { return a_.series.realtimeIntensity[i]; }, lo, hi, kRealtime, 2.0);
  font(13);
  setColour(cr_, kRealtime);
  for (double v = lo; v <= hi + 1e-9; v += 1.0) {
    const double y = b.y + b.h * (hi - v) / (hi - lo);
    text(cr_, b.x + b.w + 32, y + 4, fixed(v, 0));
  }
  cairo_save(cr_);
  cairo_translate(cr_, b.x + b.w + 59, b.y + b.h / 2);
  cairo_rotate(cr_, M_PI / 2);
  text(cr_, 0, 0, "MMI", 0.5);
  cairo_restore(cr_);
}

void Figure::zoomPanel(double range, double step) {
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

}  // namespace trv::reports::plot
