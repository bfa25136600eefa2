#include "network/core/live_samples.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "network/core/station_state.h"

namespace trv::net {
namespace {

TEST(LiveSampleRing, ReaderGetsEverySampleAfterItsMarkAndSeesOverwrittenOnesAsAJump) {
  LiveSampleRing ring(4);
  std::vector<LiveSample> out;
  EXPECT_EQ(ring.readAfter(0, out, 100), 0u);
  EXPECT_TRUE(out.empty());

  for (int i = 1; i <= 3; ++i) ring.push(LiveSample{.accelXGal = static_cast<float>(i)});
  EXPECT_EQ(ring.readAfter(1, out, 100), 3u);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].sequence, 2u);
  EXPECT_EQ(out[1].accelXGal, 3.0f);

  // Six more: the ring of four keeps 6..9; a reader that had 2 resumes at 6.
  for (int i = 4; i <= 9; ++i) ring.push(LiveSample{.accelXGal = static_cast<float>(i)});
  out.clear();
  EXPECT_EQ(ring.readAfter(2, out, 100), 9u);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out.front().sequence, 6u);
  EXPECT_EQ(out.back().sequence, 9u);

  // maxCount bounds a batch; the next call goes on where it stopped.
  out.clear();
  ring.readAfter(5, out, 3);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out.back().sequence, 8u);
}

TEST(LiveSampleRing, ConcurrentReaderSeesIncreasingSequences) {
  LiveSampleRing ring(64);
  std::jthread writer([&] {
    for (int i = 0; i < 20000; ++i) ring.push(LiveSample{.accelZGal = static_cast<float>(i)});
  });
  std::uint64_t seen = 0;
  std::vector<LiveSample> out;
  while (seen < 20000) {
    out.clear();
    ring.readAfter(seen, out, 50);
    for (const LiveSample& s : out) {
      ASSERT_GT(s.sequence, seen);
      ASSERT_EQ(s.accelZGal, static_cast<float>(s.sequence - 1)) << "sample " << s.sequence;
      seen = s.sequence;
    }
  }
}

TEST(StationStateBoard, SnapshotIsTheLastPublishedRecord) {
  StationStateBoard board;
  EXPECT_EQ(board.version(), 0u);
  board.publish(StationState{.scale = "MMI", .intensity = 4.5, .intensityClass = 4});
  board.publish(StationState{.scale = "JMA", .intensity = 2.1, .intensityClass = 2});
  const StationState s = board.snapshot();
  EXPECT_EQ(board.version(), 2u);
  EXPECT_EQ(s.scale, "JMA");
  EXPECT_DOUBLE_EQ(s.intensity, 2.1);
}

}  // namespace
}  // namespace trv::net
