// When the simulated board sends each frame and when it reaches the reader.
// Pure computation (no clock, no I/O), so the program and the tests share it.
//
// The board has no clock of its own worth the name: its crystal runs
// `clockPpm` fast (positive) or slow, and drifts by `clockDriftPpm` more,
// linearly over `driftSeconds` (a crystal warming up), then stays. A frame
// leaves every 10 ms of board time. On the way to the reader the line takes
// 42 bytes at 115200 baud (kLineDelayMicros), and a USB serial adapter
// (`usbDelivery`) adds 1 to 30 ms, now and then holds 10 to 50 frames and
// hands them over at once, and once in a while stalls for 200 ms. The line
// never reorders frames: each arrives no earlier than the one before it.
//
// Times are microseconds from the board's first frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace trv::boardsim {

// 42 bytes of 10 bit times at 115200 baud.
inline constexpr double kLineDelayMicros = 42.0 * 10.0 / 115200.0 * 1e6;  // 3645.8 µs

struct TimingOptions {
  double framesPerSecond = 100.0;
  double clockPpm = 0.0;       // the board's crystal: positive runs fast (frames come sooner)
  double clockDriftPpm = 0.0;  // and moves by this much more ...
  double driftSeconds = 3600.0;  // ... over this long
  bool usbDelivery = false;
  std::uint64_t seed = 1;
};

struct FrameTiming {
  double sentMicros = 0;     // the board began to send the frame
  double arrivalMicros = 0;  // its last byte reached the reader
};

class BoardTiming {
 public:
  explicit BoardTiming(const TimingOptions& options);
  // The next frame's times (frames in order, the first at 0).
  FrameTiming next();

 private:
  TimingOptions opt_;
  std::mt19937_64 rng_;
  double sent_ = 0;
  double lastArrival_ = 0;
  bool first_ = true;
  // A held burst: frames up to this send time are handed over together at
  // releaseMicros_.
  double holdUntilSent_ = -1;
  double releaseMicros_ = 0;
};

// One frame's true time: its index (0 for the first frame sent) and the
// UTC µs when the board began to send it.
struct TruthRow {
  std::uint64_t frame = 0;
  std::int64_t utcMicros = 0;
};

// The truth file: a comment line, then "index utc_micros" a line. Rows that
// are no two numbers are skipped; false with a reason when it cannot be read.
bool readTruth(const std::filesystem::path& path, std::vector<TruthRow>& rows, std::string& error);

// A record as a reader sees it: its start time and sample count (nominal
// 10 ms a sample).
struct RecordSpan {
  std::int64_t startMicros = 0;
  std::size_t samples = 0;
};

// The error of every sample's time against the truth (µs, positive: the
// record says later than the board sent it). Records are taken in time
// order; a record that joins the one before (starts within half a sample of
// where it ends) carries on the frame count, any other (a new segment)
// starts at the frame whose true time is nearest its start.
struct TimingErrors {
  std::vector<double> errorsMicros;
  std::size_t segments = 0;
  std::size_t unmatched = 0;  // samples beyond the truth's frames
};
TimingErrors timingErrors(std::vector<RecordSpan> records, const std::vector<TruthRow>& truth,
                          std::int64_t periodMicros = 10000);

// Median, 99th percentile of the absolute error, and the largest absolute error (µs).
struct ErrorSummary {
  double medianMicros = 0;
  double p99AbsMicros = 0;
  double maxAbsMicros = 0;
};
ErrorSummary summarise(std::vector<double> errorsMicros);

}  // namespace trv::boardsim
