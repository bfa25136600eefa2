// The simulated sensor board: what it sends, frame period by frame period.
// Pure computation (no I/O), so the program and the tests share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "acquisition/sensor_frame.h"
#include "tools/boardsim/board_timing.h"
#include "tools/support/strong_motion_record.h"

namespace trv::boardsim {

// The line's limit: 115200 baud / 420 bit times per frame.
inline constexpr double kMaxFramesPerSecond = 115200.0 / 420.0;

struct BoardOptions {
  double framesPerSecond = 100.0;
  std::optional<std::filesystem::path> out;  // else a pseudo-terminal
  std::optional<int> port;                   // register as COM<port>
  std::optional<std::filesystem::path> record;
  std::optional<std::filesystem::path> raw;
  double scale = 1.0;                        // record gain
  double recordFromSeconds = 0.0;            // --from: each pass starts this far into the record
  bool loop = false;                         // repeat the record or raw file
  int misalign = 0;                          // bytes left out of the first frame, 0..41
  std::uint64_t badSumEvery = 0;             // 0: never
  std::uint64_t nanEvery = 0;
  std::uint64_t pauseEvery = 0;
  int pauseMs = 600;
  std::uint64_t noiseEvery = 0;
  std::uint64_t frames = 0;                  // 0: no limit
  std::uint64_t seed = 1;
  // Before the first frame, wait until a reader has opened the pty, then
  // leadInMs more (the reception purges and settles for a second). A
  // reader that has not come within waitSeconds (a reader that failed to
  // start) ends the simulator with status 1 rather than leaving it waiting.
  bool waitReader = false;
  int leadInMs = 1500;
  int waitSeconds = 60;
  std::optional<std::filesystem::path> tee;  // copy of every byte written
  // The board's clock and the delivery path (see board_timing.h); the
  // frame rate and seed are copied in from the fields above.
  TimingOptions timing;
  std::optional<std::filesystem::path> truth;  // true send time of every frame
  bool help = false;
};

// Parses the command line (without the program name). nullopt and a
// one-line reason on anything it does not accept.
std::optional<BoardOptions> parseBoardOptions(const std::vector<std::string>& args, std::string& error);
extern const char* const kBoardUsage;

// Seconds of quiet noise before and after a record.
inline constexpr std::uint64_t kQuietFramesAroundRecord = 1000;

// The record's samples left out at the start of every pass (--from), at the
// board's 100 samples a second.
std::size_t recordSamplesSkipped(const BoardOptions& options);

// What goes out in one frame period: bytes in order, with an optional pause
// of pauseMs before bytes[pauseAt] (pauseAt == bytes.size(): after them).
struct Emission {
  std::vector<std::uint8_t> bytes;
  std::size_t pauseAt = 0;
  int pauseMs = 0;
};

class BoardStream {
 public:
  // record: the samples of --record (already read); raw: the bytes of --raw.
  BoardStream(const BoardOptions& options, std::optional<StrongMotionRecord> record = std::nullopt,
              std::vector<std::uint8_t> raw = {});

  // The next period's emission; false once the stream has ended (--frames,
  // or the end of a record or raw file without --loop).
  bool next(Emission& out);

  std::uint64_t framesMade() const { return framesMade_; }
  // Faults put in so far: frames sent with a wrong sum; frame periods in
  // which no whole frame went out (each pause's cut frame and the periods
  // of the pause itself); bursts of line noise; frames with a NaN field.
  std::uint64_t framesSpoiled() const { return framesSpoiled_; }
  std::uint64_t framesWithheld() const { return framesWithheld_; }
  std::uint64_t noiseBursts() const { return noiseBursts_; }
  std::uint64_t nanFrames() const { return nanFrames_; }

  // The frame of the next period without faults (the frame counter goes into
  // the reserved bytes 36..39, little-endian, starting at 1).
  FrameBytes makeFrame(std::uint64_t sequence);

 private:
  std::array<double, 3> nextAccel();

  BoardOptions opt_;
  std::optional<StrongMotionRecord> record_;
  std::vector<std::uint8_t> raw_;
  std::mt19937_64 rng_;
  std::normal_distribution<double> noise_{0.0, 0.003};  // gal: 3 mgal
  std::uint64_t framesMade_ = 0;
  std::uint64_t framesSpoiled_ = 0;
  std::uint64_t framesWithheld_ = 0;
  std::uint64_t noiseBursts_ = 0;
  std::uint64_t nanFrames_ = 0;
  std::uint64_t recordPos_ = 0;     // frames into the noise-record-noise cycle
  std::size_t rawPos_ = 0;
  std::array<double, 3> velocity_{};  // cm/s per axis, leaky integration
};

}  // namespace trv::boardsim
