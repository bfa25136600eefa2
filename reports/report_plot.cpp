// The page of the report's plot: its layout, the title and the legend, the
// drawing helpers every panel uses, and the PNG made of it all. The panels
// are drawn in report_plot_traces.cpp and report_plot_response.cpp.
#include "reports/report_plot.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "common/intensity.h"
#include "reports/report_labels.h"
#include "reports/report_plot_figure.h"

namespace trv::reports {

namespace plot {

void setColour(cairo_t* cr, const Rgb& c, double alpha) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

double textWidth(cairo_t* cr, const std::string& text) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, text.c_str(), &e);
  // The advance width is how far the pen moves, including the glyphs' trailing spacing, so centred
  // and right-aligned text lines up by the same measure the pen uses.
  return e.x_advance;
}

void text(cairo_t* cr, double x, double y, const std::string& s, double align) {
  cairo_move_to(cr, x - align * textWidth(cr, s), y);
  cairo_show_text(cr, s.c_str());
}

void label(cairo_t* cr, double x, double y, const std::string& s, double align, const Rgb& colour) {
  cairo_font_extents_t fe;
  cairo_font_extents(cr, &fe);
  const double w = textWidth(cr, s);
  const double left = x - align * w;
  // The patch follows the current font's extents: 4 px wider than the text on each side, 2 px
  // above the ascent and below the descent, so the font must be selected before this is called.
  cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
  cairo_rectangle(cr, left - 4, y - fe.ascent - 2, w + 8, fe.ascent + fe.descent + 4);
  cairo_fill(cr);
  // The fill above changed the source colour, so the text colour is set again here.
  setColour(cr, colour);
  text(cr, x, y, s, align);
}

std::vector<double> spreadLabels(std::vector<double> wantedY, double gapPixels, double top, double bottom) {
  // Runs of labels that would come closer than the gap are moved as one
  // block, centred on the mean of their wanted places (the least movement
  // in the mean), then kept inside top..bottom; a block pushed into the one
  // above it joins it.
  struct Block {
    std::size_t first, count;
    double wantedSum, y;  // y: where the block's first label goes
  };
  std::vector<Block> blocks;
  const auto place = [&](Block& b) {
    // The span runs from the block's first label to its last: a block of 3 with a 16 px gap spans
    // 32 px, and a block of 1 spans 0.
    const double span = gapPixels * static_cast<double>(b.count - 1);
    b.y = b.wantedSum / static_cast<double>(b.count) - span / 2.0;
    // The bottom limit is applied first and the top last, so when the span is taller than
    // top..bottom the block starts at top and overruns bottom.
    b.y = std::max(std::min(b.y, bottom - span), top);
  };
  for (std::size_t i = 0; i < wantedY.size(); ++i) {
    // Each label starts as a block of its own at its wanted place, then merges upward while it
    // collides.
    blocks.push_back({i, 1, wantedY[i], wantedY[i]});
    place(blocks.back());
    // A merged block is re-centred and may now reach into the block above it, so merging repeats
    // up the stack until a block fits below its neighbour.
    while (blocks.size() > 1) {
      Block& above = blocks[blocks.size() - 2];
      const Block& below = blocks.back();
      // The block above fills y to y + gap × count; a block starting at or below that end keeps
      // its place. With wanted 100 and 105, a 16 px gap and roomy limits: 100 + 16 > 105, so the
      // two merge, sum 205, span 16, y = 102.5 − 8 = 94.5, and the labels land at 94.5 and 110.5.
      if (above.y + gapPixels * static_cast<double>(above.count) <= below.y) break;
      above.count += below.count;
      above.wantedSum += below.wantedSum;
      blocks.pop_back();
      place(blocks.back());
    }
  }
  for (const Block& b : blocks) {
    // Blocks keep their labels' input order, so the result is written back into the same positions
    // and an empty input comes back empty.
    for (std::size_t k = 0; k < b.count; ++k) wantedY[b.first + k] = b.y + gapPixels * static_cast<double>(k);
  }
  return wantedY;
}

std::string fixed(double v, int decimals) {
  if (std::abs(v) < 1e-9) v = 0.0;  // no "-0" on an axis
  char t[64];
  std::snprintf(t, sizeof t, "%.*f", decimals, v);
  return t;
}

