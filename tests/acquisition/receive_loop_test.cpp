#include "acquisition/receive_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "support/frame_stream.h"

namespace trv {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const FrameBytes& f) { return Bytes(f.begin(), f.end()); }

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes badFrame() {
  FrameBytes f = test::axesFrame(7, 7, 7);
  f[kChecksumOffset] ^= 0x01;
  return bytesOf(f);
}

struct LoopRun {
  int frames = 0;
  SensorReadings readings;
  std::size_t assemblerCount = 0;
  std::uint64_t badSums = 0;
  std::uint64_t framesLost = 0;
};

LoopRun runScript(std::vector<Bytes> chunks) {
  AcquisitionSettings settings;
  Station station(settings);
  test::ScriptedSource source(std::move(chunks));
  std::atomic<int> stop{0}, frameCount{0};
  runReceiveLoop(source, station, stop, frameCount);
  return {frameCount.load(), station.readings(), station.assembler().count(), station.assembler().badChecksums(),
          station.frameLoss().framesLost()};
}

// How a stream is cut into reads must not change which frames are found:
// the same bytes reach the assembler in the same order, and a bad sum
// discards exactly one byte even when it lies in the next read.
TEST(ReceiveLoop, BadSumDiscardsExactlyOneByteWhereverTheReadsAreCut) {
  const Bytes good1 = bytesOf(test::axesFrame(1, 2, 3));
  const Bytes good2 = bytesOf(test::axesFrame(4, 5, 6));
  const Bytes stream = join({good1, badFrame(), {0xEE}, good2});
  for (const std::size_t cut : {std::size_t{1}, std::size_t{41}, std::size_t{42}, std::size_t{84}, std::size_t{85},
                                std::size_t{86}, stream.size()}) {
    std::vector<Bytes> chunks;
    for (std::size_t at = 0; at < stream.size(); at += cut) {
      chunks.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                          stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + cut)));
    }
    const LoopRun run = runScript(chunks);
    EXPECT_EQ(run.frames, 2) << "reads of " << cut << " bytes";
    EXPECT_EQ(run.readings.accelZ, 6.0) << "reads of " << cut << " bytes";
  }
}

TEST(ReceiveLoop, DiscardReadThatTimesOutDiscardsNothing) {
  // The byte after the bad frame is not there yet: the discard read returns
  // 0 bytes, and the next frame starts cleanly at the following byte.
  const LoopRun run = runScript({badFrame(), {}, bytesOf(test::axesFrame(4, 5, 6))});
  EXPECT_EQ(run.frames, 1);
  EXPECT_EQ(run.readings.accelX, 4.0);
}

TEST(ReceiveLoop, TimeOutInMidFrameDropsOnlyThatFrame) {
  const Bytes f1 = bytesOf(test::axesFrame(1, 1, 1));
  const Bytes f2 = bytesOf(test::axesFrame(2, 2, 2));
  const Bytes f3 = bytesOf(test::axesFrame(3, 3, 3));
  const Bytes f2Head(f2.begin(), f2.begin() + 20);
  const LoopRun run = runScript({join({f1, f2Head}), {}, f3});
  EXPECT_EQ(run.frames, 2);
  EXPECT_EQ(run.readings.accelX, 3.0);
  EXPECT_EQ(run.assemblerCount, 0u);
}

