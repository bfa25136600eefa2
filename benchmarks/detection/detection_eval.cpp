// detection_eval [--hours H] [--seed S]: the station's STA/LTA detector and
// its verdict on
//  - the bundled JMA records (data/jma) scaled to JMA instrumental
//    intensities 1 to 6, each placed in the board's quiet noise with a few
//    noise seeds;
//  - synthetic small near earthquakes (P, then S 1.5 to 5 s later, 5 to
//    15 Hz, a few seconds long) at several peak accelerations;
//  - synthetic household disturbances (door slam, footsteps, chair knock,
//    washing machine, passing truck) at several amplitudes, H hours of each
//    (default 4).
//  - a network of three stations a few kilometres apart: one small near
//    earthquake reaching each at its own P arrival, and a door slam at one
//    of them, confirmed (or not) by the others' detections with the
//    stations' coincidence rule.
// Prints, per intensity, the share detected and called an earthquake and the
// delay of the detection's start after the true onset; per near-earthquake
// amplitude, how a single station calls them; per disturbance, the false
// earthquake verdicts per hour; for the network, each station's detections,
// who confirmed them and the verdict that follows.
//
// The board's quiet noise is the board simulator's at rest (tools/boardsim):
// white, normal, 0.003 gal (3 mgal) standard deviation on each axis, which
// is the noise of the board's MEMS accelerometer at 100 samples a second.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "detection/coincidence.h"
#include "detection/sta_lta_detector.h"
#include "detection/travel_time.h"
#include "detection/verdict.h"
#include "records/strong_motion_record.h"
#include "reports/jma_intensity.h"

namespace {

using trv::detection::Biquad;
using trv::detection::DetectionRecord;
using trv::detection::Verdict;
using Sample = std::array<double, 3>;

constexpr double kRate = 100.0;
constexpr double kBoardNoiseGal = 0.003;
constexpr std::int64_t kMicrosPerSample = 10'000;

// An event placed in a stream: where its shaking truly begins and ends
// (sample indices).
struct Placed {
  std::size_t onset = 0;
  std::size_t end = 0;
};

struct Outcome {
  bool detected = false;
  Verdict verdict = Verdict::Unknown;
  double delaySeconds = 0;  // the first matching detection's start after the onset
};

const char* name(Verdict v) { return trv::detection::verdictName(v).data(); }

// Runs a stream through a detector; the detections that ended, with their
// verdict.
std::vector<DetectionRecord> detect(const std::vector<Sample>& stream) {
  trv::detection::StaLtaDetector detector(trv::detection::DetectionSettings{});
  std::vector<DetectionRecord> out;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    auto r = detector.push(stream[i][0], stream[i][1], stream[i][2], static_cast<std::int64_t>(i) * kMicrosPerSample);
    if (r) {
      r->detection.verdict = trv::detection::judge(*r);
      if (std::getenv("DETECTION_EVAL_FEATURES")) {
        const auto f = trv::detection::verdictFeatures(*r);
        std::printf("  [%s] dur %.1f f %.1f axis %.2f rise %.1f decay %.1f tail %.1f strong %.2f ratio %.0f\n",
                    name(r->detection.verdict), f.durationSeconds, f.dominantHz, f.largestAxisShare, f.riseSeconds,
                    f.decaySeconds, f.tailSeconds, f.strongShare, r->detection.peakRatio);
      }
      out.push_back(std::move(*r));
    }
  }
  // The stream ends in quiet long enough for every detection to end.
  return out;
}

std::size_t sampleOf(std::int64_t micros) { return static_cast<std::size_t>(micros / kMicrosPerSample); }

