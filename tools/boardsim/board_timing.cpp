#include "tools/boardsim/board_timing.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace trv::boardsim {

namespace {
// The adapter: a delay of 1..30 ms on each frame; a burst (10..50 frames
// handed over at once) on average every 20 s; a 200 ms stall on average
// every 2 min.
constexpr double kLeastDelayMicros = 1000, kMostDelayMicros = 30000;
constexpr double kBurstChance = 1.0 / 2000;  // per frame
constexpr double kStallChance = 1.0 / 12000;
constexpr double kStallMicros = 200000;
}  // namespace

BoardTiming::BoardTiming(const TimingOptions& options) : opt_(options), rng_(options.seed * 7919 + 17) {}

FrameTiming BoardTiming::next() {
  const double nominal = 1e6 / opt_.framesPerSecond;
  if (!first_) {
    // The crystal's error at this moment: the offset plus the drift so far.
    const double along = opt_.driftSeconds > 0 ? std::min(sent_ / 1e6 / opt_.driftSeconds, 1.0) : 1.0;
    const double ppm = opt_.clockPpm + opt_.clockDriftPpm * along;
    sent_ += nominal / (1.0 + ppm * 1e-6);
  }
  first_ = false;
  FrameTiming t;
  t.sentMicros = sent_;
  double arrival = sent_ + kLineDelayMicros;
  if (opt_.usbDelivery) {
    std::uniform_real_distribution<double> delay(kLeastDelayMicros, kMostDelayMicros);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    arrival += delay(rng_);
    if (sent_ > holdUntilSent_) {
      const double roll = chance(rng_);
      if (roll < kBurstChance) {
        const auto frames = std::uniform_int_distribution<int>(10, 50)(rng_);
        holdUntilSent_ = sent_ + (frames - 1) * nominal;
        releaseMicros_ = holdUntilSent_ + kLineDelayMicros + kLeastDelayMicros;
      } else if (roll < kBurstChance + kStallChance) {
        holdUntilSent_ = sent_ + kStallMicros;
        releaseMicros_ = holdUntilSent_ + kLineDelayMicros + delay(rng_);
      }
    }
    if (sent_ <= holdUntilSent_) arrival = std::max(arrival, releaseMicros_);
  }
  t.arrivalMicros = std::max(arrival, lastArrival_);
  lastArrival_ = t.arrivalMicros;
  return t;
}

bool readTruth(const std::filesystem::path& path, std::vector<TruthRow>& rows, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = path.string() + ": cannot be read";
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    TruthRow r;
    if (fields >> r.frame >> r.utcMicros) rows.push_back(r);
  }
  return true;
}

TimingErrors timingErrors(std::vector<RecordSpan> records, const std::vector<TruthRow>& truth,
                          std::int64_t periodMicros) {
  TimingErrors out;
  std::sort(records.begin(), records.end(),
            [](const RecordSpan& a, const RecordSpan& b) { return a.startMicros < b.startMicros; });
  std::size_t next = 0;  // truth row of the next sample
  std::int64_t expected = 0;
  bool started = false;
  for (const RecordSpan& r : records) {
    const bool joins = started && std::llabs(r.startMicros - expected) <= periodMicros / 2;
    if (!joins) {
      ++out.segments;
      // The frame whose true time is nearest the record's start.
      const auto it = std::lower_bound(truth.begin(), truth.end(), r.startMicros,
                                       [](const TruthRow& t, std::int64_t v) { return t.utcMicros < v; });
      std::size_t k = static_cast<std::size_t>(it - truth.begin());
      if (k > 0 && (k == truth.size() || r.startMicros - truth[k - 1].utcMicros < truth[k].utcMicros - r.startMicros))
        --k;
      next = k;
    }
    for (std::size_t i = 0; i < r.samples; ++i, ++next) {
      if (next >= truth.size()) {
        ++out.unmatched;
        continue;
      }
      const std::int64_t said = r.startMicros + static_cast<std::int64_t>(i) * periodMicros;
      out.errorsMicros.push_back(static_cast<double>(said - truth[next].utcMicros));
    }
    expected = r.startMicros + static_cast<std::int64_t>(r.samples) * periodMicros;
    started = true;
  }
  return out;
}

ErrorSummary summarise(std::vector<double> errorsMicros) {
  ErrorSummary s;
  if (errorsMicros.empty()) return s;
  std::sort(errorsMicros.begin(), errorsMicros.end());
  s.medianMicros = errorsMicros[errorsMicros.size() / 2];
  std::vector<double> abs;
  abs.reserve(errorsMicros.size());
  for (double e : errorsMicros) abs.push_back(std::fabs(e));
  std::sort(abs.begin(), abs.end());
  s.p99AbsMicros = abs[std::min(abs.size() - 1, static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(abs.size()))) - 1)];
  s.maxAbsMicros = abs.back();
  return s;
}

}  // namespace trv::boardsim
