#include "tools/boardsim/board_stream.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>

namespace trv::boardsim {

const char* const kBoardUsage =
    "Usage: trevalo-boardsim [options]\n"
    "Streams 42-byte sensor frames on a new pseudo-terminal (its path is printed).\n"
    "\n"
    "Options:\n"
    "  --out PATH           write to this device or file instead\n"
    "  --port N             register the pseudo-terminal as COM<N> in the ports folder\n"
    "  --rate F             frames per second (default 100, at most 274)\n"
    "  --record FILE        send a JMA or station accelerogram CSV between 10 s of noise\n"
    "  --scale K            multiply the record by K (default 1)\n"
    "  --from S             play the record from its second S on (each pass)\n"
    "  --raw FILE           send the bytes of FILE as they are, 42 per frame period\n"
    "  --loop               repeat the record or raw file\n"
    "  --misalign N         start N bytes (0..41) into the first frame\n"
    "  --bad-sum-every N    spoil the checksum of every Nth frame\n"
    "  --nan-every N        NaN in accelY of every Nth frame\n"
    "  --pause-every N      cut every Nth frame in the middle and pause there\n"
    "  --pause-ms M         length of that pause (default 600)\n"
    "  --noise-every N      random bytes after every Nth frame\n"
    "  --frames N           stop after N frames\n"
    "  --seed S             seed of the noise (default 1)\n"
    "  --wait-reader        before the first frame, wait until a reader opens the pty\n"
    "  --lead-in-ms M       then wait M ms more (default 1500)\n"
    "  --wait-seconds S     give up (status 1) when no reader came within S seconds\n"
    "                       (default 60)\n"
    "  --tee FILE           also write every byte sent to FILE\n"
    "  --clock-ppm P        the board's clock runs P ppm fast (negative: slow); default 0\n"
    "  --clock-drift-ppm D  and drifts D ppm more over --drift-seconds (default 3600)\n"
    "  --usb-delivery       deliver like a USB serial adapter: 1-30 ms delays, bursts\n"
    "                       of 10-50 frames now and then, an occasional 200 ms stall\n"
    "  --truth FILE         write each frame's index and true UTC us (when the board\n"
    "                       began to send it) to FILE\n"
    "  --help               show this help\n"
    "  --version            show the version\n"
    "\n"
    "Exit status: 0 done (or stopped by SIGINT, SIGTERM or SIGHUP), 1 the\n"
    "pseudo-terminal, the port entry, --out, --tee or --truth could not be made or\n"
    "written, or no reader came within --wait-seconds, 2 bad command line or an\n"
    "unreadable --record or --raw.\n";

namespace {

template <typename T>
bool parseNumber(const std::string& text, T& value) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc{} && p == end && !text.empty();
}

}  // namespace

