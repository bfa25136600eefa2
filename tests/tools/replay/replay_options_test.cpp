// The replay's command line, its refresh line and its real-time pacing.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/replay/paced_byte_source.h"
#include "tools/replay/replay_options.h"
#include "tools/replay/replay_output.h"

namespace trv {
namespace {

std::optional<ReplayOptions> parse(std::vector<std::string_view> args, std::string* error = nullptr) {
  std::string e;
  auto o = parseReplayOptions(args, e);
  if (error) *error = e;
  return o;
}

TEST(ReplayOptions, ClockTextIsAValidLocalTime) {
  struct Case {
    const char* text;
    std::optional<LocalTime> expected;
  };
  const Case cases[] = {
      {"2026-12-16 12:00:59.500", LocalTime{2026, 12, 16, 12, 0, 59, 500}},
      {"2024-02-29 23:59:59", LocalTime{2024, 2, 29, 23, 59, 59, 0}},  // leap day, no milliseconds
      {"2000-01-01 00:00:00.000", LocalTime{2000, 1, 1, 0, 0, 0, 0}},
      {"2026-02-29 12:00:00.000", std::nullopt},
      {"2026-04-31 12:00:00.000", std::nullopt},
      {"2026-13-01 12:00:00.000", std::nullopt},
      {"2026-12-16 12:60:00.000", std::nullopt},
      {"2026-12-16 12:00:60.000", std::nullopt},
      {"2026-12-16T12:00:00.000", std::nullopt},
      {"2026-12-16 12:00:00,000", std::nullopt},
      {"2026-12-16 12:00:00.5", std::nullopt},
      {"2026-12-16 12:0a:00.000", std::nullopt},
      {"2026-12-16 +2:00:00.000", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseClockText(c.text), c.expected) << c.text;
}

TEST(ReplayOptions, RecordingThresholdsReachTheSettings) {
  AcquisitionSettings defaults;
  applyReplayOptions(*parse({"in.bin"}), defaults);
  EXPECT_EQ(defaults.waveRecStaSi.load(), -0.9);
  EXPECT_EQ(defaults.waveRecStopSi.load(), -1.3);
  EXPECT_EQ(defaults.waveRecStopSec.load(), 30);
  EXPECT_EQ(defaults.waveRecStaPgv.load(), -0.001);
  EXPECT_EQ(defaults.obsWrite.load(), 1);

  const auto o = parse({"--start-si", "3.0", "--stop-si=-2", "--min-seconds", "11", "--start-pgv", "0.013",
                        "--data-dir", "d", "--clock", "2026-12-16 12:00:59.500", "--refresh", "r.txt", "in.bin"});
  ASSERT_TRUE(o);
  AcquisitionSettings s;
  applyReplayOptions(*o, s);
  EXPECT_EQ(s.waveRecStaSi.load(), 3.0);
  EXPECT_EQ(s.waveRecStopSi.load(), -2.0);
  EXPECT_EQ(s.waveRecStopSec.load(), 11);
  EXPECT_EQ(s.waveRecStaPgv.load(), 0.013);
  EXPECT_EQ(o->dataDir, "d");
  EXPECT_EQ(o->refreshFile, "r.txt");
  EXPECT_EQ(o->clock, (LocalTime{2026, 12, 16, 12, 0, 59, 500}));

  const auto port = parse({"--port", "COM77", "--seconds", "2.5", "--block-name", "/trv_test"});
  ASSERT_TRUE(port);
  EXPECT_EQ(port->comNumber, 77);
  EXPECT_EQ(port->seconds, 2.5);
  EXPECT_TRUE(port->sharedBlock) << "a block name means the block is wanted";
  EXPECT_EQ(port->blockName, "/trv_test");

  std::string error;
  EXPECT_FALSE(parse({"--min-seconds", "86401", "in.bin"}, &error));
  EXPECT_NE(error.find("--min-seconds"), std::string::npos) << error;
}

TEST(ReplayOutput, RefreshLineKeepsTheTextsAndListsTheSoundsInStartOrder) {
  RefreshRecord record;
  record.intensityClass = 3;
  record.texts.temperatureText = " 20.5";
  record.texts.pgaText = "   12.345";
  record.sounds = {{StartedSound::Kind::Alert, 3}, {StartedSound::Kind::Notice, 2}};
  EXPECT_EQ(replayRefreshLine(1250, record),
            "1250\t3\t-3.0\t0.000 gal\t0.000 gal\t0.000 gal\t   12.345\t 20.5\t---.-\t----.--\t----.--\t0.000\t"
            "0.000 gal\t---.-\t---.-\t----.--\t----.--\talert:3 notice:2\n");
  record.sounds.clear();
  const std::string quiet = replayRefreshLine(0, record);
  EXPECT_EQ(quiet.substr(quiet.size() - 3), "\t-\n");
}

// A source that hands out at most `perRead` bytes of a fixed buffer per read.
class ChunkySource final : public ByteSource {
 public:
  ChunkySource(std::vector<std::uint8_t> bytes, std::size_t perRead) : bytes_(std::move(bytes)), perRead_(perRead) {}
  std::size_t read(std::span<std::uint8_t> buf) override {
    const std::size_t n = std::min({buf.size(), perRead_, bytes_.size() - pos_});
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
    pos_ += n;
    return n;
  }
  bool endOfStream() const override { return pos_ == bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t perRead_;
  std::size_t pos_ = 0;
};

TEST(PacedByteSource, ReleasesOneFrameOfBytesPerTenMillisecondsOnAbsoluteDeadlines) {
  // 100 bytes: two whole frames and 16 bytes; the inner source gives 10 at a time.
  std::vector<std::uint8_t> bytes(100);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  ChunkySource inner(bytes, 10);
  const PacedByteSource::Clock::time_point start{std::chrono::seconds(1000)};
  std::vector<PacedByteSource::Clock::time_point> deadlines;
  PacedByteSource paced(inner, start, [&](PacedByteSource::Clock::time_point t) { deadlines.push_back(t); });

  std::vector<std::uint8_t> out;
  std::vector<std::size_t> deadlinesAtRead;
  std::array<std::uint8_t, 256> buf{};
  while (!paced.endOfStream()) {
    const std::size_t n = paced.read(buf);
    ASSERT_GT(n, 0u);
    ASSERT_LE(n, PacedByteSource::kChunkBytes);
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
  }
  EXPECT_EQ(out, bytes) << "every byte, in order";
  using std::chrono::milliseconds;
  EXPECT_EQ(deadlines, (std::vector{start, start + milliseconds(10), start + milliseconds(20)}));
  EXPECT_EQ(paced.read(buf), 0u);
  EXPECT_EQ(deadlines.size(), 3u) << "no wait once the stream is over";
}

}  // namespace
}  // namespace trv
