// The display refresh, run by the receive loop every 25th frame (four times a
// second): the peaks since the last refresh become the texts of LiveValues,
// the intensity class is computed and handed to the alert step, the JMA peak
// is published in the shared block and the peaks start over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "acquisition/alerts.h"
#include "acquisition/gal_publisher.h"
#include "acquisition/live_values.h"
#include "acquisition/measures.h"
#include "acquisition/sensor_frame.h"
#include "common/intensity.h"

namespace trv {

// The environment fields of the current frame as the board sent them, in
// single precision, NaN and infinities included (SensorReadings skips those;
// the refresh formats the raw values).
struct RawEnvironment {
  float temperature = 0.0f;       // degC
  float humidity = 0.0f;          // %
  float pressure = 0.0f;          // hPa
  float seaLevelPressure = 0.0f;  // hPa
};

RawEnvironment rawEnvironment(std::span<const std::uint8_t, kFrameBytes> frame);

// printf-style formatting of one number, cut to `width` characters
// ("%9.3f" of 12.5 is "   12.500"; of 12345678.9 the first nine characters).
std::string formatCut(const char* format, double value, std::size_t width);

// What one refresh did, for tools and tests.
struct RefreshRecord {
  int intensityClass = 0;
  Peaks peaks;                        // the peaks this refresh showed (before their reset)
  Scale scale = Scale::Jma;           // the scale of the shown intensity and class
  RawEnvironment raw;                 // the environment fields it formatted
  LiveTexts texts;                    // the fifteen texts after the refresh
  std::vector<StartedSound> sounds;   // started by the alert step, in start order
};

class DisplayRefresh {
 public:
  // All three must outlive the refresh.
  DisplayRefresh(LiveValues& live, AlertStep& alerts, GalPublisher& publisher)
      : live_(live), alerts_(alerts), publisher_(publisher) {}

  // One refresh: formats the peaks and the raw environment fields, classifies
  // the peak of the selected scale, runs the alert step, publishes the JMA
  // peak and resets the peaks (peakMmi to -100.0, peakJma to -3.0, the others
  // to 0.0).
  RefreshRecord run(Peaks& peaks, Scale scale, const RawEnvironment& raw);

 private:
  LiveValues& live_;
  AlertStep& alerts_;
  GalPublisher& publisher_;
};

}  // namespace trv
