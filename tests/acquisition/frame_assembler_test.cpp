#include "acquisition/frame_assembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "support/frame_stream.h"

namespace trv {
namespace {

// Varied frames, so that misaligned windows practically never carry a
// matching sum.
std::vector<FrameBytes> variedFrames(int n) {
  std::vector<FrameBytes> frames;
  for (int i = 0; i < n; ++i) {
    frames.push_back(test::axesFrame(1.37f * i - 20.0f, -0.71f * i + 3.0f, 0.05f * i * i, 0.25f * i, 0.01f * i));
  }
  return frames;
}

// Feeds bytes through the assembler and returns the stream offsets at which
// good frames began, and the number of failed sums.
struct Assembled {
  std::vector<std::size_t> offsets;
  std::uint64_t badSums = 0;
};
Assembled assemble(const std::vector<std::uint8_t>& bytes) {
  FrameAssembler assembler;
  Assembled out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (assembler.push(bytes[i]) == FrameStatus::Good) out.offsets.push_back(i + 1 - kFrameBytes);
  }
  out.badSums = assembler.badChecksums();
  return out;
}

// Entered d bytes into a frame, the window slides one byte per failed sum
// over the bytes already read: 42 - d failures, and the very next frame
// boundary is found; only the frame that was entered in its middle is lost.
TEST(FrameAssembler, AlignsOnTheNextBoundaryAfter42MinusDFailedSumsForEveryEntryOffset) {
  const auto frames = variedFrames(60);
  const auto stream = test::concatFrames(frames);
  for (std::size_t d = 1; d < kFrameBytes; ++d) {
    const std::vector<std::uint8_t> entered(stream.begin() + static_cast<std::ptrdiff_t>(d), stream.end());
    const Assembled got = assemble(entered);
    EXPECT_EQ(got.badSums, kFrameBytes - d) << "entry offset d=" << d;
    ASSERT_EQ(got.offsets.size(), frames.size() - 1) << "entry offset d=" << d;
    for (std::size_t k = 0; k < got.offsets.size(); ++k) {
      EXPECT_EQ(got.offsets[k] + d, (k + 1) * kFrameBytes) << "entry offset d=" << d << ", frame " << k;
    }
  }
}

// A spoiled frame in a back-to-back stream, wherever it lies (also first and
// last, and two in a row): 42 failed sums each, and every other frame found.
TEST(FrameAssembler, ASpoiledFrameCostsThatFrameAlone) {
  struct Case {
    const char* name;
    std::vector<std::size_t> spoiled;
  };
  const std::vector<Case> cases{
      {"in the middle", {20}}, {"first", {0}}, {"two in a row", {30, 31}}, {"three apart", {5, 17, 40}}};
  for (const Case& c : cases) {
    auto frames = variedFrames(50);
    for (const std::size_t k : c.spoiled) frames[k][kChecksumOffset] ^= 0x5A;
    const Assembled got = assemble(test::concatFrames(frames));
    EXPECT_EQ(got.badSums, 42u * c.spoiled.size()) << c.name;
    std::vector<std::size_t> expected;
    for (std::size_t k = 0; k < frames.size(); ++k) {
      if (std::find(c.spoiled.begin(), c.spoiled.end(), k) == c.spoiled.end()) expected.push_back(k * kFrameBytes);
    }
    EXPECT_EQ(got.offsets, expected) << c.name;
  }
}

TEST(FrameAssembler, ChecksumOfAllFfBytesIsStoredLittleEndian) {
  FrameBytes f{};
  for (std::size_t i = 0; i < kChecksumOffset; ++i) f[i] = 0xFF;
  f[40] = 0xD8;  // 40 * 255 = 10200 = 0x27D8
  f[41] = 0x27;
  FrameAssembler assembler;
  FrameStatus status = FrameStatus::NeedMore;
  for (std::size_t i = 0; i < kFrameBytes; ++i) {
    EXPECT_EQ(status, FrameStatus::NeedMore) << "byte " << i;
    status = assembler.push(f[i]);
  }
  EXPECT_EQ(status, FrameStatus::Good);
  EXPECT_EQ(assembler.count(), 0u);

  // The same frame with the sum's bytes swapped fails.
  f[40] = 0x27;
  f[41] = 0xD8;
  for (std::size_t i = 0; i < kFrameBytes; ++i) status = assembler.push(f[i]);
  EXPECT_EQ(status, FrameStatus::BadChecksum);
  EXPECT_EQ(assembler.count(), kFrameBytes - 1) << "the window's first byte is thrown away, the rest kept";
}

FrameBytes withFieldBits(FrameBytes f, std::size_t field, std::uint32_t bits) {
  for (std::size_t b = 0; b < 4; ++b) f[field * 4 + b] = static_cast<std::uint8_t>(bits >> (8 * b));
  const std::uint16_t sum = frameChecksum(f);
  f[kChecksumOffset] = static_cast<std::uint8_t>(sum & 0xFF);
  f[kChecksumOffset + 1] = static_cast<std::uint8_t>(sum >> 8);
  return f;
}

std::array<double, kFrameFields> asArray(const SensorReadings& r) {
  return {r.siGal, r.velocity, r.accelX, r.accelY, r.accelZ, r.temperature, r.humidity, r.pressure,
          r.seaLevelPressure};
}

TEST(FieldAcceptance, NonFiniteFieldKeepsItsPreviousValueOthersAreTaken) {
  const SensorReadings previous{1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::array<float, kFrameFields> incoming{10.5f, 20.5f, -30.5f, 40.5f, 50.5f, 21.25f, 55.5f, 1000.5f, 1010.5f};
  struct Pattern {
    std::uint32_t bits;
    const char* name;
  };
  const Pattern nonFinite[] = {
      {0x7FC00000u, "quiet NaN"}, {0xFFC00000u, "negative NaN"}, {0x7F800001u, "signalling NaN"},
      {0x7F800000u, "+Inf"},      {0xFF800000u, "-Inf"},
  };
  for (std::size_t field = 0; field < kFrameFields; ++field) {
    for (const auto& p : nonFinite) {
      SensorReadings r = previous;
      acceptFields(withFieldBits(encodeFrame(incoming), field, p.bits), r);
      const auto got = asArray(r);
      const auto before = asArray(previous);
      for (std::size_t i = 0; i < kFrameFields; ++i) {
        const double expected = i == field ? before[i] : static_cast<double>(incoming[i]);
        EXPECT_EQ(got[i], expected) << p.name << " in field " << field << ", checking field " << i;
      }
    }
  }
}

TEST(FieldAcceptance, ExtremeFiniteValuesAreTakenWidened) {
  const std::uint32_t finite[] = {0x7F7FFFFFu /* largest float */, 0xFF7FFFFFu, 0x00000001u /* denormal */,
                                  0x80000000u /* -0 */};
  for (const auto bits : finite) {
    SensorReadings r{};
    r.accelZ = 99.0;
    acceptFields(withFieldBits(encodeFrame({}), kAccelZ, bits), r);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(r.accelZ),
              std::bit_cast<std::uint64_t>(static_cast<double>(std::bit_cast<float>(bits))))
        << std::hex << "pattern 0x" << bits;
  }
}

TEST(FieldAcceptance, ReservedBytesAreNeitherTestedNorUsed) {
  for (const std::uint32_t reserved : {0x7FC00000u, 0x7F800000u, 0xFFFFFFFFu, 0x12345678u}) {
    const FrameBytes f = encodeFrame({1, 2, 3, 4, 5, 6, 7, 8, 9}, reserved);
    FrameAssembler assembler;
    FrameStatus status = FrameStatus::NeedMore;
    for (auto b : f) status = assembler.push(b);
    EXPECT_EQ(status, FrameStatus::Good) << std::hex << reserved;
    SensorReadings r{};
    acceptFields(f, r);
    EXPECT_EQ(asArray(r), (std::array<double, kFrameFields>{1, 2, 3, 4, 5, 6, 7, 8, 9})) << std::hex << reserved;
  }
}

}  // namespace
}  // namespace trv
