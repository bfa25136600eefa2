// The archive read back: every sample as written, the range cut at whole
// records, the day before consulted, and a damaged day file read for what
// is good in it, the bad records counted.
#include "feed/sds_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "feed/scratch_folder.h"
#include "feed/sds_fixture.h"

namespace trv::feed {
namespace {

using test::kTestDay;

struct Read {
  std::vector<std::pair<std::int64_t, std::int32_t>> samples;  // time, counts
  SdsReadStats stats;
};

Read readAll(const std::filesystem::path& root, const std::string& channel, std::int64_t begin, std::int64_t end) {
  Read r;
  r.stats = readSdsRange(root, {"XX", "TRV01", "00", channel}, begin, end,
                         [&r](std::int64_t start, double rate, std::span<const std::int32_t> counts) {
                           EXPECT_DOUBLE_EQ(rate, 100.0);
                           for (std::size_t i = 0; i < counts.size(); ++i) {
                             r.samples.emplace_back(start + static_cast<std::int64_t>(i) * 10'000, counts[i]);
                           }
                         });
  return r;
}

std::int32_t wave(std::int64_t i) { return static_cast<std::int32_t>((i * 37) % 2001 - 1000); }

TEST(SdsReader, ReadsEverySampleBackAcrossMidnight) {
  test::ScratchFolders folders;
  const auto root = folders.make("sds-read");
  // Ten minutes either side of midnight: two day files.
  test::writeSdsSamples(root, "HNZ", kTestDay - 600'000'000, 120'000, wave);
  const Read all = readAll(root, "HNZ", kTestDay - 600'000'000, kTestDay + 600'000'000);
  EXPECT_EQ(all.stats.dayFiles, 2);
  EXPECT_EQ(all.stats.recordsBad, 0u);
  ASSERT_EQ(all.samples.size(), 120'000u);
  for (std::size_t i = 0; i < all.samples.size(); i += 997) {
    ASSERT_EQ(all.samples[i].first, kTestDay - 600'000'000 + static_cast<std::int64_t>(i) * 10'000) << "sample " << i;
    ASSERT_EQ(all.samples[i].second, wave(static_cast<std::int64_t>(i))) << "sample " << i;
  }
  // The second day alone: its file, plus a look at the day before.
  const Read second = readAll(root, "HNZ", kTestDay, kTestDay + 86'400'000'000);
  ASSERT_FALSE(second.samples.empty());
  EXPECT_GE(second.samples.back().first, kTestDay + 599'000'000);
  EXPECT_LE(second.samples.front().first, kTestDay) << "records are whole: the caller cuts";
  // Another channel, or a day without a file: nothing, and no error.
  EXPECT_TRUE(readAll(root, "HNN", kTestDay, kTestDay + 1).samples.empty());
  EXPECT_EQ(readAll(root, "HNZ", kTestDay + 5 * 86'400'000'000, kTestDay + 6 * 86'400'000'000).stats.dayFiles, 0);
}

TEST(SdsReader, DamagedAndTruncatedRecordsAreSkippedAndCounted) {
  test::ScratchFolders folders;
  const auto root = folders.make("sds-bad");
  test::writeSdsSamples(root, "HNZ", kTestDay, 60'000, wave);
  const auto file = SdsArchive::dayFile(root, {"XX", "TRV01", "00", "HNZ"}, kTestDay);
  const Read good = readAll(root, "HNZ", kTestDay, kTestDay + 86'400'000'000);
  ASSERT_GT(good.stats.recordsUsed, 10u);
  {
    // The third record's header overwritten, half a record appended (a
    // write cut by a power loss).
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(2 * 512);
    f << std::string(64, 'x');
    f.seekp(0, std::ios::end);
    f << std::string(256, '\0');
  }
  const Read bad = readAll(root, "HNZ", kTestDay, kTestDay + 86'400'000'000);
  EXPECT_EQ(bad.stats.recordsBad, 2u);
  EXPECT_EQ(bad.stats.recordsUsed, good.stats.recordsUsed - 1);
  EXPECT_LT(bad.samples.size(), good.samples.size());
  EXPECT_GT(bad.samples.size(), good.samples.size() * 9 / 10) << "the records after the damaged one are read";
  EXPECT_EQ(bad.samples.back(), good.samples.back());
  EXPECT_NE(bad.stats.problem.find("2 damaged records"), std::string::npos) << bad.stats.problem;
}

}  // namespace
}  // namespace trv::feed
