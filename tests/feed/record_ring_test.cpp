#include "feed/record_ring.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "feed/clock_quality.h"
#include "feed/mseed_packer.h"
#include "feed/scratch_folder.h"

namespace trv::feed {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kStart = 1'709'251'200'000'000;

// Packs `seconds` one-second HNZ records into the ring.
void fill(RecordRing& ring, int seconds, std::int64_t from = kStart) {
  ChannelPacker packer({"XX", "TRV01", "00", "HNZ"}, 10000, 100, [&](const PackedRecord& r) { ring.append(r); });
  for (int i = 0; i < seconds * 100; ++i) packer.add(from + i * 10000LL, i, false, {});
}

TEST(RecordRingTest, SequenceNumbersGoOnAcrossARestartAndTheRingIsReloaded) {
  const fs::path state = test::scratchFolder("ring") / "SeedLink" / "ring";
  std::uint32_t next = 0;
  {
    RecordRing ring({.stateFile = state});
    std::string error;
    ASSERT_TRUE(ring.load(error)) << error;
    fill(ring, 5);
    EXPECT_EQ(ring.nextSequence(), 5u);
    next = ring.nextSequence();
  }
  // A torn packet at the end (power cut mid-write) is dropped, nothing else.
  std::ofstream(state, std::ios::app | std::ios::binary) << "SL000005partial";
  RecordRing again({.stateFile = state});
  std::string error;
  ASSERT_TRUE(again.load(error)) << error;
  EXPECT_EQ(again.nextSequence(), next);
  EXPECT_EQ(again.size(), 5u);
  std::vector<RingRecord> out;
  EXPECT_EQ(again.copyFrom(2, 100, out), 5u);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].sequence, 2u);
  EXPECT_EQ(out[0].channel, "HNZ");
  EXPECT_EQ(out[0].startMicros, kStart + 2 * 1'000'000);
  EXPECT_EQ(out[0].endMicros, kStart + 2 * 1'000'000 + 99 * 10000);
  fill(again, 1, kStart + 5'000'000);
  EXPECT_EQ(again.nextSequence(), next + 1);
  EXPECT_EQ(fs::file_size(state), 6 * kPacketBytes);
}

TEST(RecordRingTest, CopiesFromOldTooNewAndWrappedSequenceNumbers) {
  RecordRingSettings settings;
  settings.maxRecords = 4;
  RecordRing ring(settings);
  fill(ring, 6);  // sequences 0..5, ring holds 2..5
  std::vector<RingRecord> out;
  struct Case {
    const char* what;
    std::uint32_t from;
    std::size_t count;
    std::uint32_t first;
    std::uint32_t after;
  } cases[] = {
      {"held", 3, 3, 3, 6},
      {"older than the ring: from the oldest", 0, 4, 2, 6},
      {"far behind, wrapped", 0xFFFFF0, 4, 2, 6},
      {"next to be written", 6, 0, 0, 6},
      {"not yet written", 40, 0, 0, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ring.copyFrom(c.from, 100, out), c.after);
    ASSERT_EQ(out.size(), c.count);
    if (c.count > 0) {
      EXPECT_EQ(out.front().sequence, c.first);
    }
  }
  EXPECT_TRUE(ring.isBehind(1));
  EXPECT_FALSE(ring.isBehind(2));
}

TEST(RecordRingTest, SequenceNumbersWrapAfterFFFFFF) {
  const fs::path state = test::scratchFolder("ring") / "ring";
  {
    // A state file whose last packet is FFFFFE.
    RecordRing seed({.stateFile = state});
    std::string error;
    ASSERT_TRUE(seed.load(error));
    fill(seed, 1);
  }
  std::fstream f(state, std::ios::in | std::ios::out | std::ios::binary);
  f.write("SLFFFFFE", 8);
  f.close();
  RecordRing ring({.stateFile = state});
  std::string error;
  ASSERT_TRUE(ring.load(error)) << error;
  EXPECT_EQ(ring.nextSequence(), 0xFFFFFFu);
  fill(ring, 2, kStart + 1'000'000);
  EXPECT_EQ(ring.nextSequence(), 1u);
  std::vector<RingRecord> out;
  EXPECT_EQ(ring.copyFrom(0xFFFFFF, 10, out), 1u);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].sequence, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(packetOf(out[0]).data()), 8), "SLFFFFFF");
}

// The state file is compacted: it never holds much more than twice the ring.
TEST(RecordRingTest, StateFileStaysBounded) {
  RecordRingSettings settings;
  settings.stateFile = test::scratchFolder("ring") / "ring";
  settings.keepMicros = 10'000'000;  // about 11 one-second records
  RecordRing ring(settings);
  std::string error;
  ASSERT_TRUE(ring.load(error)) << error;
  fill(ring, 3000);
  EXPECT_LE(fs::file_size(settings.stateFile), 2000 * kPacketBytes);
  RecordRing again(settings);
  ASSERT_TRUE(again.load(error)) << error;
  EXPECT_EQ(again.nextSequence(), 3000u);
  EXPECT_EQ(again.size(), ring.size());
}

TEST(RecordRingTest, KeepsAnHourBehindTheNewestRecord) {
  RecordRingSettings settings;
  settings.keepMicros = 10'000'000;
  RecordRing ring(settings);
  fill(ring, 30);
  EXPECT_EQ(ring.size(), 11u);  // records ending within 10 s of the newest end
  EXPECT_EQ(ring.oldestSequence(), 19u);
}

TEST(ClockQualityTest, FlagsAndPercentFromTheKernelState) {
  struct Case {
    bool unsync;
    long errorMicros;
    ClockQuality expected;
  } cases[] = {
      {true, 0, {false, true, 0}},         {false, 500, {true, false, 100}},
      {false, 5000, {true, false, 90}},    {false, 100000, {true, false, 70}},
      {false, 500000, {false, true, 40}},  {false, 16000000, {false, true, 20}},
  };
  for (const Case& c : cases) {
    const ClockQuality q = clockQualityOf(c.unsync, c.errorMicros);
    EXPECT_EQ(q, c.expected) << "unsync " << c.unsync << ", error " << c.errorMicros << " us: locked " << q.locked
                             << " questionable " << q.questionable << " " << int(q.percent) << " %";
  }
}

}  // namespace
}  // namespace trv::feed
