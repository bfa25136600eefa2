#include "assembly/station_state_feed.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

namespace trv::assembly {
namespace {

std::int64_t utcMicrosNow() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The board's float as a double; NaN and infinities say "no value".
double weather(float value) {
  return std::isfinite(value) ? static_cast<double>(value) : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

net::StationState stateOfRefresh(const Station& station, const RefreshRecord& record, std::int64_t utcMillis) {
  net::StationState s;
  s.utcMillis = utcMillis;
  s.scale = record.scale == Scale::Mmi ? "MMI" : "JMA";
  s.intensity = record.scale == Scale::Mmi ? record.peaks.peakMmi : record.peaks.peakJma;
  s.intensityClass = record.intensityClass;
  s.pgaGal = record.peaks.peakVectorSum;
  s.pgvCmPerS = record.peaks.peakVelocity;
  s.accelXGal = record.peaks.peakX;
  s.accelYGal = record.peaks.peakY;
  s.accelZGal = record.peaks.peakZ;
  s.temperatureC = weather(record.raw.temperature);
  s.humidityPercent = weather(record.raw.humidity);
  s.pressureHpa = weather(record.raw.pressure);
  s.seaLevelPressureHpa = weather(record.raw.seaLevelPressure);
  s.receiving = true;  // a refresh runs only while frames arrive
  const WaveRecorder* recorder = station.recorder();
  s.recording = recorder != nullptr && recorder->isRecording();
  return s;
}

void attachStationState(Station& station, net::StationStateBoard* board, net::LiveSampleRing* ring,
                        StateExtras extras) {
  if (board != nullptr) {
    // Frames accepted since the start; the receive thread alone counts and reads it.
    auto framesReceived = std::make_shared<std::uint64_t>(0);
    station.addFrameObserver([framesReceived](const Station&) { ++*framesReceived; });
    station.addRefreshObserver([&station, board, extras, framesReceived](const RefreshRecord& record) {
      net::StationState s = stateOfRefresh(station, record, utcMicrosNow() / 1000);
      s.framesReceived = *framesReceived + 1;  // this frame: its frame observers run after the refresh
      if (extras) extras(s);
      board->publish(std::move(s));
    });
  }
  if (ring != nullptr) {
    station.addFrameObserver([ring](const Station& s) {
      const Measures& m = s.measures();
      const SensorReadings& r = s.readings();
      ring->push(net::LiveSample{.utcMicros = utcMicrosNow(),
                                 .accelXGal = static_cast<float>(r.accelX),
                                 .accelYGal = static_cast<float>(r.accelY),
                                 .accelZGal = static_cast<float>(r.accelZ),
                                 .intensity = static_cast<float>(m.displayIntensity)});
    });
  }
}

}  // namespace trv::assembly
