#include "tools/boardsim/board_stream.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tools/boardsim/frame_tap.h"

namespace trv::boardsim {
namespace {

using trv::testing::frameSequence;

BoardOptions parse(std::vector<std::string> args) {
  std::string error;
  auto o = parseBoardOptions(args, error);
  EXPECT_TRUE(o) << error;
  return o.value_or(BoardOptions{});
}

FrameBytes asFrame(const std::vector<std::uint8_t>& bytes, std::size_t offset = 0) {
  FrameBytes f{};
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), kFrameBytes, f.begin());
  return f;
}

TEST(BoardOptions, RejectsWhatItCannotDo) {
  const std::vector<std::vector<std::string>> bad = {
      {"--rate", "0"}, {"--rate", "275"}, {"--rate", "fast"}, {"--rate"},
      {"--misalign", "42"}, {"--misalign", "-1"}, {"--bad-sum-every", "0"},
      {"--nan-every", "x"}, {"--frames", "-5"}, {"--port", "0"}, {"--scale", "nan"},
      {"--pause-ms", "100"},                       // without --pause-every
      {"--loop"},                                  // nothing to repeat
      {"--record", "a.csv", "--raw", "b.bin"},
      {"--raw", "b.bin", "--misalign", "3"},       // raw bytes go out as they are
      {"--out", "/tmp/x", "--port", "3"},
      {"--frobnicate"}, {"--out", ""},
      {"--lead-in-ms", "100"},                     // without --wait-reader
      {"--wait-reader", "--lead-in-ms", "-1"},
      {"--wait-reader", "--out", "/tmp/x"},        // waits for a pty's reader only
      {"--wait-seconds", "5"},                     // without --wait-reader
      {"--wait-reader", "--wait-seconds", "0"},
      {"--tee", ""},
      {"--from", "-1", "--record", "a.csv"}, {"--from", "x", "--record", "a.csv"},
      {"--from", "3"}};                            // nothing to play from
  for (const auto& args : bad) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    std::string error;
    EXPECT_FALSE(parseBoardOptions(args, error)) << joined;
    EXPECT_FALSE(error.empty()) << joined;
  }
  const BoardOptions o = parse({"--rate", "274", "--port", "4", "--pause-every", "7", "--pause-ms", "900",
                                "--seed", "99", "--frames", "10", "--record", "r.csv", "--scale", "2.5", "--loop"});
  EXPECT_DOUBLE_EQ(o.framesPerSecond, 274);
  EXPECT_EQ(o.port, 4);
  EXPECT_EQ(o.pauseEvery, 7u);
  EXPECT_EQ(o.pauseMs, 900);
  EXPECT_EQ(o.seed, 99u);
  EXPECT_EQ(o.frames, 10u);
  EXPECT_DOUBLE_EQ(o.scale, 2.5);
  EXPECT_TRUE(o.loop);
  EXPECT_FALSE(o.waitReader);
  EXPECT_EQ(o.leadInMs, 1500);
  EXPECT_EQ(o.waitSeconds, 60);

  const BoardOptions w = parse({"--wait-reader", "--lead-in-ms", "0", "--wait-seconds", "5", "--tee", "sent.bin"});
  EXPECT_TRUE(w.waitReader);
  EXPECT_EQ(w.waitSeconds, 5);
  EXPECT_EQ(w.leadInMs, 0);
  EXPECT_EQ(w.tee, std::filesystem::path("sent.bin"));
}

TEST(BoardStream, QuietBoardSendsNumberedValidFramesOfSmallNoise) {
  BoardStream stream(parse({"--frames", "500"}));
  Emission e;
  std::uint32_t n = 0;
  while (stream.next(e)) {
    ++n;
    ASSERT_EQ(e.bytes.size(), kFrameBytes) << "frame " << n;
    const FrameBytes f = asFrame(e.bytes);
    ASSERT_EQ(frameChecksum(f), storedChecksum(f)) << "frame " << n;
    EXPECT_EQ(frameSequence(f), n);
    for (auto axis : {kAccelX, kAccelY, kAccelZ}) EXPECT_LT(std::abs(fieldValue(f, axis)), 0.03f) << "frame " << n;
    EXPECT_GE(fieldValue(f, kSiGal), 0.0f);
    EXPECT_GE(fieldValue(f, kVelocity), 0.0f);
    EXPECT_NEAR(fieldValue(f, kTemperature), 21.0f, 2.0f);
    EXPECT_NEAR(fieldValue(f, kHumidity), 48.0f, 7.0f);
    EXPECT_NEAR(fieldValue(f, kPressure), 1008.0f, 1.0f);
    EXPECT_EQ(e.pauseMs, 0);
  }
  EXPECT_EQ(n, 500u);

  // The seed decides the noise.
  BoardStream a(parse({"--seed", "5"})), b(parse({"--seed", "5"})), c(parse({"--seed", "6"}));
  Emission ea, eb, ec;
  a.next(ea), b.next(eb), c.next(ec);
  EXPECT_EQ(ea.bytes, eb.bytes);
  EXPECT_NE(ea.bytes, ec.bytes);
}

