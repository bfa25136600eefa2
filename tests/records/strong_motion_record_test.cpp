// What the record reader refuses before it reads on, what it never opens,
// and what it learns beside the samples (row times, the JMA header).
#include "records/strong_motion_record.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include "support/non_regular_files.h"

namespace trv {
namespace {

namespace fs = std::filesystem;

class RecordFiles : public ::testing::Test {
 protected:
  RecordFiles() : dir_(fs::temp_directory_path() / ("trv_records_" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
  }
  ~RecordFiles() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  fs::path dir_;
};

long peakResidentKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A byte order mark and then tens of megabytes of line ends (or one endless
// line) is refused at its header, without holding the file or an index of
// its lines in memory.
TEST_F(RecordFiles, RefusesABadHeaderBeforeReadingTheRest) {
  const std::size_t size = 48u << 20;
  const struct {
    const char* name;
    std::string head;
    char fill;  // `size` of these after the head
    const char* expected;
  } cases[] = {
      {"newlines.csv", "\xEF\xBB\xBF", '\n', "header line and empty line expected"},
      {"one_line.csv", "\xEF\xBB\xBF", 'x', ":1: line longer than 4096 bytes"},
      {"jma_line.csv", "SITE CODE= X\n", ',', ":2: line longer than 4096 bytes"},
  };
  for (const auto& c : cases) {
    // Written a megabyte at a time, so that the test itself holds no copy.
    const fs::path path = dir_ / c.name;
    {
      std::ofstream out(path, std::ios::binary);
      out << c.head;
      const std::string chunk(1u << 20, c.fill);
      for (std::size_t written = 0; written < size; written += chunk.size()) out << chunk;
    }
    const long before = peakResidentKiB();
    std::string error;
    EXPECT_FALSE(readStrongMotionRecord(path, error)) << c.name;
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
    EXPECT_LT(peakResidentKiB() - before, 16 * 1024) << c.name << ": peak memory grew by more than 16 MiB";
    fs::remove(path);
  }
}

// A FIFO (linked or not) would block the reader for good; a device is no
// record either. A link to a real record is followed.
TEST_F(RecordFiles, NeverReadsAFifoOrADevice) {
  for (const auto kind : test::kSpecialFiles) {
    const fs::path path = dir_ / "record.csv";
    if (test::plantSpecialFile(path, kind) == fs::file_type::none) continue;
    std::string error;
    std::optional<StrongMotionRecord> record;
    EXPECT_TRUE(test::finishesWithin(std::chrono::seconds(5), path, [&] { record = readStrongMotionRecord(path, error); }))
        << describe(kind);
    EXPECT_FALSE(record) << describe(kind);
    EXPECT_NE(error.find(path.string()), std::string::npos) << describe(kind) << ": " << error;
    test::removeSpecialFile(path);
  }
  fs::create_symlink(fs::path(STATION_DATA_DIR) / "jma" / "AA06EA01.csv", dir_ / "linked.csv");
  std::string error;
  EXPECT_TRUE(readStrongMotionRecord(dir_ / "linked.csv", error)) << error;
}

TEST_F(RecordFiles, KeepsEachStationRowsTimeAfterTheFirst) {
  const std::string header = "\xEF\xBB\xBF" "a,b,c,d,e,f,g,h,i\r\n\r\n";
  const auto row = [](const char* time) { return std::string(time) + ", 0.0, 1, 2, 3, 4, 5\r\n"; };
  const fs::path path = write("times.csv", header + row("2024-12-31,23:59:59,990") + row("2025-01-01,00:00:00,000") +
                                               row("2025-01-01,00:00:00,310"));
  std::string error;
  const auto record = readStrongMotionRecord(path, error);
  ASSERT_TRUE(record) << error;
  EXPECT_EQ(record->rowMilliseconds, (std::vector<std::int64_t>{0, 10, 320}));

  // A row whose time cannot be read leaves no row times at all.
  const fs::path bad = write("bad_time.csv", header + row("2025-01-01,00:00:00,000") + row("2025-13-01,00:00:00,010"));
  const auto noTimes = readStrongMotionRecord(bad, error);
  ASSERT_TRUE(noTimes) << error;
  EXPECT_TRUE(noTimes->rowMilliseconds.empty());
}

TEST(JmaRecordHeader, GivesTheSiteAndTheEvent) {
  std::string error;
  const auto record = readStrongMotionRecord(fs::path(STATION_DATA_DIR) / "jma" / "AA06EA01.csv", error);
  ASSERT_TRUE(record && record->jma) << error;
  const JmaRecordHeader& h = *record->jma;
  EXPECT_EQ(h.siteCode, "EA0");
  EXPECT_EQ(h.siteName, "米子市博労町（旧）");
  EXPECT_EQ(h.eventLatitude, 35.2733);
  EXPECT_EQ(h.eventLongitude, 133.3483);
  EXPECT_EQ(h.depthKm, 9.0);
  EXPECT_EQ(h.magnitude, 7.3);
  ASSERT_TRUE(h.origin);
  EXPECT_EQ(*h.origin, (LocalTime{2000, 10, 6, 13, 30, 18, 0}));
}

}  // namespace
}  // namespace trv
