#include "tools/boardsim/board_timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/frame_loss.h"
#include "feed/feed.h"
#include "feed/mseed_decode.h"
#include "feed/scratch_folder.h"

namespace trv::boardsim {
namespace {

constexpr std::int64_t kStartUtc = 1'709'280'000'000'000;  // 2024-03-01 08:00:00 UTC

// The simulated adapter only ever delays, keeps frames in order, and
// delivers some in bursts; the board's clock keeps its rate and drift.
TEST(BoardTimingTest, DeliveryDelaysInOrderAndTheClockKeepsItsRate) {
  TimingOptions o;
  o.clockPpm = 200;
  o.clockDriftPpm = 50;
  o.driftSeconds = 60;
  o.usbDelivery = true;
  BoardTiming timing(o);
  FrameTiming previous = timing.next();
  std::size_t together = 0;
  constexpr int kFrames = 12000;  // two minutes
  for (int i = 1; i < kFrames; ++i) {
    const FrameTiming t = timing.next();
    ASSERT_GE(t.arrivalMicros - t.sentMicros, kLineDelayMicros + 1000 - 1e-6) << "frame " << i;
    ASSERT_GE(t.arrivalMicros, previous.arrivalMicros) << "frame " << i;
    together += t.arrivalMicros - previous.arrivalMicros < 100;
    // The period: 200 ppm fast at first, 250 ppm after a minute.
    const double ppm = i < 6000 ? 200 + 50.0 * i / 6000 : 250;
    ASSERT_NEAR(t.sentMicros - previous.sentMicros, 10000 / (1 + ppm * 1e-6), 0.05) << "frame " << i;
    previous = t;
  }
  EXPECT_GT(together, 20u) << "no bursts";
}

// The station's sample times against the truth: five minutes of frames of
// a board far off the nominal rate (and drifting), through the adapter's
// delays, bursts and stalls, go through the feed on their arrival times
// into a miniSEED archive, with the losses that the receive path's counter
// finds in them: none from the adapter's delays, nor from a busy machine
// that holds every frame of 1.5 s back 12 ms more; the line delay setting
// names the path's least delay (the line's 3.65 ms and the adapter's least
// 1 ms). One case loses three frames for real (spoiled on the line): that
// makes a second segment. Every sample of the archive is then compared
// with the time the board sent it: the 99th percentile within 2 ms, every
// one within 4 ms.
TEST(BoardTimingTest, ArchiveSampleTimesMatchTheTruth) {
  struct Case {
    const char* name;
    double ppm, driftPpm;
    std::uint64_t spoiledAt = 0;  // three frames spoiled from here (0: none)
    std::uint64_t busyAt = 0;     // 1.5 s of frames from here come 12 ms later still (0: none)
    std::size_t maxSegments = 2;
  } cases[] = {{"500 ppm fast, drifting 50 ppm", 500, 50},
               {"500 ppm slow", -500, 0},
               {"500 ppm slow, a busy machine delays 1.5 s of frames", -500, 0, 0, 12000, 4},
               {"exact", 0, 0},
               {"300 ppm slow, 3 frames spoiled", -300, 0, 15000, 0, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto root = test::scratchFolder("board-timing");
    TimingOptions o;
    o.clockPpm = c.ppm;
    o.clockDriftPpm = c.driftPpm;
    o.driftSeconds = 300;
    o.usbDelivery = true;
    o.seed = 3;
    BoardTiming timing(o);
    std::vector<TruthRow> truth;
    {
      feed::FeedOptions fo;
      fo.archiveRoot = root;
      fo.settings.lineDelayMilliseconds = (kLineDelayMicros + 1000) / 1000;
      fo.waitWhenFull = true;
      fo.createdUtc = "2024-03-01T00:00:00Z";
      fo.clockState = [] { return feed::ClockState{{true, false, 100}, true, 0.0005}; };
      feed::Feed feed(fo);
      feed.start();
      // As the station does: a frame goes to the feed once the receive
      // path's counter has settled the frames lost before it.
      FrameLossCounter losses;
      std::deque<feed::FeedFrame> held;
      std::uint64_t pushed = 0;
      const auto pushSettled = [&] {
        for (; pushed < losses.framesSettled(); ++pushed) {
          held.front().lostBefore = static_cast<std::uint32_t>(losses.lostBefore(pushed));
          feed.push(held.front());
          held.pop_front();
        }
      };
      for (std::uint64_t i = 0; i < 30000; ++i) {
        const FrameTiming t = timing.next();
        truth.push_back({i, kStartUtc + std::llround(t.sentMicros)});
        if (c.spoiledAt > 0 && i >= c.spoiledAt && i < c.spoiledAt + 3) {
          losses.discarded(42);
          continue;
        }
        feed::FeedFrame f;
        const bool busy = c.busyAt > 0 && i >= c.busyAt && i < c.busyAt + 150;
        f.arrivalMicros = kStartUtc + std::llround(t.arrivalMicros) + (busy ? 12000 : 0);
        f.accelCounts = {static_cast<std::int32_t>(i % 17), 0, static_cast<std::int32_t>((i * 31) % 101)};
        held.push_back(f);
        losses.goodFrame(f.arrivalMicros);
        pushSettled();
      }
      losses.settle();
      pushSettled();
      // The adapter's delays, bursts and stalls and the busy machine's
      // hold-up are no loss; the spoiled frames are.
      EXPECT_EQ(losses.framesLost(), c.spoiledAt > 0 ? 3u : 0u);
      feed.stop();
      EXPECT_LE(feed.segments(), c.maxSegments);
      EXPECT_EQ(feed.framesDropped(), 0u);
      const feed::TimingState state = feed.timingState();
      EXPECT_NEAR(state.boardRatePpm, c.ppm + c.driftPpm, 20.0);
      EXPECT_GT(state.residualSpreadSeconds, 0.001) << "the adapter's jitter";
      EXPECT_TRUE(state.synchronised);
    }
    bool ok = false;
    const auto records = test::decodeFile(
        feed::SdsArchive::dayFile(root, {"XX", "TRV01", "00", "HNZ"}, kStartUtc), &ok);
    ASSERT_TRUE(ok);
    std::vector<RecordSpan> spans;
    for (const auto& r : records) spans.push_back({r.startMicros, r.samples.size()});
    const TimingErrors errors = timingErrors(spans, truth);
    EXPECT_GE(errors.errorsMicros.size() + 1, truth.size() - (c.spoiledAt > 0 ? 3 : 0));
    EXPECT_LE(errors.segments, c.maxSegments);
    const ErrorSummary s = summarise(errors.errorsMicros);
    EXPECT_LE(s.p99AbsMicros, 2000.0) << "median " << s.medianMicros << ", max " << s.maxAbsMicros;
    EXPECT_LE(s.maxAbsMicros, 4000.0) << "median " << s.medianMicros << ", p99 " << s.p99AbsMicros;
    std::cout << c.name << ": median " << s.medianMicros << " us, p99 " << s.p99AbsMicros << " us, max "
              << s.maxAbsMicros << " us, " << records.size() << " records\n";
  }
}

}  // namespace
}  // namespace trv::boardsim