// One spoiled frame in a back-to-back stream: the window slides one byte per
// failed sum over the bytes already read, so 42 sums fail and only the
// spoiled frame is lost. Line noise between two frames costs nothing, and a
// frame cut short by a time-out costs that frame. Every frame sent is either
// received or counted as lost.
TEST(ReceiveLoop, FramesLostAreTheFramesNotReceivedNotTheFailedSums) {
  struct Case {
    const char* name;
    std::size_t spoilAt;    // index of the frame spoiled (or cut), 100 for none
    Bytes noise;            // bytes put in before frame 50
    bool cutByTimeOut;      // the spoiled frame is cut to 20 bytes and a read times out
    std::uint64_t badSums;  // failed sums
    std::uint64_t lost;
  };
  const std::vector<Case> cases{
      {"clean stream", 100, {}, false, 0, 0},
      {"one bad sum", 10, {}, false, 42, 1},
      {"five bytes of noise", 100, {1, 2, 3, 4, 5}, false, 5, 0},
      {"a frame cut by a pause", 10, {}, true, 0, 1},
  };
  for (const Case& c : cases) {
    std::vector<Bytes> chunks(1);
    for (std::size_t i = 0; i < 100; ++i) {
      if (i == 50) chunks.back().insert(chunks.back().end(), c.noise.begin(), c.noise.end());
      Bytes frame = bytesOf(test::axesFrame(static_cast<float>(i), 0, 0));
      if (i == c.spoilAt && c.cutByTimeOut) {
        frame.resize(20);
        chunks.back().insert(chunks.back().end(), frame.begin(), frame.end());
        chunks.emplace_back();  // a read that times out
        chunks.emplace_back();
        continue;
      }
      if (i == c.spoilAt) frame[kChecksumOffset] ^= 0x01;
      chunks.back().insert(chunks.back().end(), frame.begin(), frame.end());
    }
    const LoopRun run = runScript(chunks);
    EXPECT_EQ(run.badSums, c.badSums) << c.name;
    EXPECT_EQ(run.framesLost, c.lost) << c.name << ": " << run.frames << " received";
    EXPECT_EQ(static_cast<std::uint64_t>(run.frames) + run.framesLost, 100u)
        << c.name << ": " << run.frames << " received, " << run.framesLost << " lost";
    EXPECT_EQ(run.readings.accelX, 99.0) << c.name;
  }
}

// Arrival times (a board that stalls sends nothing to throw away): the
// periods a silence left out are lost; frames that come faster than the
// board sends them were only held up (the receive thread was late, the line
// delivered a batch); a board a little slow or fast, a line whose delay
// grows, and jitter never add up to a loss.
TEST(FrameLossCounter, GapsInTheArrivalTimes) {
  struct Case {
    const char* name;
    std::vector<double> arrivalsMs;
    std::uint64_t lost;
    std::size_t cutBefore = 0;  // a partial frame dropped before this arrival (0: none)
  };
  std::vector<double> slowBoard, fastBoard, pauseThenJitter, lateAndBatched;
  for (int i = 0; i < 10000; ++i) {
    slowBoard.push_back(i * 10 + i / 100);  // 99 frames a second
    fastBoard.push_back(i * 10 - i / 100);
  }
  // A board that stalls 600 ms after half a frame (the cut frame and 60
  // periods), then frames that jitter by a millisecond either way.
  pauseThenJitter = {0, 10};
  for (int i = 0; i < 2000; ++i) pauseThenJitter.push_back(630 + i * 10 + (i % 2 == 0 ? 0.0 : -1.0));
  // A busy machine: the receive thread is late by 3 to 47 ms every 7th
  // frame and then reads what waited in one go.
  for (int i = 0; i < 3000; ++i) {
    const double sent = i * 10.0;
    const int late = i % 7 == 3 && i < 2990 ? 3 + (i * 13) % 45 : 0;
    lateAndBatched.push_back(sent + late);
  }
  for (std::size_t i = 1; i < lateAndBatched.size(); ++i)
    lateAndBatched[i] = std::max(lateAndBatched[i], lateAndBatched[i - 1]);  // in order: a queue
  const std::vector<Case> cases{
      {"steady", {0, 10, 20, 30}, 0},
      {"jitter", {0, 14, 20, 36, 40}, 0},
      {"jitter made up over two frames", {0, 10, 26, 33, 40}, 0},
      {"the line's delay grows by 6 ms", {0, 10, 26, 36, 46, 56}, 0},
      {"a 300 ms stall", {0, 10, 320, 330}, 30},
      {"held up, then a burst", {0, 10, 60, 60, 60, 60, 60, 70}, 0},
      {"a stall, then part of a burst", {0, 10, 60, 60, 70}, 3},
      {"a 600 ms pause after half a frame, then jitter", pauseThenJitter, 61, 2},
      {"late and batched", lateAndBatched, 0},
      {"99 frames a second", slowBoard, 0},
      {"101 frames a second", fastBoard, 0},
  };
  for (const Case& c : cases) {
    FrameLossCounter counter;
    for (std::size_t i = 0; i < c.arrivalsMs.size(); ++i) {
      if (c.cutBefore != 0 && i == c.cutBefore) counter.partialFrameDropped(21);
      counter.goodFrame(static_cast<std::int64_t>(c.arrivalsMs[i] * 1000));
    }
    counter.settle();
    EXPECT_EQ(counter.framesLost(), c.lost) << c.name;
    EXPECT_EQ(counter.framesSettled(), c.arrivalsMs.size()) << c.name;
  }
  // A new reception start: the time the port was closed is no loss.
  FrameLossCounter counter;
  counter.goodFrame(0);
  counter.restart();
  counter.goodFrame(5'000'000);
  counter.goodFrame(5'010'000);
  counter.settle();
  EXPECT_EQ(counter.framesLost(), 0u);
}