// Each placed event's first detection starting between 5 s before its onset
// and its end; the event's verdict is the strongest of those detections'
// (earthquake over unknown over local).
std::vector<Outcome> match(const std::vector<Placed>& events, const std::vector<DetectionRecord>& found) {
  std::vector<Outcome> out(events.size());
  const auto rank = [](Verdict v) { return v == Verdict::Earthquake ? 2 : v == Verdict::Unknown ? 1 : 0; };
  for (std::size_t e = 0; e < events.size(); ++e) {
    const std::size_t from = events[e].onset > 500 ? events[e].onset - 500 : 0;
    for (const auto& d : found) {
      const std::size_t s = sampleOf(d.detection.startMicros);
      if (s < from || s > events[e].end) continue;
      if (!out[e].detected) {
        out[e].delaySeconds = (static_cast<double>(s) - static_cast<double>(events[e].onset)) / kRate;
        out[e].verdict = d.detection.verdict;
      } else if (rank(d.detection.verdict) > rank(out[e].verdict)) {
        out[e].verdict = d.detection.verdict;
      }
      out[e].detected = true;
    }
  }
  return out;
}

class Noise {
 public:
  explicit Noise(unsigned seed) : rng_(seed) {}
  std::vector<Sample> quiet(std::size_t n) {
    std::vector<Sample> s(n);
    for (auto& x : s) x = {normal(), normal(), normal()};
    return s;
  }
  double normal() { return quiet_(rng_); }
  double gauss() { return unit_(rng_); }
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }

 private:
  std::mt19937_64 rng_;
  std::normal_distribution<double> quiet_{0.0, kBoardNoiseGal};
  std::normal_distribution<double> unit_{0.0, 1.0};
};

// White noise band-passed lowHz..highHz (two biquads), unit-ish RMS.
class BandNoise {
 public:
  BandNoise(Noise& n, double lowHz, double highHz)
      : n_(n), hp_(Biquad::butterworthHighPass(lowHz, kRate)), lp_(Biquad::butterworthLowPass(highHz, kRate)),
        gain_(std::sqrt(kRate / 2.0 / (highHz - lowHz))) {}
  double next() { return gain_ * lp_.step(hp_.step(n_.gauss())); }

 private:
  Noise& n_;
  Biquad hp_, lp_;
  double gain_;
};

// ---- the bundled records ----

struct JmaCase {
  std::string name;
  std::vector<Sample> samples;  // demeaned
  std::size_t onset = 0;
  double intensity = 0;
};

std::vector<JmaCase> loadRecords() {
  std::vector<JmaCase> out;
  for (const char* file : {"AA06EA01.csv", "Q4149CF2.csv"}) {
    std::string error;
    const auto rec = trv::readStrongMotionRecord(std::string(STATION_DATA_DIR) + "/jma/" + file, error);
    if (!rec) {
      std::fprintf(stderr, "detection_eval: %s: %s\n", file, error.c_str());
      std::exit(1);
    }
    JmaCase c;
    c.name = file;
    c.samples = rec->samplesGal;
    Sample mean{};
    for (std::size_t i = 0; i < 500; ++i)
      for (int k = 0; k < 3; ++k) mean[k] += c.samples[i][k] / 500.0;
    for (auto& s : c.samples)
      for (int k = 0; k < 3; ++k) s[k] -= mean[k];
    // The true onset: the first sample whose vector exceeds ten times the
    // largest of the first 5 s (the record's pre-event noise).
    double pre = 0;
    for (std::size_t i = 0; i < 500; ++i) pre = std::max(pre, std::hypot(c.samples[i][0], c.samples[i][1], c.samples[i][2]));
    for (std::size_t i = 500; i < c.samples.size(); ++i)
      if (std::hypot(c.samples[i][0], c.samples[i][1], c.samples[i][2]) > 10 * pre) {
        c.onset = i;
        break;
      }
    const auto a = trv::reports::analyseJmaIntensity(c.samples);
    // Its own pre-event noise (up to 0.1 gal, tens of times the board's once
    // scaled up) would make the paste itself an onset: it fades in over the
    // last second before the true onset, the board's noise before that.
    for (std::size_t i = 0; i < c.onset; ++i) {
      const double u = (static_cast<double>(i) - static_cast<double>(c.onset) + 100.0) / 100.0;
      const double w = u <= 0 ? 0.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * u);
      for (int k = 0; k < 3; ++k) c.samples[i][k] *= w;
    }
    c.intensity = a ? a->largest.computed : 0;
    out.push_back(std::move(c));
  }
  return out;
}

