#include "acquisition/receive_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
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
// periods a silence left out are lost, plus the frame it cut; frames held up
// on the way (a busy machine, a USB adapter's delays, bursts and stalls, a
// batch read at once) are no loss, nor is a board a little slow or fast, a
// line whose delay grows, or jitter.
TEST(FrameLossCounter, GapsInTheArrivalTimes) {
  struct Case {
    const char* name;
    std::vector<double> arrivalsMs;
    std::uint64_t lost;
    std::vector<std::size_t> cutBefore = {};  // a partial frame dropped (a time-out) before these arrivals
  };
  std::vector<double> slowBoard, fastBoard, pauseThenJitter, lateAndBatched, usb, usbStall, busySecond, pauses;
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
  // A USB serial adapter: every frame 1 to 30 ms late, up to the last one.
  std::mt19937 rng(7);  // its raw numbers are the same everywhere
  for (int i = 0; i < 6000; ++i) usb.push_back(i * 10.0 + 1 + static_cast<double>(rng() % 2900) / 100.0);
  // Its 200 ms stall: the frames sent meanwhile come in one batch.
  usbStall = usb;
  for (std::size_t i = 3000; i < 3021; ++i) usbStall[i] = usb[3021];
  // A busy machine holds every frame of 1.5 s back by 12 ms more.
  busySecond = usb;
  for (std::size_t i = 2000; i < 2150; ++i) busySecond[i] += 12;
  // Every 500th frame cut in the middle and 600 ms of silence: each costs
  // its cut frame and 60 periods.
  for (int i = 0, shiftMs = 0; i < 6000; ++i) {
    if (i > 0 && i % 500 == 0) shiftMs += 610;  // the cut frame's period and the pause
    pauses.push_back(i * 10.0 + shiftMs + (i % 3) * 0.4);
  }
  for (auto* stream : {&usb, &usbStall, &busySecond, &lateAndBatched})
    for (std::size_t i = 1; i < stream->size(); ++i) (*stream)[i] = std::max((*stream)[i], (*stream)[i - 1]);
  const std::vector<Case> cases{
      {"steady", {0, 10, 20, 30}, 0},
      {"jitter", {0, 14, 20, 36, 40}, 0},
      {"jitter made up over two frames", {0, 10, 26, 33, 40}, 0},
      {"the line's delay grows by 6 ms", {0, 10, 26, 36, 46, 56}, 0},
      {"a 300 ms stall", {0, 10, 320, 330}, 30},
      {"held up, then a burst", {0, 10, 60, 60, 60, 60, 60, 70}, 0},
      {"a stall, then part of a burst", {0, 10, 60, 60, 70}, 3},
      {"a 600 ms pause after half a frame, then jitter", pauseThenJitter, 61, {2}},
      {"late and batched", lateAndBatched, 0},
      {"a USB adapter's delays", usb, 0},
      {"a USB adapter's stall and burst", usbStall, 0},
      {"a busy machine holds 1.5 s back", busySecond, 0},
      {"11 pauses of 600 ms", pauses, 11 * 61, {500, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 4500, 5000, 5500}},
      {"99 frames a second", slowBoard, 0},
      {"101 frames a second", fastBoard, 0},
  };
  for (const Case& c : cases) {
    FrameLossCounter counter;
    for (std::size_t i = 0; i < c.arrivalsMs.size(); ++i) {
      if (std::ranges::count(c.cutBefore, i) > 0) counter.partialFrameDropped(21);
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

// A frame on the line is settled when it comes; a frame after a gap waits
// until a frame on the line shows it was only held up, or its check is
// full (a real silence), or nothing can follow; the loss lands on the first
// frame after the gap, where the feed numbers its samples on.
TEST(FrameLossCounter, TheLossIsSettledOnTheFrameAfterTheGap) {
  const auto lostBefore = [](const FrameLossCounter& counter) {
    std::vector<std::uint64_t> all;
    for (std::uint64_t i = 0; i < counter.framesSettled(); ++i) all.push_back(counter.lostBefore(i));
    return all;
  };
  FrameLossCounter held;
  for (const std::int64_t ms : {0, 10, 45, 46, 49}) held.goodFrame(ms * 1000);
  EXPECT_EQ(held.framesSettled(), 2u) << "frames above the line wait";
  held.goodFrame(51'000);
  EXPECT_EQ(held.framesSettled(), 6u) << "a frame on the line settles them";
  EXPECT_EQ(lostBefore(held), (std::vector<std::uint64_t>(6, 0)));

  FrameLossCounter silence;
  silence.goodFrame(0);
  silence.goodFrame(10'000);
  silence.partialFrameDropped(21);  // the read times out in a cut frame
  std::size_t settledAt = 0;
  for (std::int64_t i = 0; i < 300; ++i) {
    silence.goodFrame(630'000 + i * 10'000);
    if (settledAt == 0 && silence.framesSettled() > 2) settledAt = static_cast<std::size_t>(i) + 1;
  }
  EXPECT_EQ(settledAt, FrameLossCounter::kCheckFrames + 1);
  silence.settle();
  std::vector<std::uint64_t> expected(302, 0);
  expected[2] = 61;
  EXPECT_EQ(lostBefore(silence), expected);
  EXPECT_EQ(silence.framesLost(), 61u);
  // Without arrival times only the bytes count: a spoiled frame is one.
  FrameLossCounter file;
  file.goodFrame(FrameLossCounter::kNoArrivalTime);
  file.discarded(42);
  file.goodFrame(FrameLossCounter::kNoArrivalTime);
  EXPECT_EQ(lostBefore(file), (std::vector<std::uint64_t>{0, 1}));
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
