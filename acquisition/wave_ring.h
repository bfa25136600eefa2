// The last 10 seconds of waveform rows, so that a recording can begin 10 s
// before its trigger.
#pragma once

#include <array>

namespace trv {

// One row of an accelerogram: the values of one frame.
struct WaveRecord {
  double intensity = 0.0;     // displayIntensity of the frame, selected scale
  double compositeGal = 0.0;  // gal, filtered combined acceleration
  double accelX = 0.0;        // gal, east-west
  double accelY = 0.0;        // gal, north-south
  double accelZ = 0.0;        // gal, up-down
  double velocity = 0.0;      // cm/s, velocityInUse of the frame
  friend bool operator==(const WaveRecord&, const WaveRecord&) = default;
};

// 1000 records (10 s at 100 frames a second) indexed by the loop's
// sampleIndex. The recorder counts how many of them belong to the current
// reception and writes only those.
class WaveRing {
 public:
  static constexpr int kFrames = 1000;

  // Any index is taken modulo 1000, so a stray sampleIndex cannot reach
  // outside the ring.
  static constexpr int slot(long long index) {
    const long long r = index % kFrames;
    return static_cast<int>(r < 0 ? r + kFrames : r);
  }

  void store(long long sampleIndex, const WaveRecord& record) { records_[slot(sampleIndex)] = record; }
  const WaveRecord& at(long long sampleIndex) const { return records_[slot(sampleIndex)]; }

 private:
  std::array<WaveRecord, kFrames> records_{};
};

}  // namespace trv