// ---- synthetic sources ----

// A damped ringing at freqHz: amplitude a·e^(−t/τ), lasting ~5τ.
void ring(std::vector<Sample>& s, std::size_t at, double freqHz, double tauSeconds, const Sample& gain, double phase) {
  const std::size_t n = static_cast<std::size_t>(5 * tauSeconds * kRate);
  for (std::size_t i = 0; i < n && at + i < s.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double v = std::exp(-t / tauSeconds) * std::sin(2 * std::numbers::pi * freqHz * t + phase);
    for (int k = 0; k < 3; ++k) s[at + i][k] += gain[k] * v;
  }
}

Sample direction(Noise& n, double verticalWeight) {
  const double az = n.uniform(0, 2 * std::numbers::pi);
  Sample g{std::cos(az), std::sin(az), verticalWeight};
  const double norm = std::hypot(g[0], g[1], g[2]);
  for (auto& x : g) x /= norm;
  return g;
}

// A small near earthquake: P (mostly vertical) then S (mostly horizontal,
// 3 to 5 times larger) `spSeconds` later, 5–15 Hz, each with a 0.1 s rise
// and an exponential decay (τ 0.8–1.5 s). `pgaGal`: the S peak.
Placed nearQuake(std::vector<Sample>& s, std::size_t at, double pgaGal, Noise& n) {
  const double sp = n.uniform(1.5, 5.0);
  const double tau = n.uniform(0.8, 1.5);
  const double pRatio = n.uniform(0.2, 0.33);
  std::array<BandNoise, 3> band{BandNoise(n, 5, 15), BandNoise(n, 5, 15), BandNoise(n, 5, 15)};
  const std::size_t sAt = at + static_cast<std::size_t>(sp * kRate);
  const std::size_t length = static_cast<std::size_t>((sp + 6 * tau) * kRate);
  const auto envelope = [&](double t, double startSeconds) {
    if (t < startSeconds) return 0.0;
    const double u = t - startSeconds;
    return std::min(1.0, u / 0.1) * std::exp(-u / tau);
  };
  for (std::size_t i = 0; i < length && at + i < s.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double p = pRatio * envelope(t, 0.0);
    const double sw = envelope(t, sp);
    const std::array<double, 3> w{0.5 * p + sw, 0.5 * p + sw, p + 0.5 * sw};
    for (int k = 0; k < 3; ++k) s[at + i][k] += pgaGal / 2.5 * w[k] * band[k].next();
  }
  (void)sAt;
  return {at, at + length};
}

struct Disturbance {
  const char* name;
  std::array<double, 3> amplitudesGal;  // peak-ish accelerations tried
  double everySeconds;                  // one event per this many seconds
  // Adds one event at `at`; returns its span.
  std::function<Placed(std::vector<Sample>&, std::size_t, double, Noise&)> add;
};