std::optional<BoardOptions> parseBoardOptions(const std::vector<std::string>& args, std::string& error) {
  BoardOptions o;
  bool pauseMsGiven = false;
  bool leadInGiven = false;
  bool waitSecondsGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const auto value = [&]() -> const std::string* {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return nullptr;
      }
      return &args[++i];
    };
    const auto bad = [&](const std::string& v, const char* what) {
      error = a + " " + v + ": " + what;
      return std::nullopt;
    };
    const auto count = [&](std::uint64_t& field) -> bool {
      const std::string* v = value();
      if (!v) return false;
      if (!parseNumber(*v, field) || field == 0) {
        error = a + " " + *v + ": expected a whole number of at least 1";
        return false;
      }
      return true;
    };
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--loop") {
      o.loop = true;
    } else if (a == "--usb-delivery") {
      o.timing.usbDelivery = true;
    } else if (a == "--clock-ppm" || a == "--clock-drift-ppm" || a == "--drift-seconds") {
      const std::string* v = value();
      if (!v) return std::nullopt;
      double d = 0;
      if (!parseNumber(*v, d) || !std::isfinite(d)) return bad(*v, "expected a number");
      if (a == "--drift-seconds") {
        if (d <= 0) return bad(*v, "expected seconds above 0");
        o.timing.driftSeconds = d;
      } else {
        // A crystal is off by tens of ppm; a few thousand is a broken board.
        if (std::fabs(d) > 10000) return bad(*v, "expected -10000 to 10000 ppm");
        (a == "--clock-ppm" ? o.timing.clockPpm : o.timing.clockDriftPpm) = d;
      }
    } else if (a == "--wait-reader") {
      o.waitReader = true;
    } else if (a == "--out" || a == "--record" || a == "--raw" || a == "--tee" || a == "--truth") {
      const std::string* v = value();
      if (!v) return std::nullopt;
      if (v->empty()) return bad(*v, "expected a path");
      (a == "--out"      ? o.out
       : a == "--record" ? o.record
       : a == "--raw"    ? o.raw
       : a == "--tee"    ? o.tee
                         : o.truth) = std::filesystem::path(*v);
    } else if (a == "--from") {
      const std::string* v = value();
      if (!v) return std::nullopt;
      double d = 0;
      if (!parseNumber(*v, d) || !std::isfinite(d) || d < 0) return bad(*v, "expected seconds, 0 or more");
      o.recordFromSeconds = d;
    } else if (a == "--rate" || a == "--scale") {
      const std::string* v = value();
      if (!v) return std::nullopt;
      double d = 0;
      if (!parseNumber(*v, d) || !std::isfinite(d)) return bad(*v, "expected a number");
      if (a == "--rate") {
        if (d <= 0 || d > kMaxFramesPerSecond) return bad(*v, "the rate must be above 0 and at most 274 (the line's limit)");
        o.framesPerSecond = d;
      } else {
        o.scale = d;
      }
    } else if (a == "--port" || a == "--misalign" || a == "--pause-ms" || a == "--lead-in-ms" ||
               a == "--wait-seconds") {
      const std::string* v = value();
      if (!v) return std::nullopt;
      int n = 0;
      if (!parseNumber(*v, n)) return bad(*v, "expected a whole number");
      if (a == "--port") {
        if (n < 1 || n > 999999) return bad(*v, "the port number must be 1 or more");
        o.port = n;
      } else if (a == "--lead-in-ms") {
        if (n < 0 || n > 600000) return bad(*v, "expected 0 to 600000 ms");
        o.leadInMs = n;
        leadInGiven = true;
      } else if (a == "--wait-seconds") {
        if (n < 1 || n > 86400) return bad(*v, "expected 1 to 86400 s");
        o.waitSeconds = n;
        waitSecondsGiven = true;
      } else if (a == "--misalign") {
        if (n < 0 || n >= static_cast<int>(kFrameBytes)) return bad(*v, "expected 0 to 41");
        o.misalign = n;
      } else {
        if (n < 0 || n > 600000) return bad(*v, "expected 0 to 600000 ms");
        o.pauseMs = n;
        pauseMsGiven = true;
      }
    } else if (a == "--bad-sum-every") {
      if (!count(o.badSumEvery)) return std::nullopt;
    } else if (a == "--nan-every") {
      if (!count(o.nanEvery)) return std::nullopt;
    } else if (a == "--pause-every") {
      if (!count(o.pauseEvery)) return std::nullopt;
    } else if (a == "--noise-every") {
      if (!count(o.noiseEvery)) return std::nullopt;
    } else if (a == "--frames") {
      if (!count(o.frames)) return std::nullopt;
    } else if (a == "--seed") {
      const std::string* v = value();
      if (!v) return std::nullopt;
      if (!parseNumber(*v, o.seed)) return bad(*v, "expected a whole number");
    } else {
      error = "unknown option " + a;
      return std::nullopt;
    }
  }
  const bool faults = o.misalign || o.badSumEvery || o.nanEvery || o.pauseEvery || o.noiseEvery;
  if (o.record && o.raw) {
    error = "--record and --raw cannot be used together";
    return std::nullopt;
  }
  if (o.raw && faults) {
    error = "--raw sends its file as it is: the fault options do not apply";
    return std::nullopt;
  }
  if (o.loop && !o.record && !o.raw) {
    error = "--loop needs --record or --raw";
    return std::nullopt;
  }
  if (o.recordFromSeconds > 0 && !o.record) {
    error = "--from needs --record";
    return std::nullopt;
  }
  if (pauseMsGiven && !o.pauseEvery) {
    error = "--pause-ms needs --pause-every";
    return std::nullopt;
  }
  if (o.waitReader && o.out) {
    error = "--wait-reader waits for a reader of the pseudo-terminal: it cannot be used with --out";
    return std::nullopt;
  }
  if ((leadInGiven || waitSecondsGiven) && !o.waitReader) {
    error = std::string(leadInGiven ? "--lead-in-ms" : "--wait-seconds") + " needs --wait-reader";
    return std::nullopt;
  }
  o.timing.framesPerSecond = o.framesPerSecond;
  o.timing.seed = o.seed;
  if (o.port && o.out) {
    error = "--port registers the pseudo-terminal: it cannot be used with --out";
    return std::nullopt;
  }
  return o;
}

std::size_t recordSamplesSkipped(const BoardOptions& options) {
  return static_cast<std::size_t>(std::llround(options.recordFromSeconds * 100.0));
}

BoardStream::BoardStream(const BoardOptions& options, std::optional<StrongMotionRecord> record,
                         std::vector<std::uint8_t> raw)
    : opt_(options), record_(std::move(record)), raw_(std::move(raw)), rng_(options.seed) {
  if (record_) {
    auto& samples = record_->samplesGal;
    samples.erase(samples.begin(),
                  samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), recordSamplesSkipped(opt_))));
  }
}

