// The station's state as the network parts show it (the MQTT state, the web
// page, the status of a feed): one plain record that the receive thread
// publishes at every display refresh (four times a second) and whenever the
// class changes, and that any other thread copies.
//
// The writer holds the lock only to move one small record in; readers copy
// it out. No callback runs under the lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace trv::net {

struct StationState {
  // UTC time of the refresh, milliseconds since 1970-01-01.
  std::int64_t utcMillis = 0;
  // "JMA" or "MMI": the scale of `intensity` and `intensityClass`.
  std::string scale = "JMA";
  double intensity = -3.0;  // on `scale`, the peak since the last refresh
  int intensityClass = 0;   // on `scale` (common/intensity.h)
  double pgaGal = 0.0;      // gal, vector peak since the last refresh
  double pgvCmPerS = 0.0;   // cm/s
  double accelXGal = 0.0;   // gal, peak of each axis since the last refresh
  double accelYGal = 0.0;
  double accelZGal = 0.0;
  // Weather; NaN when the board sent no finite value.
  double temperatureC = 0.0;
  double humidityPercent = 0.0;
  double pressureHpa = 0.0;
  double seaLevelPressureHpa = 0.0;
  int receiveCount = 0;     // frames accepted in the last second (a rate, per second)
  std::uint64_t framesReceived = 0;  // frames accepted since the program started
  bool receiving = false;   // reception running
  bool recording = false;   // an accelerogram is open
  // Since the program started: 42-byte attempts whose checksum failed, and
  // frame periods in which no good frame arrived.
  std::uint64_t checksumFailures = 0;
  std::uint64_t framesLost = 0;
  // How well the samples are timed (the miniSEED feed's fit and the system
  // clock); `timingKnown` false when no feed runs.
  bool timingKnown = false;
  bool clockSynchronised = false;    // a time daemon keeps the system clock
  double clockErrorSeconds = -1.0;   // its estimated error; -1 unknown
  double boardRatePpm = 0.0;         // the board's rate against 100 frames/s
  double timingSpreadSeconds = 0.0;  // spread of the arrival times about the fitted line
};

// Older than this, a record means that reception has stopped: the receive
// thread publishes four times a second while frames arrive.
inline constexpr std::int64_t kStateStaleMillis = 2000;

// The record as it reads once reception has stopped: not receiving, not
// recording, no frames per second, and the motion values (intensity, PGA,
// PGV, the axes) unknown (NaN) until frames come again. The weather, the
// counts and the time of the last refresh stay.
StationState withoutReception(StationState state);

class StationStateBoard {
 public:
  // Writer: replaces the record; `version()` goes up by one.
  void publish(StationState state);
  // Readers: a consistent copy.
  StationState snapshot() const;
  // For the one reader that publishes at its own pace (MQTT, once a
  // second): the latest record with PGA, PGV and the axis peaks raised to
  // the largest published since its previous take, so that no peak between
  // two of its states is missed. The axes keep their sign.
  StationState takeWithPeaks() const;
  // 0 before the first publish.
  std::uint64_t version() const;

 private:
  mutable std::mutex mutex_;
  StationState state_;
  std::uint64_t version_ = 0;
  // What the MQTT reader takes (mutable: a read for every other reader).
  mutable StationState peaks_;      // pgaGal, pgvCmPerS, accel*Gal since the last take
  mutable bool hasPeaks_ = false;   // a record was published since the last take
};

}  // namespace trv::net