std::vector<Disturbance> disturbances() {
  return {
      {"door slam", {1, 10, 100}, 120,
       [](std::vector<Sample>& s, std::size_t at, double a, Noise& n) {
         ring(s, at, n.uniform(10, 30), 0.1, [&] { auto g = direction(n, 0.5); for (auto& x : g) x *= a; return g; }(), 0);
         return Placed{at, at + 100};
       }},
      {"footsteps", {0.05, 0.5, 5}, 120,
       [](std::vector<Sample>& s, std::size_t at, double a, Noise& n) {
         const double walk = n.uniform(5, 20);
         std::size_t t = at;
         for (; t < at + static_cast<std::size_t>(walk * kRate); t += static_cast<std::size_t>(n.uniform(0.45, 0.55) * kRate)) {
           auto g = direction(n, 1.0);
           for (auto& x : g) x *= a * n.uniform(0.6, 1.0);
           ring(s, t, n.uniform(8, 25), 0.05, g, 0);
         }
         return Placed{at, t};
       }},
      {"chair knock", {0.5, 5, 50}, 120,
       [](std::vector<Sample>& s, std::size_t at, double a, Noise& n) {
         auto g = direction(n, 0.7);
         for (auto& x : g) x *= a;
         ring(s, at, n.uniform(15, 35), 0.06, g, 0);
         if (n.uniform(0, 1) < 0.5) ring(s, at + static_cast<std::size_t>(n.uniform(0.2, 0.6) * kRate), n.uniform(15, 35), 0.06, g, 1);
         return Placed{at, at + 100};
       }},
      {"washing machine", {0.05, 0.5, 5}, 1800,
       [](std::vector<Sample>& s, std::size_t at, double a, Noise& n) {
         const double minutes = n.uniform(3, 10);
         const std::size_t length = static_cast<std::size_t>(minutes * 60 * kRate);
         const double f0 = n.uniform(10, 20);
         double phase = 0;
         const auto g = direction(n, 0.6);
         for (std::size_t i = 0; i < length && at + i < s.size(); ++i) {
           const double t = static_cast<double>(i) / kRate;
           const double ramp = std::min({1.0, t / 20.0, (static_cast<double>(length - i) / kRate) / 20.0});
           const double f = f0 * (1 + 0.03 * std::sin(2 * std::numbers::pi * t / 30));  // the drum's speed wanders
           phase += 2 * std::numbers::pi * f / kRate;
           const double v = a * ramp * (std::sin(phase) + 0.2 * n.gauss());
           for (int k = 0; k < 3; ++k) s[at + i][k] += g[k] * v;
         }
         return Placed{at, at + length};
       }},
      {"passing truck", {0.1, 1, 10}, 180,
       [](std::vector<Sample>& s, std::size_t at, double a, Noise& n) {
         const double seconds = n.uniform(10, 20);
         const std::size_t length = static_cast<std::size_t>(seconds * kRate);
         std::array<BandNoise, 3> band{BandNoise(n, 2, 8), BandNoise(n, 2, 8), BandNoise(n, 2, 8)};
         const std::array<double, 3> w{0.7, 0.7, 1.0};
         for (std::size_t i = 0; i < length && at + i < s.size(); ++i) {
           const double hann = std::sin(std::numbers::pi * static_cast<double>(i) / static_cast<double>(length));
           for (int k = 0; k < 3; ++k) s[at + i][k] += a / 2.5 * w[k] * hann * hann * band[k].next();
         }
         return Placed{at, at + length};
       }},
  };
}

