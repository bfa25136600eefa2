#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <thread>
#include <chrono>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "feed/feed.h"
#include "feed/station_xml.h"
#include "feed/mseed_decode.h"
#include "feed/scratch_folder.h"

namespace trv::feed {
namespace {

namespace fs = std::filesystem;
using trv::test::DecodedRecord;
using trv::test::TimedSample;
constexpr std::int64_t kSecond = 1'000'000;
// 2024-03-01 00:00:00 UTC (day of year 061 of a leap year).
constexpr std::int64_t kMarch1 = 1'709'251'200LL * kSecond;

FeedFrame frameAt(std::int64_t arrival, std::int64_t i) {
  FeedFrame f;
  f.arrivalMicros = arrival;
  f.accelCounts = {static_cast<std::int32_t>(std::lround(30000 * std::sin(i * 0.05))),
                   static_cast<std::int32_t>(i * 7 - 1000), static_cast<std::int32_t>(-980665 + (i % 13))};
  f.weatherCounts = {2150 + static_cast<std::int32_t>(i / 100), 4500, 101325};
  return f;
}

struct FeedRun {
  std::vector<FeedFrame> frames;
  std::vector<std::string> messages;
  std::mutex mutex;
};

FeedOptions options(const fs::path& root, FeedRun& run, RecordRing* ring = nullptr) {
  FeedOptions o;
  o.archiveRoot = root;
  o.ring = ring;
  o.clockState = [] { return ClockState{{true, false, 90}, true, 0.005}; };
  o.settings.lineDelayMilliseconds = 0;  // the arrival times are the sending times
  o.waitWhenFull = true;
  o.createdUtc = "2024-03-01T00:00:00Z";
  o.say = [&run](const std::string& m) {
    std::lock_guard lock(run.mutex);
    run.messages.push_back(m);
  };
  return o;
}

std::vector<TimedSample> channelSamples(const fs::path& root, const std::string& chan, std::int64_t day,
                                        std::vector<DecodedRecord>* records = nullptr) {
  const StreamId id{"XX", "TRV01", "00", chan};
  bool ok = false;
  auto decoded = trv::test::decodeFile(SdsArchive::dayFile(root, id, day), &ok);
  EXPECT_TRUE(ok) << chan;
  for (const auto& r : decoded) {
    EXPECT_EQ(r.channel, chan);
    EXPECT_EQ(r.encoding, DE_STEIM2);
    EXPECT_EQ(r.byteOrder, 1);
    EXPECT_EQ(r.timingQuality, 90);
    EXPECT_EQ(r.ioFlags & 0x20, 0x20) << "clock locked";
    EXPECT_EQ(r.dqFlags & 0x80, 0) << "time not questionable";
  }
  if (records) *records = decoded;
  return trv::test::samplesOf(decoded);
}

// 20 s that cross midnight UTC, with 5 frames lost in the middle: every
// channel's day files decode to exactly the frames' counts at evenly spaced
// times, split at midnight, and the stop packs the tail.
TEST(FeedArchiveTest, ArchiveHoldsEveryFrameAtEvenTimesAcrossMidnightAndAGap) {
  const fs::path root = test::scratchFolder("feed-archive");
  FeedRun run;
  const std::int64_t start = kMarch1 - 10 * kSecond - 3 * kSecond / 1000;  // 23:59:49.997
  std::vector<std::int64_t> truth;
  {
    Feed feed(options(root, run));
    feed.start();
    std::int64_t n = 0;
    for (std::int64_t i = 0; i < 2000; ++i) {
      FeedFrame f = frameAt(start + n * 10000, i);
      if (i == 1500) {
        f.lostBefore = 5;
        n += 5;
        f.arrivalMicros = start + n * 10000;
      }
      truth.push_back(start + n * 10000);
      feed.push(f);
      run.frames.push_back(f);
      ++n;
    }
    feed.stop();
    EXPECT_EQ(feed.recordsLost(), 0u);
    EXPECT_EQ(feed.framesDropped(), 0u);
    EXPECT_EQ(feed.segments(), 2u);
  }
  const char* const axes[] = {"HNE", "HNN", "HNZ"};
  for (std::size_t axis = 0; axis < 3; ++axis) {
    SCOPED_TRACE(axes[axis]);
    std::vector<DecodedRecord> before, after;
    auto samples = channelSamples(root, axes[axis], kMarch1 - kSecond, &before);
    const auto second = channelSamples(root, axes[axis], kMarch1, &after);
    ASSERT_FALSE(samples.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_LT(samples.back().micros, kMarch1);
    EXPECT_GE(second.front().micros, kMarch1) << "first of day";
    EXPECT_LT(second.front().micros - kMarch1, 10000);
    samples.insert(samples.end(), second.begin(), second.end());
    ASSERT_EQ(samples.size(), run.frames.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      ASSERT_EQ(samples[i].counts, run.frames[i].accelCounts[axis]) << "sample " << i;
      ASSERT_EQ(samples[i].micros, truth[i]) << "sample " << i;
    }
    // No record spans the gap: one ends before it, the next starts after.
    bool boundaryAtGap = false;
    for (const auto& r : after) boundaryAtGap |= r.startMicros == truth[1500];
    EXPECT_TRUE(boundaryAtGap);
  }
  // The weather: one sample a second, a second apart inside each segment
  // (the gap's new segment starts its own seconds).
  const auto temperature = channelSamples(root, "LKO", kMarch1);
  ASSERT_EQ(temperature.size(), 9u);  // frames 1100..1400 and 1500..1900
  int steps = 0;
  for (std::size_t i = 1; i < temperature.size(); ++i) steps += temperature[i].micros - temperature[i - 1].micros != kSecond;
  EXPECT_EQ(steps, 1);
  EXPECT_TRUE(fs::exists(root / "XX.TRV01.xml"));
  EXPECT_TRUE(run.messages.empty()) << run.messages.front();
}

// A reception start reads a second of frames that waited in the port in one
// burst: they are dated back at the board's rate from the last of them, so
// the whole run is one segment with evenly spaced times.
TEST(FeedArchiveTest, BacklogBurstAtTheStartIsDatedBack) {
  const fs::path root = test::scratchFolder("feed-burst");
  FeedRun run;
  const std::int64_t opened = kMarch1 + 5 * kSecond;
  {
    Feed feed(options(root, run));
    feed.start();
    for (std::int64_t i = 0; i < 100; ++i) feed.push(frameAt(opened + i * 10, i));  // 10 us apart
    for (std::int64_t i = 100; i < 1000; ++i) feed.push(frameAt(opened + 990 + (i - 99) * 10000, i));
    feed.stop();
    EXPECT_EQ(feed.segments(), 1u);
  }
  const auto samples = channelSamples(root, "HNZ", kMarch1);
  ASSERT_EQ(samples.size(), 1000u);
  // The last frame of the burst arrived at opened + 990 us.
  EXPECT_EQ(samples[99].micros, opened + 990);
  EXPECT_EQ(samples[0].micros, opened + 990 - 99 * 10000);
  for (std::size_t i = 1; i < samples.size(); ++i) ASSERT_EQ(samples[i].micros - samples[i - 1].micros, 10000) << i;
}

// The machine's clock is set back 2 s a minute into a run (the frames keep
// coming at the board's rate; their arrival times jump back): the archive
// follows the step once, with one record boundary where the samples
// overlap the ones before by the step, whole records of every channel
// before and after it, and one message.
TEST(FeedArchiveTest, ClockSetBackIsFollowedOnceWithWholeRecords) {
  const fs::path root = test::scratchFolder("feed-clock-step");
  FeedRun run;
  constexpr std::int64_t kStepAt = 6000, kFrames = 12000, kStep = -2 * kSecond;
  {
    Feed feed(options(root, run));
    feed.start();
    for (std::int64_t i = 0; i < kFrames; ++i)
      feed.push(frameAt(kMarch1 + i * 10000 + (i >= kStepAt ? kStep : 0) + (i * 7919) % 3000, i));
    feed.stop();
    EXPECT_EQ(feed.segments(), 2u);
  }
  struct Channel {
    const char* code;
    std::int64_t periodMicros;
    std::size_t samples;
  } channels[] = {{"HNZ", 10000, kFrames}, {"LKO", kSecond, kFrames / 100}};
  for (const Channel& c : channels) {
    SCOPED_TRACE(c.code);
    std::vector<DecodedRecord> records;
    const auto samples = channelSamples(root, c.code, kMarch1, &records);
    EXPECT_EQ(samples.size(), c.samples);
    int overlaps = 0, gaps = 0, short_ = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (i + 1 < records.size() && records[i].samples.size() < 10) ++short_;  // the last one may be short
      if (i == 0) continue;
      const std::int64_t expected =
          records[i - 1].startMicros + static_cast<std::int64_t>(records[i - 1].samples.size()) * c.periodMicros;
      // Records join when the next starts within half a sample of where
      // the one before ends.
      if (records[i].startMicros < expected - c.periodMicros / 2) {
        ++overlaps;
        EXPECT_NEAR(static_cast<double>(records[i].startMicros - expected), static_cast<double>(kStep), 20000.0);
      }
      gaps += records[i].startMicros > expected + c.periodMicros / 2;
    }
    EXPECT_EQ(overlaps, 1);
    EXPECT_EQ(gaps, 0);
    EXPECT_LE(short_, 1) << "records cut short";
  }
  std::size_t stepMessages = 0;
  for (const auto& m : run.messages) stepMessages += m.find("clock") != std::string::npos;
  EXPECT_EQ(stepMessages, 1u);
  EXPECT_EQ(run.messages.size(), 1u);
}

// A frame's value range: gal to counts of 1e-4 gal, rounded, held in int32.
TEST(FeedArchiveTest, CountsOfGal) {
  struct Case {
    double gal;
    std::int32_t counts;
  } cases[] = {{0.0, 0},     {1.0, 10000},  {-0.00005, -1},         {0.00004, 0},
               {980.665, 9806650}, {1e9, INT32_MAX}, {-1e9, INT32_MIN}, {NAN, 0}};
  for (const Case& c : cases) EXPECT_EQ(countsOf(c.gal, 1e4), c.counts) << c.gal << " gal";
}

// The archive folder cannot be made (a file stands where it should be): the
// loss is counted and said once, and the live feed still gets every record.
TEST(FeedArchiveTest, UnwritableArchiveIsCountedAndTheLiveFeedGoesOn) {
  const fs::path dir = test::scratchFolder("feed-blocked");
  std::ofstream(dir / "Archive") << "not a folder";
  FeedRun run;
  RecordRing ring({});
  Feed feed(options(dir / "Archive", run, &ring));
  feed.start();
  for (std::int64_t i = 0; i < 1000; ++i) feed.push(frameAt(kMarch1 + i * 10000, i));
  feed.stop();
  EXPECT_GT(feed.recordsLost(), 0u);
  EXPECT_EQ(feed.recordsWritten(), 0u);
  EXPECT_NE(feed.lossSummary().find("records not written"), std::string::npos);
  // 10 s of three axes in 1-s records, plus ten samples of each weather channel.
  EXPECT_EQ(ring.size(), 3u * 10u + 3u * 10u);
  std::size_t archiveMessages = 0;
  for (const auto& m : run.messages) archiveMessages += m.rfind("archive: record not written", 0) == 0;
  EXPECT_EQ(archiveMessages, 1u);
}

// A frame of 60000 gal on one axis among quiet ones: a step that Steim-2
// cannot hold between two samples of a record. The archive and the live
// feed still carry every sample, and nothing is reported lost.
TEST(FeedArchiveTest, AStepTooLargeForSteim2LosesNoSample) {
  const fs::path root = test::scratchFolder("feed-step");
  FeedRun run;
  RecordRing ring({});
  std::vector<std::int32_t> truth;
  {
    Feed feed(options(root, run, &ring));
    feed.start();
    for (std::int64_t i = 0; i < 1000; ++i) {
      FeedFrame f = frameAt(kMarch1 + i * 10000, i);
      f.accelCounts[0] = i == 400 ? countsOf(60000.0, 1e4) : static_cast<std::int32_t>(i % 5);
      truth.push_back(f.accelCounts[0]);
      feed.push(f);
    }
    feed.stop();
    EXPECT_EQ(feed.lossSummary(), "");
  }
  const auto archived = channelSamples(root, "HNE", kMarch1);
  ASSERT_EQ(archived.size(), truth.size());
  for (std::size_t i = 0; i < truth.size(); ++i) {
    ASSERT_EQ(archived[i].counts, truth[i]) << "sample " << i;
    ASSERT_EQ(archived[i].micros, kMarch1 + static_cast<std::int64_t>(i) * 10000) << "sample " << i;
  }
  std::vector<RingRecord> live;
  ring.copyFrom(ring.oldestSequence(), 10000, live);
  std::vector<DecodedRecord> decoded;
  for (const auto& r : live) {
    if (r.channel != "HNE") continue;
    decoded.emplace_back();
    ASSERT_TRUE(trv::test::decodeRecord(r.bytes.data(), decoded.back()));
  }
  const auto sent = trv::test::samplesOf(decoded);
  ASSERT_EQ(sent.size(), truth.size());
  for (std::size_t i = 0; i < truth.size(); ++i) ASSERT_EQ(sent[i].counts, truth[i]) << "sample " << i;
}

TEST(FeedArchiveTest, RetentionRemovesOnlyOldDayFilesOfThisStation) {
  const fs::path root = test::scratchFolder("feed-retention");
  const fs::path chan = root / "2024" / "XX" / "TRV01" / "HNZ.D";
  fs::create_directories(chan);
  const char* const files[] = {"XX.TRV01.00.HNZ.D.2024.001", "XX.TRV01.00.HNZ.D.2024.030",
                               "XX.TRV01.00.HNZ.D.2024.031", "XX.TRV01.00.HNZ.D.2024.060", "notes.txt"};
  for (const char* f : files) std::ofstream(chan / f) << "x";
  FeedRun run;
  FeedOptions o = options(root, run);
  o.settings.retentionDays = 30;
  Feed feed(o);
  feed.start();
  feed.push(frameAt(kMarch1, 0));  // day 061: keeps 031 onwards
  feed.stop();
  EXPECT_FALSE(fs::exists(chan / files[0]));
  EXPECT_FALSE(fs::exists(chan / files[1]));
  EXPECT_TRUE(fs::exists(chan / files[2]));
  EXPECT_TRUE(fs::exists(chan / files[3]));
  EXPECT_TRUE(fs::exists(chan / files[4]));
}

// A planted link in place of a day file is refused, never followed.
TEST(FeedArchiveTest, DayFileThatIsALinkIsNotFollowed) {
  const fs::path root = test::scratchFolder("feed-link");
  const StreamId id{"XX", "TRV01", "00", "HNZ"};
  const fs::path day = SdsArchive::dayFile(root, id, kMarch1);
  fs::create_directories(day.parent_path());
  std::ofstream(root / "victim") << "keep";
  fs::create_symlink(root / "victim", day);
  FeedRun run;
  Feed feed(options(root, run));
  feed.start();
  for (std::int64_t i = 0; i < 100; ++i) feed.push(frameAt(kMarch1 + i * 10000, i));
  feed.stop();
  EXPECT_EQ(fs::file_size(root / "victim"), 4u);
  EXPECT_GT(feed.recordsLost(), 0u);
}

// The system clock loses its synchronisation and regains it: each change
// is said once (the journal), and the timing state follows.
TEST(FeedArchiveTest, ClockSynchronisationChangesAreSaid) {
  const fs::path root = test::scratchFolder("feed-clock-sync");
  FeedRun run;
  std::atomic<bool> synchronised{true};
  FeedOptions o = options(root, run);
  o.clockState = [&synchronised] {
    return synchronised ? ClockState{{true, false, 90}, true, 0.002} : ClockState{};
  };
  Feed feed(o);
  feed.start();
  auto waitFor = [&](const std::string& text) {
    for (int i = 0; i < 100; ++i) {
      {
        std::lock_guard lock(run.mutex);
        for (const auto& m : run.messages)
          if (m.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  EXPECT_TRUE(feed.timingState().synchronised);
  EXPECT_DOUBLE_EQ(feed.timingState().clockErrorSeconds, 0.002);
  synchronised = false;
  EXPECT_TRUE(waitFor("clock: synchronisation lost"));
  EXPECT_FALSE(feed.timingState().synchronised);
  synchronised = true;
  EXPECT_TRUE(waitFor("clock: synchronised again"));
  feed.stop();
  std::lock_guard lock(run.mutex);
  EXPECT_EQ(run.messages.size(), 2u);
}

}  // namespace
}  // namespace trv::feed
