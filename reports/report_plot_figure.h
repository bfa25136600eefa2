// Internal to the report's plot (report_plot*.cpp), not installed: the page
// layout, colours and drawing helpers those files share, and the Figure that
// draws the page. report_plot.cpp lays out the page and draws the title and
// the legend, report_plot_traces.cpp the panels on a time axis (traces, the
// filtered vector sum, the intensity, the zoom), report_plot_response.cpp the
// response spectra.
#pragma once

#include <cairo.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/intensity.h"
#include "reports/event_summary.h"
#include "reports/report_labels.h"
#include "reports/report_plot.h"

namespace trv::reports::plot {

struct Rgb {
  double r, g, b;
};

// Traces and marks: colours that stay apart for readers with red-green
// colour blindness (Okabe-Ito), axes and text in near black.
inline constexpr std::array<Rgb, 3> kAxisColours{{{0.00, 0.45, 0.70}, {0.00, 0.62, 0.45}, {0.80, 0.40, 0.00}}};
inline constexpr std::array<const char*, 3> kAxisNames{"EW (X)", "NS (Y)", "UD (Z)"};
inline constexpr Rgb kInk{0.10, 0.10, 0.10};
inline constexpr Rgb kGrid{0.86, 0.86, 0.86};
inline constexpr Rgb kTrigger{0.84, 0.15, 0.16};
inline constexpr Rgb kRealtime{0.80, 0.47, 0.65};
inline constexpr Rgb kWindow{0.10, 0.10, 0.10};
inline constexpr Rgb kFiltered{0.35, 0.35, 0.35};
inline constexpr Rgb kExceed{0.84, 0.15, 0.16};
inline constexpr Rgb kGapShade{0.95, 0.62, 0.20};

// The page, in pixels.
inline constexpr double kLeft = 120, kRight = 70;
inline constexpr double kPanelWidth = kPlotWidth - kLeft - kRight;
inline constexpr double kTop = 180;          // below title and legend
inline constexpr double kGap = 22;           // between panels
inline constexpr double kAccelHeight = 170;  // each of the three
inline constexpr double kFilteredHeight = 170;
inline constexpr double kIntensityHeight = 230;
inline constexpr double kLowerTop = 1340;    // the zoom and the spectra
inline constexpr double kLowerHeight = 440;
inline constexpr double kClassLabelGap = 7;  // the intensity panel's right edge to its class labels
inline constexpr double kClassLabelLinePixels = 16;   // a class label's line (12 px text and room)
inline constexpr double kClassLabelLeaderPixels = 8;  // a moved label's stroke to its band

struct Box {
  double x, y, w, h;
};

// A time range of the record on a panel: seconds t0..t1 across the box.
struct TimeAxis {
  double t0, t1;
  double x(double seconds, const Box& b) const { return b.x + b.w * (seconds - t0) / (t1 - t0); }
};

void setColour(cairo_t* cr, const Rgb& c, double alpha = 1.0);
double textWidth(cairo_t* cr, const std::string& text);
// Text with its anchor: align 0 left, 0.5 centre, 1 right of x; y is the baseline.
void text(cairo_t* cr, double x, double y, const std::string& s, double align = 0.0);
// Text on a white patch, so that it stays readable over traces.
void label(cairo_t* cr, double x, double y, const std::string& s, double align, const Rgb& colour);
std::string fixed(double v, int decimals);
// A tick step of 1, 2 or 5 times a power of ten giving about `wanted` steps over span.
double niceStep(double span, double wanted);
int decimalsFor(double step);
// One pixel wide lines on the pixel grid (rounded to the pixel's centre).
void hline(cairo_t* cr, double x0, double x1, double y);
void vline(cairo_t* cr, double x, double y0, double y1);
void dashed(cairo_t* cr);
// The surface as PNG bytes once drawn; nothing and the reason when the
// drawing or the encoding failed.
std::optional<std::string> pngOf(cairo_surface_t* surface, cairo_t* cr, std::string& error);

// Labels stacked along a vertical axis, each wanted at a y (pixels, down
// the page, in increasing order): moved apart as little as needed so that
// neighbours are at least gapPixels apart and all stay within top..bottom
// (where the span allows; otherwise they keep the gap and overrun bottom).
// The JMA half classes 5- to 6+ are bands of half a unit, often narrower
// than a line of text.
std::vector<double> spreadLabels(std::vector<double> wantedY, double gapPixels, double top, double bottom);

class Figure {
 public:
  Figure(cairo_t* cr, const EventAnalysis& a, const PlotLabels& l);
  void draw();

 private:
  // The page (report_plot.cpp).
  void font(double size, bool bold = false);
  void verticalText(double x, double yCentre, const std::string& s);
  std::string scaleName(Scale scale) const;
  void title();
  double legendEntry(double x, double y, const Rgb& c, const std::string& name, bool dash, double width,
                     bool patch = false);
  void legend();
  void border(const Box& b);

  // The panels on a time axis (report_plot_traces.cpp).
  void timeGrid(const Box& b, const TimeAxis& t, double step);
  void timeTicks(const Box& b, const TimeAxis& t, double wanted);
  void valueGrid(const Box& b, double lo, double hi, double step, bool zeroLine);
  void marks(const Box& b, const TimeAxis& t, bool named);
  template <class Value>
  void trace(const Box& b, const TimeAxis& t, Value value, double lo, double hi, const Rgb& c, double width);
  void peakMark(const Box& b, const TimeAxis& t, std::size_t sample, double v, double lo, double hi,
                const std::string& what, const Rgb& c);
  std::size_t axisPeakSample(std::size_t axis) const;
  void accelPanel(std::size_t axis, double range, double step);
  void filteredPanel();
  void exceedance(const Box& b, const TimeAxis& t, double lo, double hi);
  void levelLine(const Box& b, double lo, double hi);
  void intensityPanel();
  void mmiAxis(const Box& b);
  void zoomPanel(double range, double step);

  // The response spectra (report_plot_response.cpp).
  void spectraPanel();

  cairo_t* cr_;
  const EventAnalysis& a_;
  const EventSummary& s_;
  const PlotLabels& l_;
  std::size_t n_;
  std::array<Box, 3> accelBoxes_{};
  Box filteredBox_{}, intensityBox_{}, zoomBox_{}, spectraBox_{};
  TimeAxis whole_{0, 1}, zoom_{0, 1};
};

}  // namespace trv::reports::plot
