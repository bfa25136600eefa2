#include "feed/time_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

namespace trv::feed {
namespace {

constexpr std::int64_t kStart = 1'700'000'000'000'000;  // 2023-11-14, µs

struct FitCase {
  const char* name;
  double ratePpm;          // board clock error
  std::int64_t jitterMicros;  // arrival delay spread, uniform 0..jitter
  std::uint64_t lostAt;    // frame index after which `lost` frames vanish (0: none)
  std::uint64_t lost;
  std::size_t maxSegments;
  std::uint64_t burstEvery = 0;  // every n frames a busy machine delays
  std::uint64_t burstFrames = 0;  // this many frames
  std::int64_t burstMicros = 0;   // by up to this much (they arrive together)
};

// Feeds 30 s of frames and checks what every caller relies on: inside a
// segment the times step one period at the board's rate (within half a
// sample of 10 ms, within a tenth once settled), new segments only where frames were lost,
// and once the line has twenty seconds of frames no stamp strays from the
// true sample time by more than a millisecond.
TEST(TimeFitTest, TimesFollowTheBoardWithinAMillisecondOfTheTruth) {
  const FitCase cases[] = {
      {"steady, no jitter", 0, 0, 0, 0, 1},
      {"steady, 8 ms jitter", 0, 8000, 0, 0, 1},
      {"3 lost frames", 0, 4000, 1500, 3, 2},
      {"board 300 ppm fast", -300, 4000, 0, 0, 1},
      {"board 500 ppm slow", 500, 20000, 0, 0, 1},
      {"bursts of late frames", 0, 2000, 0, 0, 1, 250, 30, 300000},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name);
    TimeFit fit;
    std::mt19937 random(7);
    std::uniform_int_distribution<std::int64_t> delay(0, c.jitterMicros);
    const double period = 10000.0 * (1.0 + c.ratePpm * 1e-6);
    std::int64_t previous = 0;
    std::uint64_t sent = 0;
    std::size_t segments = 0;
    for (std::uint64_t i = 0; i < 3000; ++i) {
      std::uint64_t lostBefore = 0;
      if (c.lost > 0 && i == c.lostAt) {
        sent += c.lost;
        lostBefore = c.lost;
      }
      const std::int64_t truth = kStart + std::llround(static_cast<double>(sent) * period);
      std::int64_t late = delay(random);
      // From frame 100 of each period (a start's backlog is the feed's
      // business), frames held up and then read all at once.
      const std::uint64_t inPeriod = c.burstEvery > 0 ? i % c.burstEvery : 0;
      if (c.burstEvery > 0 && inPeriod >= 100 && inPeriod < 100 + c.burstFrames)
        late = c.burstMicros - static_cast<std::int64_t>(inPeriod - 100) * 10000;
      const SampleStamp s = fit.place(truth + late, lostBefore);
      ++sent;
      if (s.newSegment) {
        ++segments;
        if (c.lost > 0 && i == c.lostAt) {
          EXPECT_NEAR(static_cast<double>(s.timeMicros - previous), (1.0 + c.lost) * period, 5000.0 + c.jitterMicros);
        }
      } else if (i >= 100) {
        // Joined (within half a sample); settled, within a tenth.
        ASSERT_NEAR(static_cast<double>(s.timeMicros - previous), 10000.0, i >= 1000 ? 1000.0 : 5000.0) << "frame " << i;
      }
      // After the first second the line is settled; once it measures the
      // board's rate well (20 s) it stays within a millisecond.
      if (i >= 100) {
        ASSERT_NEAR(static_cast<double>(s.timeMicros - truth), 0.0, i >= 2000 ? 1000.0 : 2000.0) << "frame " << i;
      }
      previous = s.timeMicros;
    }
    EXPECT_GE(segments, 1u);
    EXPECT_LE(segments, c.maxSegments);
  }
}

TEST(TimeFitTest, PauseInTheStreamRestartsTheLine) {
  TimeFit fit;
  for (int i = 0; i < 500; ++i) fit.place(kStart + i * 10000, 0);
  // Reception stopped for a minute: the first frame after it starts a
  // segment at its own arrival time, not where the old line would put it.
  const std::int64_t again = kStart + 500 * 10000 + 60'000'000 + 3'333;
  const SampleStamp s = fit.place(again, 0);
  EXPECT_TRUE(s.newSegment);
  EXPECT_EQ(s.timeMicros, again);
  EXPECT_FALSE(fit.place(again + 10000, 0).newSegment);
}

// The machine's clock is stepped (by hand, or by a time daemon) a minute
// into the run, while frames come on at the board's steady rate. The fit
// follows the step once: one new segment, an overlap or a gap as large as
// the step, reported once; then one period a sample again. A step below the
// threshold is no step: the line absorbs it without a report.
TEST(TimeFitTest, ClockStepIsFollowedOnceWithOneNewSegment) {
  struct StepCase {
    const char* name;
    std::int64_t stepMicros;
    bool reported;
    std::size_t maxSegmentsAfter;  // new segments from the step on
  } cases[] = {
      {"back 2 s", -2'000'000, true, 1},   {"back 500 ms", -500'000, true, 1},
      {"back 120 ms", -120'000, true, 1},  {"ahead 500 ms", 500'000, true, 1},
      {"ahead 120 ms", 120'000, true, 1},  {"back 10 ms", -10'000, false, 3},
  };
  constexpr std::uint64_t kStepAt = 6000;  // the window is full
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    TimeFit fit;
    std::mt19937 random(11);
    std::uniform_int_distribution<std::int64_t> delay(0, 4000);
    std::int64_t previous = 0;
    std::size_t segmentsAfter = 0, reports = 0;
    std::size_t sinceSegment = 0;  // frames since the line (re)started
    for (std::uint64_t i = 0; i < 15000; ++i) {
      const std::int64_t truth = kStart + static_cast<std::int64_t>(i) * 10000;
      const std::int64_t clock = truth + (i >= kStepAt ? c.stepMicros : 0);
      const SampleStamp s = fit.place(clock + delay(random), 0);
      if (s.clockStepMicros != 0) {
        ++reports;
        EXPECT_NEAR(static_cast<double>(s.clockStepMicros), static_cast<double>(c.stepMicros), 10000.0)
            << "frame " << i;
        EXPECT_TRUE(s.newSegment) << "frame " << i;
      }
      if (i > 100 && s.newSegment) {
        EXPECT_GE(i, kStepAt) << "a new segment before the step";
        if (segmentsAfter++ == 0 && c.reported) {
          EXPECT_LE(i, kStepAt + 200) << "the step is followed within two seconds";
          EXPECT_NEAR(static_cast<double>(s.timeMicros - previous - 10000), static_cast<double>(c.stepMicros),
                      10000.0)
              << "overlap or gap as large as the step, frame " << i;
        }
      } else if (sinceSegment >= 100 && !s.newSegment) {
        ASSERT_NEAR(static_cast<double>(s.timeMicros - previous), 10000.0, c.reported && sinceSegment >= 1000 ? 1000.0 : 5000.0)
            << "frame " << i;
      }
      sinceSegment = s.newSegment ? 0 : sinceSegment + 1;
      if (i > kStepAt + 200 && c.reported) {
        ASSERT_NEAR(static_cast<double>(s.timeMicros - clock), 2000.0, 7000.0) << "frame " << i;
      }
      previous = s.timeMicros;
    }
    EXPECT_EQ(reports, c.reported ? 1u : 0u);
    EXPECT_GE(segmentsAfter, c.reported ? 1u : 0u);
    EXPECT_LE(segmentsAfter, c.maxSegmentsAfter);
  }
}

}  // namespace
}  // namespace trv::feed