double niceStep(double span, double wanted) {
  const double raw = span / wanted;
  // For span 35 and wanted 2.2: raw is 15.9, magnitude 10, and the first multiple at or above raw
  // is 2, so the step is 20.
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * magnitude >= raw) return m * magnitude;
  }
  return 10.0 * magnitude;
}

// A step of 0.2 gives ceil(0.699) = 1 decimal and 0.05 gives 2; the 1e-9 keeps a logarithm that
// rounds just above a whole number, as for 0.1, from adding a decimal.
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
  // The dash is 7 px on and 4 off, and it stays on the context, so callers set it inside
  // cairo_save/cairo_restore.
  const double dash[] = {7, 4};
  cairo_set_dash(cr, dash, 2, 0);
}

Figure::Figure(cairo_t* cr, const EventAnalysis& a, const PlotLabels& l)
    : cr_(cr), a_(a), s_(a.summary), l_(l), n_(a.series.accelGal.size()) {
  // The panels stack down the page: traces at 180, 372 and 564, the filtered sum at 756 and the
  // intensity at 948 to 1178, leaving room for its tick labels and time title above the zoom and
  // spectra at kLowerTop.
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
  // The 130 px between the zoom and the spectra leaves room for the spectra's value labels and
  // their vertical title, which is drawn 62 px left of the box.
  spectraBox_ = {kLeft + zoomWidth + 130, kLowerTop, kPanelWidth - zoomWidth - 130, kLowerHeight};
  whole_ = {0.0, static_cast<double>(n_) / kSampleRateHz};
  // The strong part with a margin of a fifth of its length (at least 2 s) each side.
  const double s0 = static_cast<double>(a.series.strongBegin) / kSampleRateHz;
  const double s1 = static_cast<double>(a.series.strongEnd) / kSampleRateHz;
  // A strong part from 10 to 30 s gets a margin of max(2, 4) = 4 s, so the zoom shows 6 to 34 s,
  // clipped to the record.
  const double margin = std::max(2.0, 0.2 * (s1 - s0));
  zoom_ = {std::max(0.0, s0 - margin), std::min(whole_.t1, s1 + margin)};
  // A zoom shorter than 0.5 s falls back to the whole record.
  if (zoom_.t1 - zoom_.t0 < 0.5) zoom_ = whole_;
}

void Figure::draw() {
  cairo_set_source_rgb(cr_, 1, 1, 1);
  cairo_paint(cr_);
  title();
  legend();
  // The traces and the zoom share one symmetric scale from the largest axis peak; the 1e-3 floor
  // keeps niceStep away from log10(0). A peak of 35 gal gives a step of 20 and a range of ±40.
  const double peak = std::max({s_.peakAxisGal[0], s_.peakAxisGal[1], s_.peakAxisGal[2], 1e-3});
  const double step = niceStep(peak, 2.2);
  const double range = std::ceil(peak / step) * step;
  for (std::size_t axis = 0; axis < 3; ++axis) accelPanel(axis, range, step);
  filteredPanel();
  intensityPanel();
  // Only the lowest of the stacked panels on the whole-record axis gets tick labels.
  timeTicks(intensityBox_, whole_, 12);
  font(17);
  setColour(cr_, kInk);
  // Without a start time the label is cut after its first ")": "Time (s) from" becomes "Time (s)".
  const std::string from = s_.start ? std::string(l_.timeFrom) + " " + formatIsoTime(*s_.start, s_.utcOffsetMinutes)
                                    : std::string(l_.timeFrom).substr(0, std::string(l_.timeFrom).find(')') + 1);
  text(cr_, intensityBox_.x + intensityBox_.w / 2, intensityBox_.y + intensityBox_.h + 50, from, 0.5);
  // The acceleration title is centred on the three trace panels together, from the top of the
  // first to the bottom of the third.
  verticalText(28, accelBoxes_[0].y + (accelBoxes_[2].y + accelBoxes_[2].h - accelBoxes_[0].y) / 2, l_.acceleration);
  verticalText(28, intensityBox_.y + intensityBox_.h / 2, l_.intensity);
  zoomPanel(range, step);
  spectraPanel();
}

// Text widths depend on the selected face and size, so a font is chosen before any text is
// measured or drawn.
void Figure::font(double size, bool bold) {
  cairo_select_font_face(cr_, l_.font, CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr_, size);
}