std::array<double, 3> BoardStream::nextAccel() {
  std::array<double, 3> a{noise_(rng_), noise_(rng_), noise_(rng_)};
  if (!record_) return a;
  const std::uint64_t length = record_->samplesGal.size();
  // noise, record, noise; next() ends the stream here unless it loops
  if (recordPos_ >= length + 2 * kQuietFramesAroundRecord) recordPos_ = 0;
  const std::uint64_t pos = recordPos_++;
  if (pos >= kQuietFramesAroundRecord && pos < kQuietFramesAroundRecord + length) {
    const auto& s = record_->samplesGal[pos - kQuietFramesAroundRecord];
    for (int i = 0; i < 3; ++i) a[i] = s[i] * opt_.scale;
  }
  return a;
}

FrameBytes BoardStream::makeFrame(std::uint64_t sequence) {
  const auto a = nextAccel();
  // Board values: the vector sum and a leaky integrated speed, both >= 0.
  constexpr double dt = 0.01, leak = 0.995;
  double v2 = 0;
  for (int i = 0; i < 3; ++i) {
    velocity_[i] = leak * velocity_[i] + a[i] * dt;
    v2 += velocity_[i] * velocity_[i];
  }
  const double t = static_cast<double>(sequence) / 100.0;  // nominal seconds
  const double twoPi = 2 * std::numbers::pi;
  const double pressure = 1008.0 + 0.8 * std::sin(twoPi * t / 1800.0);
  const std::array<float, kFrameFields> f{
      static_cast<float>(std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2])),
      static_cast<float>(std::sqrt(v2)),
      static_cast<float>(a[0]),
      static_cast<float>(a[1]),
      static_cast<float>(a[2]),
      static_cast<float>(21.0 + 1.5 * std::sin(twoPi * t / 600.0)),   // degC
      static_cast<float>(48.0 + 6.0 * std::sin(twoPi * t / 900.0)),   // %
      static_cast<float>(pressure),                                    // hPa
      static_cast<float>(pressure + 12.3),                             // hPa at sea level
  };
  return encodeFrame(f, static_cast<std::uint32_t>(sequence));
}

bool BoardStream::next(Emission& out) {
  out = Emission{};
  if (opt_.frames && framesMade_ >= opt_.frames) return false;

  if (opt_.raw) {
    if (raw_.empty()) return false;
    if (rawPos_ >= raw_.size()) {
      if (!opt_.loop) return false;
      rawPos_ = 0;
    }
    const std::size_t n = std::min(kFrameBytes, raw_.size() - rawPos_);
    out.bytes.assign(raw_.begin() + rawPos_, raw_.begin() + rawPos_ + n);
    rawPos_ += n;
    ++framesMade_;
    return true;
  }

  if (record_ && !opt_.loop &&
      recordPos_ >= record_->samplesGal.size() + 2 * kQuietFramesAroundRecord)
    return false;

  const std::uint64_t k = ++framesMade_;  // 1-based: "every Nth" hits N, 2N, ...
  FrameBytes frame = makeFrame(k);
  if (opt_.nanEvery && k % opt_.nanEvery == 0) {
    // Rebuild with a quiet NaN in accelY and a matching sum.
    std::array<float, kFrameFields> fields{};
    for (std::size_t i = 0; i < kFrameFields; ++i) fields[i] = fieldValue(frame, i);
    fields[kAccelY] = std::numeric_limits<float>::quiet_NaN();
    frame = encodeFrame(fields, static_cast<std::uint32_t>(k));
    ++nanFrames_;
  }
  if (opt_.badSumEvery && k % opt_.badSumEvery == 0) {
    frame[kChecksumOffset] ^= 0x5A;
    ++framesSpoiled_;
  }

  const std::size_t skip = k == 1 ? static_cast<std::size_t>(opt_.misalign) : 0;
  out.bytes.assign(frame.begin() + skip, frame.end());
  if (opt_.pauseEvery && k % opt_.pauseEvery == 0) {
    // The frame is cut in the middle: half of it, the pause, then the next
    // whole frame (the rest of this one never comes), as when the board stalls.
    out.bytes.resize(out.bytes.size() / 2);
    out.pauseAt = out.bytes.size();
    out.pauseMs = opt_.pauseMs;
    // The cut frame, and every whole period of the pause.
    framesWithheld_ += 1 + static_cast<std::uint64_t>(opt_.pauseMs * opt_.framesPerSecond / 1000.0 + 0.5);
  }
  if (opt_.noiseEvery && k % opt_.noiseEvery == 0) {
    ++noiseBursts_;
    std::uniform_int_distribution<int> len(1, 16), byte(0, 255);
    for (int i = len(rng_); i > 0; --i) out.bytes.push_back(static_cast<std::uint8_t>(byte(rng_)));
  }
  return true;
}

}  // namespace trv::boardsim