// Three stations a few kilometres apart (as a town's home stations are),
// one near earthquake 10 km deep about 15 km away, arriving at each with its
// P travel time, and a door slam at the first station only. Each station
// runs its own detector on its own quiet noise; the coincidence rule then
// confirms a detection by the others' detections, as the MQTT exchange does.
void networkCase(unsigned seed) {
  struct Station {
    const char* name;
    double latitude, longitude;
  };
  const std::array<Station, 3> stations{{{"north", 35.040, 135.010}, {"east", 35.000, 135.050}, {"west", 35.000, 135.000}}};
  const double quakeLat = 35.120, quakeLon = 135.120, depthKm = 10.0;
  const double originSeconds = 120.0, slamSeconds = 400.0;
  const double lengthSeconds = 600.0;
  std::printf("\nA network of three stations (%.1f to %.1f km apart): a near earthquake (S peak 1 gal, %.0f km deep)\n"
              "and a door slam (10 gal) at %s only\n",
              trv::detection::epicentralDistanceKm(stations[0].latitude, stations[0].longitude, stations[2].latitude,
                                                   stations[2].longitude),
              trv::detection::epicentralDistanceKm(stations[0].latitude, stations[0].longitude, stations[1].latitude,
                                                   stations[1].longitude),
              depthKm, stations[2].name);
  std::printf("| station | event | P arrival, s | detected at, s | own verdict | confirmed by | verdict then |\n"
              "|---|---|---|---|---|---|---|\n");
  std::vector<std::vector<trv::detection::Detection>> found(stations.size());
  std::vector<double> arrival(stations.size());
  Noise noise(seed + 11);
  for (std::size_t k = 0; k < stations.size(); ++k) {
    const Station& s = stations[k];
    std::vector<Sample> stream = noise.quiet(static_cast<std::size_t>(lengthSeconds * kRate));
    const double distance = trv::detection::epicentralDistanceKm(s.latitude, s.longitude, quakeLat, quakeLon);
    arrival[k] = originSeconds + trv::detection::pTravelSeconds(distance, depthKm);
    Noise shape(seed + 5);  // one source: the same wave train at every station
    nearQuake(stream, static_cast<std::size_t>(arrival[k] * kRate), 1.0, shape);
    if (k == 2) {
      ring(stream, static_cast<std::size_t>(slamSeconds * kRate), 18.0, 0.1, Sample{6.0, 6.0, 5.3}, 0);
    }
    for (auto& r : detect(stream)) {
      r.detection.station = s.name;
      r.detection.latitude = trv::detection::roundedCoordinate(s.latitude, 2);
      r.detection.longitude = trv::detection::roundedCoordinate(s.longitude, 2);
      found[k].push_back(r.detection);
    }
  }
  const trv::detection::CoincidenceRule rule{};  // the settings' defaults: margin 10 s, two stations
  bool quakeByAll = true, slamByNone = true;
  for (std::size_t k = 0; k < stations.size(); ++k) {
    std::vector<trv::detection::Detection> others;
    for (std::size_t j = 0; j < stations.size(); ++j)
      if (j != k) others.insert(others.end(), found[j].begin(), found[j].end());
    bool quakeSeen = false;
    for (const auto& d : found[k]) {
      const double at = static_cast<double>(d.startMicros) / 1e6;
      const bool slam = k == 2 && std::abs(at - slamSeconds) < 5;
      const auto by = trv::detection::confirmingStations(d, others, rule);
      std::string names;
      for (const auto& n : by) names += (names.empty() ? "" : ", ") + n;
      const Verdict then = by.empty() ? d.verdict : trv::detection::verdictWhenConfirmed(d.verdict);
      std::printf("| %s | %s | %s | %.2f | %s | %s | %s |\n", stations[k].name, slam ? "door slam" : "earthquake",
                  slam ? "-" : std::to_string(arrival[k]).substr(0, 6).c_str(), at, name(d.verdict),
                  names.empty() ? "none" : names.c_str(), name(then));
      if (slam) {
        slamByNone = slamByNone && by.empty();
      } else {
        quakeSeen = true;
        quakeByAll = quakeByAll && by.size() == stations.size() - 1 && then == Verdict::Earthquake;
      }
    }
    quakeByAll = quakeByAll && quakeSeen;
  }
  std::printf("The earthquake confirmed by all three and called one: %s; the door slam confirmed by none: %s\n",
              quakeByAll ? "yes" : "NO", slamByNone ? "yes" : "NO");
}

}  // namespace