void Figure::verticalText(double x, double yCentre, const std::string& s) {
  cairo_save(cr_);
  cairo_translate(cr_, x, yCentre);
  // Rotating by −90° makes the text read upward, centred on yCentre.
  cairo_rotate(cr_, -M_PI / 2);
  text(cr_, 0, 0, s, 0.5);
  cairo_restore(cr_);
}

std::string Figure::scaleName(Scale scale) const { return scale == Scale::Mmi ? l_.mmiScale : l_.jmaScale; }

void Figure::title() {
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
    // The origin is formatted at the JST offset, cut to its first 19 characters, and followed by
    // the offset written out as +09:00.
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
double Figure::legendEntry(double x, double y, const Rgb& c, const std::string& name, bool dash, double width,
                           bool patch) {
  // The save and restore keep the sample's line width and dash from reaching the name text and the
  // later entries.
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
  // The next entry starts past the 34 px sample, an 8 px space, the name and a 26 px space.
  return x + 42 + textWidth(cr_, name) + 26;
}

void Figure::legend() {
  font(15);
  // The legend's baseline sits just above kTop, the top of the first panel.
  const double y = 158;
  double x = kLeft;
  for (std::size_t axis = 0; axis < 3; ++axis) x = legendEntry(x, y, kAxisColours[axis], kAxisNames[axis], false, 2);
  if (s_.triggerSample) x = legendEntry(x, y, kTrigger, l_.trigger, true, 2);
  if (!s_.gaps.empty()) x = legendEntry(x, y, kGapShade, l_.gap, false, 0, true);
  x = legendEntry(x, y, kExceed, l_.exceedance, false, 3);
  x = legendEntry(x, y, kWindow, l_.window, false, 2);
  legendEntry(x, y, kRealtime, std::string(l_.realtime) + " (" + scaleName(s_.realtimeScale) + ")", false, 2);
}

void Figure::border(const Box& b) {
  setColour(cr_, kInk);
  cairo_set_line_width(cr_, 1.2);
  // Rounding to a whole pixel plus 0.5 keeps the border on the same pixel rows and columns as the
  // hline and vline grid.
  cairo_rectangle(cr_, std::round(b.x) + 0.5, std::round(b.y) + 0.5, std::round(b.w), std::round(b.h));
  cairo_stroke(cr_);
}

}  // namespace plot

namespace {

using Cairo = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;
using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
  // The closure is the std::string that pngOf passes in, so each chunk of the PNG stream is
  // appended in order.
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

namespace plot {

std::optional<std::string> pngOf(cairo_surface_t* surface, cairo_t* cr, std::string& error) {
  // Flushing finishes any pending drawing on the surface before its pixels are read for encoding.
  cairo_surface_flush(surface);
  std::string png;
  // The drawing's own failure (out of memory under a limit, say) comes
  // first: the PNG stream of a spoiled surface may still report success.
  const cairo_status_t drawn = cairo_status(cr);
  const cairo_status_t written = cairo_surface_write_to_png_stream(surface, appendToString, &png);
  if (drawn != CAIRO_STATUS_SUCCESS || written != CAIRO_STATUS_SUCCESS) {
    error = std::string("cannot draw the plot: ") +
            cairo_status_to_string(drawn != CAIRO_STATUS_SUCCESS ? drawn : written);
    return std::nullopt;
  }
  return png;
}

}  // namespace plot

std::optional<std::string> renderReportPng(const EventAnalysis& analysis, int language, std::string& error) {
  // The RGB24 surface has no alpha; draw paints it white before anything else.
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPlotWidth, kPlotHeight), &cairo_surface_destroy);
  Cairo cr(cairo_create(surface.get()), &cairo_destroy);
  // A context made on a failed surface carries the error itself, so this one check also covers the
  // surface's creation.
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
    error = std::string("cannot draw the plot: ") + cairo_status_to_string(cairo_status(cr.get()));
    return std::nullopt;
  }
  // plotLabels falls back to English for a language number outside 0..4.
  plot::Figure(cr.get(), analysis, plotLabels(language)).draw();
  return plot::pngOf(surface.get(), cr.get(), error);
}

}  // namespace trv::reports
