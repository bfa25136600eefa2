#include "acquisition/display_refresh.h"

#include <cstdio>
#include <utility>

namespace trv {

namespace {

constexpr double kResetPeakMmi = -100.0;
constexpr double kResetPeakJma = -3.0;

// Window limits of the environment texts, compared on the single-precision
// field widened to double (a field holding 999.999 is 999.9990234375 and
// already out of range). A NaN fails both comparisons and is shown as is.
struct EnvRange {
  double above;
  double below;
  const char* format;
  std::size_t width;
  const char* placeholder;
};
constexpr EnvRange kClimateRange{999.999, -99.999, "%5.1f", 5, "---.-"};
constexpr EnvRange kPressureRange{9999.999, -999.999, "%7.2f", 7, "----.--"};

// Sets the window text and the log copy; only the window text gets the
// placeholder when the value is out of range.
void formatEnvironment(float raw, const EnvRange& range, std::string& windowText, std::string& logText) {
  const double v = raw;
  logText = formatCut(range.format, v, range.width);
  windowText = (v > range.above || v < range.below) ? range.placeholder : logText;
}

// "%9.3f" cut to nine characters, optionally followed by " gal"; the peak
// then starts over at 0.0.
std::string takePeak(double& peak, bool galUnit) {
  std::string text = formatCut("%9.3f", peak, 9);
  if (galUnit) text += " gal";
  peak = 0.0;
  return text;
}

}  // namespace

RawEnvironment rawEnvironment(std::span<const std::uint8_t, kFrameBytes> frame) {
  return {fieldValue(frame, kTemperature), fieldValue(frame, kHumidity), fieldValue(frame, kPressure),
          fieldValue(frame, kSeaLevelPressure)};
}

std::string formatCut(const char* format, double value, std::size_t width) {
  char buf[64];
  // snprintf keeps the first sizeof buf - 1 characters; the cut below keeps
  // the first `width` of those.
  const int n = std::snprintf(buf, sizeof buf, format, value);
  if (n < 0) return {};
  std::string text(buf);
  if (text.size() > width) text.resize(width);
  return text;
}

RefreshRecord DisplayRefresh::run(Peaks& peaks, Scale scale, const RawEnvironment& raw) {
  RefreshRecord record;
  record.peaks = peaks;
  record.scale = scale;
  record.raw = raw;
  LiveTexts& t = record.texts;

  // 1-3: the peak of the selected scale, its text and its class.
  const double peak = scale == Scale::Jma ? peaks.peakJma : peaks.peakMmi;
  const std::string intensityText = formatCut("%4.1f", peak, 4);
  record.intensityClass = classifyIntensity(peak, scale);
  live_.setIntensityClass(record.intensityClass);
  t.intensityText = intensityText;

  // 4: the alert step with the class.
  record.sounds = alerts_.run(record.intensityClass);

  // 5-7: axis peaks, 0.3-second acceleration, PGA.
  t.peakXText = takePeak(peaks.peakX, true);
  t.peakYText = takePeak(peaks.peakY, true);
  t.peakZText = takePeak(peaks.peakZ, true);
  t.intensityGalText = takePeak(peaks.peakAccel03, true);
  t.pgaText = takePeak(peaks.peakVectorSum, false);

  // 8-9: the raw environment fields of this frame.
  formatEnvironment(raw.temperature, kClimateRange, t.temperatureText, t.temperatureLog);
  formatEnvironment(raw.humidity, kClimateRange, t.humidityText, t.humidityLog);
  formatEnvironment(raw.pressure, kPressureRange, t.pressureText, t.pressureLog);
  formatEnvironment(raw.seaLevelPressure, kPressureRange, t.seaLevelPressureText, t.seaLevelPressureLog);

  // 10: PGV. Every text of this refresh is then handed over at once.
  t.pgvText = takePeak(peaks.peakVelocity, false);
  live_.replaceTexts(t);

  // 11: one icon redraw per class change.
  live_.noteClassChange();

  // 12: the JMA peak in the shared block, whatever the displayed scale.
  publisher_.publishIntensity(peaks.peakJma);

  // 13.
  peaks.peakMmi = kResetPeakMmi;
  peaks.peakJma = kResetPeakJma;
  return record;
}

}  // namespace trv