TEST(BoardStream, FaultsComeExactlyWhereAsked) {
  BoardStream stream(parse({"--misalign", "10", "--bad-sum-every", "4", "--nan-every", "3", "--pause-every", "5",
                            "--pause-ms", "700", "--noise-every", "7", "--frames", "84"}));
  Emission e;
  for (std::uint64_t k = 1; stream.next(e); ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    std::size_t frameLength = kFrameBytes;
    if (k == 1) {
      // The first frame starts 10 bytes in: its tail only.
      EXPECT_EQ(e.bytes.size(), kFrameBytes - 10);
      continue;
    }
    if (k % 5 == 0) {  // cut in the middle, then the pause
      frameLength = kFrameBytes / 2;
      EXPECT_EQ(e.pauseAt, frameLength);
      EXPECT_EQ(e.pauseMs, 700);
    } else {
      EXPECT_EQ(e.pauseMs, 0);
    }
    const std::size_t extra = e.bytes.size() - frameLength;
    if (k % 7 == 0) {
      EXPECT_GE(extra, 1u);
      EXPECT_LE(extra, 16u);
    } else {
      EXPECT_EQ(extra, 0u);
    }
    if (frameLength != kFrameBytes) continue;
    const FrameBytes f = asFrame(e.bytes);
    EXPECT_EQ(frameChecksum(f) == storedChecksum(f), k % 4 != 0);
    EXPECT_EQ(std::isnan(fieldValue(f, kAccelY)), k % 3 == 0);
    EXPECT_FALSE(std::isnan(fieldValue(f, kAccelX)));
    EXPECT_EQ(frameSequence(f), k);
  }
  EXPECT_EQ(stream.framesMade(), 84u);
}

TEST(BoardStream, RecordIsWrappedInQuietNoiseScaledAndRepeated) {
  StrongMotionRecord record;
  for (int i = 0; i < 50; ++i) record.samplesGal.push_back({100.0 + i, -200.0 - i, 50.0});
  const std::uint64_t cycle = 50 + 2 * kQuietFramesAroundRecord;

  for (bool loop : {false, true}) {
    SCOPED_TRACE(loop ? "loop" : "once");
    std::vector<std::string> args = {"--record", "r.csv", "--scale", "2"};
    if (loop) args.push_back("--loop");
    BoardStream stream(parse(args), record);
    Emission e;
    std::uint64_t k = 0;
    while (k < 2 * cycle + 10 && stream.next(e)) {
      const FrameBytes f = asFrame(e.bytes);
      const std::uint64_t pos = k++ % cycle;
      if (pos >= kQuietFramesAroundRecord && pos < kQuietFramesAroundRecord + 50) {
        const int i = static_cast<int>(pos - kQuietFramesAroundRecord);
        ASSERT_FLOAT_EQ(fieldValue(f, kAccelX), 2 * (100.0f + i)) << "frame " << k;
        ASSERT_FLOAT_EQ(fieldValue(f, kAccelY), 2 * (-200.0f - i)) << "frame " << k;
        ASSERT_FLOAT_EQ(fieldValue(f, kAccelZ), 100.0f) << "frame " << k;
        ASSERT_GT(fieldValue(f, kSiGal), 200.0f) << "frame " << k;
      } else {
        ASSERT_LT(std::abs(fieldValue(f, kAccelX)), 0.03f) << "frame " << k;
      }
    }
    EXPECT_EQ(k, loop ? 2 * cycle + 10 : cycle);
  }
}

// --from skips the record's quiet beginning on every pass: the 10 s of noise
// lead straight into the samples from that second on.
TEST(BoardStream, RecordPlaysFromTheSecondAsked) {
  StrongMotionRecord record;
  for (int i = 0; i < 300; ++i) record.samplesGal.push_back({1000.0 + i, 0.0, 0.0});
  const BoardOptions o = parse({"--record", "r.csv", "--from", "2.5", "--loop"});
  EXPECT_DOUBLE_EQ(o.recordFromSeconds, 2.5);
  BoardStream stream(o, record);
  const std::uint64_t played = 300 - 250;
  const std::uint64_t cycle = played + 2 * kQuietFramesAroundRecord;
  Emission e;
  for (std::uint64_t k = 0; k < 2 * cycle; ++k) {
    ASSERT_TRUE(stream.next(e));
    const std::uint64_t pos = k % cycle;
    const float x = fieldValue(asFrame(e.bytes), kAccelX);
    if (pos >= kQuietFramesAroundRecord && pos < kQuietFramesAroundRecord + played) {
      ASSERT_FLOAT_EQ(x, 1250.0f + static_cast<float>(pos - kQuietFramesAroundRecord)) << "frame " << k;
    } else {
      ASSERT_LT(std::abs(x), 0.03f) << "frame " << k;
    }
  }
}

TEST(BoardStream, RawFileGoesOutAsItIsInFrameSizedPieces) {
  std::vector<std::uint8_t> raw(100);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::size_t> sizes;
  };
  const Case cases[] = {
      {{"--raw", "f"}, {42, 42, 16}},
      {{"--raw", "f", "--loop", "--frames", "5"}, {42, 42, 16, 42, 42}},
      {{"--raw", "f", "--frames", "2"}, {42, 42}},
  };
  for (const auto& c : cases) {
    BoardStream stream(parse(c.args), std::nullopt, raw);
    std::vector<std::size_t> sizes;
    std::vector<std::uint8_t> sent;
    Emission e;
    while (stream.next(e)) {
      sizes.push_back(e.bytes.size());
      sent.insert(sent.end(), e.bytes.begin(), e.bytes.end());
    }
    EXPECT_EQ(sizes, c.sizes) << c.args.size() << " arguments";
    for (std::size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(sent[i], raw[i % raw.size()]) << "byte " << i;
  }
}

}  // namespace
}  // namespace trv::boardsim