int main(int argc, char** argv) {
  double hours = 4;
  unsigned seed = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--hours") hours = std::atof(argv[i + 1]);
    else if (a == "--seed") seed = static_cast<unsigned>(std::atoi(argv[i + 1]));
  }
  Noise noise(seed);

  std::printf("Board noise: %.3f gal per axis (white, normal). Detector: STA 1 s, LTA 30 s, on 3.5, off 1.5, minimum 2 s.\n\n", kBoardNoiseGal);

  // The bundled records at intensities 1 to 6, three noise seeds each.
  const auto records = loadRecords();
  std::printf("Bundled JMA records (%zu records x 3 placements per intensity)\n", records.size());
  std::printf("| intensity | detected | called earthquake | start delay, s (min / max) | verdicts |\n|---|---|---|---|---|\n");
  for (int intensity = 1; intensity <= 6; ++intensity) {
    int total = 0, detected = 0, quake = 0;
    double minDelay = 1e9, maxDelay = -1e9;
    std::string verdicts;
    for (const auto& rec : records) {
      const double scale = std::pow(10.0, (intensity - rec.intensity) / 2.0);
      for (int placement = 0; placement < 3; ++placement) {
        std::vector<Sample> stream = noise.quiet(static_cast<std::size_t>((90 + 120) * kRate) + rec.samples.size());
        const std::size_t at = static_cast<std::size_t>(90 * kRate) + static_cast<std::size_t>(placement * 37);
        for (std::size_t i = 0; i < rec.samples.size(); ++i)
          for (int k = 0; k < 3; ++k) stream[at + i][k] += scale * rec.samples[i][k];
        const auto found = detect(stream);
        const auto o = match({Placed{at + rec.onset, at + rec.samples.size()}}, found).front();
        ++total;
        if (o.detected) {
          ++detected;
          minDelay = std::min(minDelay, o.delaySeconds);
          maxDelay = std::max(maxDelay, o.delaySeconds);
        }
        if (o.detected && o.verdict == Verdict::Earthquake) ++quake;
        if (placement == 0) verdicts += std::string(verdicts.empty() ? "" : ", ") + (o.detected ? name(o.verdict) : "none");
      }
    }
    std::printf("| %d | %d/%d | %d/%d | %s | %s |\n", intensity, detected, total, quake, total,
                detected ? (std::to_string(minDelay).substr(0, 5) + " / " + std::to_string(maxDelay).substr(0, 5)).c_str() : "-",
                verdicts.c_str());
  }

  // Small near earthquakes, one every 3 minutes.
  std::printf("\nSmall near earthquakes (S peak; 40 each)\n");
  std::printf("| S peak, gal | detected | earthquake | unknown | local | start delay, s (min / max) |\n|---|---|---|---|---|---|\n");
  for (const double pga : {0.03, 0.1, 0.3, 1.0, 3.0}) {
    const int count = 40;
    std::vector<Sample> stream = noise.quiet(static_cast<std::size_t>((count * 180 + 120) * kRate));
    std::vector<Placed> placed;
    for (int e = 0; e < count; ++e)
      placed.push_back(nearQuake(stream, static_cast<std::size_t>((60 + e * 180) * kRate), pga, noise));
    const auto outcomes = match(placed, detect(stream));
    int det = 0, eq = 0, un = 0, lo = 0;
    double minDelay = 1e9, maxDelay = -1e9;
    for (const auto& o : outcomes) {
      if (!o.detected) continue;
      ++det;
      (o.verdict == Verdict::Earthquake ? eq : o.verdict == Verdict::Unknown ? un : lo)++;
      minDelay = std::min(minDelay, o.delaySeconds);
      maxDelay = std::max(maxDelay, o.delaySeconds);
    }
    std::printf("| %.2f | %d/%d | %d | %d | %d | %s |\n", pga, det, count, eq, un, lo,
                det ? (std::to_string(minDelay).substr(0, 5) + " / " + std::to_string(maxDelay).substr(0, 5)).c_str() : "-");
  }

  // Disturbances: `hours` of each at each amplitude.
  std::printf("\nHousehold disturbances (%.1f h of each at each amplitude)\n", hours);
  std::printf("| disturbance | amplitude, gal | events | detections | false earthquake | per hour |\n|---|---|---|---|---|---|\n");
  for (const auto& d : disturbances()) {
    for (const double amplitude : d.amplitudesGal) {
      const std::size_t length = static_cast<std::size_t>(hours * 3600 * kRate);
      std::vector<Sample> stream = noise.quiet(length);
      int events = 0;
      for (double t = 60; t + d.everySeconds <= hours * 3600; t += d.everySeconds) {
        d.add(stream, static_cast<std::size_t>((t + noise.uniform(0, d.everySeconds / 4)) * kRate), amplitude, noise);
        ++events;
      }
      const auto found = detect(stream);
      int falseQuakes = 0;
      for (const auto& r : found)
        if (r.detection.verdict == Verdict::Earthquake) ++falseQuakes;
      std::printf("| %s | %g | %d | %zu | %d | %.2f |\n", d.name, amplitude, events, found.size(), falseQuakes,
                  falseQuakes / hours);
    }
  }

  networkCase(seed);
  return 0;
}