// The loss lands on the first frame after the gap, where the feed numbers
// its samples on: a frame's loss is settled once the next frame (or a
// time-out) shows whether it came on time.
TEST(FrameLossCounter, TheLossIsSettledOnTheFrameAfterTheGap) {
  FrameLossCounter counter;
  std::vector<std::uint64_t> lostBefore;  // of each frame, as it is settled
  const auto note = [&] {
    if (counter.framesSettled() > lostBefore.size()) lostBefore.push_back(counter.lostBeforeLastSettled());
  };
  for (const std::int64_t ms : {0, 10}) {
    counter.goodFrame(ms * 1000);
    note();
  }
  counter.partialFrameDropped(21);  // the read times out in a cut frame
  note();
  EXPECT_EQ(lostBefore.size(), 2u) << "a time-out settles the frame before it";
  for (const std::int64_t ms : {630, 640, 650}) {
    counter.goodFrame(ms * 1000);
    note();
  }
  EXPECT_EQ(lostBefore, (std::vector<std::uint64_t>{0, 0, 61, 0}));
  EXPECT_EQ(counter.framesLost(), 61u);
  // Without arrival times only the bytes count: a spoiled frame is one.
  FrameLossCounter file;
  file.goodFrame(FrameLossCounter::kNoArrivalTime);
  file.discarded(42);
  file.goodFrame(FrameLossCounter::kNoArrivalTime);
  file.settle();
  EXPECT_EQ(file.framesLost(), 1u);
  EXPECT_EQ(file.lostBeforeLastSettled(), 1u);
}

TEST(ReceiveLoop, StopRequestedBeforeStartReadsNothing) {
  AcquisitionSettings settings;
  Station station(settings);
  test::ScriptedSource source({bytesOf(test::axesFrame(1, 1, 1))});
  std::atomic<int> stop{1}, frameCount{0};
  runReceiveLoop(source, station, stop, frameCount);
  EXPECT_EQ(source.reads, 0);
  EXPECT_EQ(frameCount.load(), 0);
}

// A source that asks for a stop while handing over two whole frames: the
// loop must stop after the first byte it processes, not after the buffer.
class StoppingSource final : public ByteSource {
 public:
  explicit StoppingSource(std::atomic<int>& stop) : stop_(stop) {}
  std::size_t read(std::span<std::uint8_t> buf) override {
    const Bytes two = join({bytesOf(test::axesFrame(1, 1, 1)), bytesOf(test::axesFrame(2, 2, 2))});
    std::copy(two.begin(), two.end(), buf.begin());
    stop_.store(1);
    return two.size();
  }

 private:
  std::atomic<int>& stop_;
};

TEST(ReceiveLoop, StopIsTestedAfterEveryByte) {
  AcquisitionSettings settings;
  Station station(settings);
  std::atomic<int> stop{0}, frameCount{0};
  StoppingSource source(stop);
  runReceiveLoop(source, station, stop, frameCount);
  EXPECT_EQ(frameCount.load(), 0);
  EXPECT_EQ(station.assembler().count(), 1u);
}

TEST(ReceiveLoop, EveryGoodFrameIsCountedAndProcessedInOrder) {
  std::vector<FrameBytes> frames;
  for (int i = 0; i < 300; ++i) frames.push_back(test::axesFrame(float(i), 0, 0));
  const LoopRun run = runScript({test::concatFrames(frames)});
  EXPECT_EQ(run.frames, 300);
  EXPECT_EQ(run.readings.accelX, 299.0);
}

}  // namespace
}  // namespace trv
