// The last minutes of live samples, addressed by sequence number, for
// readers that want every sample at their own pace (the web page's traces).
// One writer (the receive thread, once per accepted frame) and any number of
// readers. A reader asks for everything after the last sequence number it
// has; what has been overwritten meanwhile is skipped and the reader sees the
// jump in the numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace trv::net {

struct LiveSample {
  std::uint64_t sequence = 0;   // 1 for the first sample, +1 per frame
  std::int64_t utcMicros = 0;   // arrival time, microseconds since 1970 UTC
  float accelXGal = 0.0f;       // gal, east-west
  float accelYGal = 0.0f;       // gal, north-south
  float accelZGal = 0.0f;       // gal, up-down
  float intensity = -3.0f;      // the station's real-time intensity, on its scale
};

class LiveSampleRing {
 public:
  // capacity: samples kept (6000 = 60 s at 100 frames a second).
  explicit LiveSampleRing(std::size_t capacity = 6000);

  // Writer: stores one sample and gives it the next sequence number.
  void push(LiveSample sample);

  // Readers: appends to `out` the samples with a sequence number above
  // `after`, oldest first, at most `maxCount`. Returns the sequence number
  // of the last sample stored (0 before the first).
  std::uint64_t readAfter(std::uint64_t after, std::vector<LiveSample>& out, std::size_t maxCount) const;

  std::uint64_t lastSequence() const;
  std::size_t capacity() const { return slots_.size(); }

 private:
  mutable std::mutex mutex_;
  std::vector<LiveSample> slots_;
  std::uint64_t last_ = 0;
};

}  // namespace trv::net
