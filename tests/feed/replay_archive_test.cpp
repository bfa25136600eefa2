// trevalo-replay --archive as a real process: a raw capture becomes the same
// SDS archive every run, holding exactly the frames' accelerations in counts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "acquisition/sensor_frame.h"
#include "feed/feed.h"
#include "feed/mseed_decode.h"
#include "feed/scratch_folder.h"
#include "feed/sds_archive.h"

namespace trv::feed {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kMidnight = 1'709'251'200'000'000;  // 2024-03-01 00:00 UTC

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int run(const std::string& command) { return std::system(("TZ=UTC " + command + " >/dev/null 2>&1").c_str()); }

TEST(ReplayArchiveTest, CaptureBecomesTheSameArchiveEveryRun) {
  const fs::path dir = test::scratchFolder("replay-archive");
  // 6 s across midnight UTC; frame 300 is spoilt, which costs it alone
  // (42 failed sums while the reader slides on to the next frame boundary).
  // Frame 450 holds 60000 gal east-west among quiet frames: a step of
  // 6e8 counts, more than Steim-2's 30-bit differences hold, which must
  // cost no sample (the records are cut around it).
  std::vector<std::array<float, kFrameFields>> fields;
  std::ofstream capture(dir / "capture.bin", std::ios::binary);
  for (int i = 0; i < 600; ++i) {
    std::array<float, kFrameFields> f{};
    f[kAccelX] = i == 450 ? 60000.0f : static_cast<float>(3.0 * std::sin(i * 0.2));
    f[kAccelY] = static_cast<float>(-0.0123 * i);
    f[kAccelZ] = static_cast<float>(980.1 + 0.001 * (i % 5));
    f[kTemperature] = 21.5f;
    f[kHumidity] = 48.25f;
    f[kPressure] = 1008.5f;
    FrameBytes bytes = encodeFrame(f);
    if (i == 300) bytes[41] ^= 0x5A;
    capture.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    fields.push_back(f);
  }
  capture.close();
  const std::string replay = std::string(STATION_RUNTIME_DIR) + "/trevalo-replay " + (dir / "capture.bin").string() +
                             " --clock \"2024-02-29 23:59:57.000\" --archive ";
  ASSERT_EQ(run(replay + (dir / "first").string()), 0);
  ASSERT_EQ(run(replay + (dir / "second").string()), 0);

  const char* const axes[] = {"HNE", "HNN", "HNZ"};
  for (std::size_t axis = 0; axis < 3; ++axis) {
    SCOPED_TRACE(axes[axis]);
    const StreamId id{"XX", "TRV01", "00", axes[axis]};
    std::vector<test::TimedSample> samples;
    for (std::int64_t day : {kMidnight - 1, kMidnight}) {
      const fs::path file = SdsArchive::dayFile(dir / "first", id, day);
      EXPECT_EQ(slurp(file), slurp(SdsArchive::dayFile(dir / "second", id, day))) << "byte for byte";
      const auto part = test::samplesOf(test::decodeFile(file));
      ASSERT_FALSE(part.empty()) << file;
      samples.insert(samples.end(), part.begin(), part.end());
    }
    // Frames 0..299 and 301..599, each at the time of its place in the stream.
    ASSERT_EQ(samples.size(), 600u - 1u);
    std::size_t k = 0;
    for (int i = 0; i < 600; ++i) {
      if (i == 300) continue;
      const double gal = fields[static_cast<std::size_t>(i)][kAccelX + axis];
      ASSERT_EQ(samples[k].counts, countsOf(gal, 1e4)) << "frame " << i;
      ASSERT_EQ(samples[k].micros, kMidnight - 3'000'000 + i * 10000LL) << "frame " << i;
      ++k;
    }
  }
  EXPECT_EQ(slurp(dir / "first" / "XX.TRV01.xml"), slurp(dir / "second" / "XX.TRV01.xml"));
}

}  // namespace
}  // namespace trv::feed
