// The report plot's response panel: the peak response of a 5 %-damped
// oscillator to each of the three components, against its period on
// log-log axes (0.05..10 s).
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "reports/report_plot_figure.h"

namespace trv::reports::plot {

void Figure::spectraPanel() {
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

}  // namespace trv::reports::plot
