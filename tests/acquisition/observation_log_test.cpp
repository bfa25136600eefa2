#include "acquisition/observation_log.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/non_regular_files.h"

namespace trv {
namespace {

namespace fs = std::filesystem;

// A data folder with its Observation subfolder, removed afterwards.
class ObservationLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dataDir_ = fs::temp_directory_path() / ("live_obs_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dataDir_);
    fs::create_directories(dataDir_ / "Observation");
  }
  void TearDown() override { fs::remove_all(dataDir_); }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dayFile(const char* name) const { return dataDir_ / "Observation" / name; }

  fs::path dataDir_;
};

const LogTexts kReadings{" 23.4", " 45.6", "1013.25", "1020.10"};

LocalTime at(int hour, int minute, int second, int ms = 0) { return {2026, 12, 16, hour, minute, second, ms}; }

TEST_F(ObservationLogTest, WritesTheLineByteForByte) {
  EXPECT_EQ(ObservationLog::tick(at(12, 34, 0, 3), 59, 1, kReadings, dataDir_), ObservationTick::Written);
  EXPECT_EQ(read(dayFile("20261216.txt")), "2026-12-16,12:34:00, 23.4, 45.6,1013.25,1020.10,0,0\r\n");
  EXPECT_EQ(ObservationLog::line(at(12, 34, 0), kReadings).size(), 53u) << "51 characters, CR and LF";
}

TEST_F(ObservationLogTest, WritesOnlyAtTheFirstTickOfSecondZero) {
  struct Tick {
    LocalTime now;
    int previousSecond;
    ObservationTick want;
  };
  // 12:33:59.993, 12:34:00.003, 12:34:00.013, then a minute whose second 0
  // had no tick, then a program start (previous second 0) during second 0.
  const std::vector<Tick> ticks = {
      {at(12, 33, 59, 993), 59, ObservationTick::NotDue},
      {at(12, 34, 0, 3), 59, ObservationTick::Written},
      {at(12, 34, 0, 13), 0, ObservationTick::NotDue},
      {at(12, 34, 1, 3), 0, ObservationTick::NotDue},
      {at(12, 34, 59, 995), 59, ObservationTick::NotDue},
      {at(12, 35, 1, 5), 59, ObservationTick::NotDue},
      {at(12, 36, 0, 4), 0, ObservationTick::NotDue},
  };
  for (const auto& t : ticks) {
    EXPECT_EQ(ObservationLog::tick(t.now, t.previousSecond, 1, kReadings, dataDir_), t.want)
        << ObservationLog::timeStamp(t.now) << "." << t.now.millisecond << " after second " << t.previousSecond;
  }
  EXPECT_EQ(read(dayFile("20261216.txt")), ObservationLog::line(at(12, 34, 0), kReadings));
}

TEST_F(ObservationLogTest, AppendsToAnExistingDayFileAndRollsOverAtMidnight) {
  {
    std::ofstream earlier(dayFile("20261231.txt"), std::ios::binary);
    earlier << "2026-12-31,23:58:00,---.-,---.-,----.--,----.--,0,0\r\n";
  }
  const LocalTime lastMinute{2026, 12, 31, 23, 59, 0, 2};
  const LocalTime newYear{2027, 1, 1, 0, 0, 0, 8};
  ASSERT_EQ(ObservationLog::tick(lastMinute, 59, 1, kReadings, dataDir_), ObservationTick::Written);
  ASSERT_EQ(ObservationLog::tick(newYear, 59, 1, kReadings, dataDir_), ObservationTick::Written);
  EXPECT_EQ(read(dayFile("20261231.txt")),
            "2026-12-31,23:58:00,---.-,---.-,----.--,----.--,0,0\r\n"
            "2026-12-31,23:59:00, 23.4, 45.6,1013.25,1020.10,0,0\r\n");
  EXPECT_EQ(read(dayFile("20270101.txt")), "2027-01-01,00:00:00, 23.4, 45.6,1013.25,1020.10,0,0\r\n");
}

TEST_F(ObservationLogTest, SwitchedOffTouchesNothing) {
  EXPECT_EQ(ObservationLog::tick(at(8, 0, 0), 59, 0, kReadings, dataDir_), ObservationTick::NotDue);
  EXPECT_TRUE(fs::is_empty(dataDir_ / "Observation"));
}

TEST_F(ObservationLogTest, BeforeAnyFrameWritesThePlaceholders) {
  const LiveValues neverReceived;
  ASSERT_EQ(ObservationLog::tick(at(9, 15, 0), 59, 1, neverReceived.logTexts(), dataDir_), ObservationTick::Written);
  EXPECT_EQ(read(dayFile("20261216.txt")), "2026-12-16,09:15:00,---.-,---.-,----.--,----.--,0,0\r\n");
}

TEST_F(ObservationLogTest, UnopenableFolderLosesOnlyThatMinute) {
  // The Observation folder removed while running is made again for the
  // line; a missing data folder is not (an unmounted disk, say).
  fs::remove_all(dataDir_ / "Observation");
  EXPECT_EQ(ObservationLog::tick(at(10, 0, 0), 59, 1, kReadings, dataDir_), ObservationTick::Written);
  EXPECT_EQ(read(dayFile("20261216.txt")), ObservationLog::line(at(10, 0, 0), kReadings));
  EXPECT_EQ(ObservationLog::tick(at(10, 0, 0), 59, 1, kReadings, dataDir_ / "gone"), ObservationTick::OpenFailed);
  EXPECT_FALSE(fs::exists(dataDir_ / "gone"));
  fs::remove_all(dataDir_ / "Observation");

  // Observation is a plain file: no path below it can be opened.
  { std::ofstream blocker(dataDir_ / "Observation"); }
  EXPECT_EQ(ObservationLog::tick(at(10, 1, 0), 59, 1, kReadings, dataDir_), ObservationTick::OpenFailed);

  // Once the blocker is gone, the next minute is written: the folder
  // removed meanwhile is made again.
  fs::remove(dataDir_ / "Observation");
  EXPECT_EQ(ObservationLog::tick(at(10, 2, 0), 59, 1, kReadings, dataDir_), ObservationTick::Written);
  EXPECT_EQ(read(dayFile("20261216.txt")), ObservationLog::line(at(10, 2, 0), kReadings));
}

// Anything but a regular file at the day's path (a FIFO would freeze the
// minute clock's thread, a link would write elsewhere, /dev/full included)
// loses the minute's line at once and leaves the thing as it was.
TEST_F(ObservationLogTest, SpecialFilesLoseTheLineWithoutBlocking) {
  const fs::path path = dayFile("20261216.txt");
  for (const test::SpecialFile kind : test::kSpecialFiles) {
    SCOPED_TRACE(test::describe(kind));
    if (test::plantSpecialFile(path, kind) == fs::file_type::none) continue;  // a device node needs root
    ObservationTick result = ObservationTick::Written;
    EXPECT_TRUE(test::finishesWithin(std::chrono::seconds(2), path,
                                     [&] { result = ObservationLog::tick(at(11, 0, 0), 59, 1, kReadings, dataDir_); }));
    EXPECT_EQ(result, ObservationTick::OpenFailed);
    test::removeSpecialFile(path);
  }
  fs::create_symlink("/dev/full", path);
  EXPECT_EQ(ObservationLog::tick(at(11, 1, 0), 59, 1, kReadings, dataDir_), ObservationTick::OpenFailed);
}

// A disk that fills up within a line (here a file size limit a few bytes
// past the end): the part that got in is cut off again, so the file keeps
// only whole lines, and the loss is reported.
TEST_F(ObservationLogTest, ALineCutShortByAFullDiskIsRemovedAgain) {
  ASSERT_EQ(ObservationLog::tick(at(12, 0, 0), 59, 1, kReadings, dataDir_), ObservationTick::Written);
  const std::string before = read(dayFile("20261216.txt"));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  const rlimit small{static_cast<rlim_t>(before.size() + 10), saved.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const ObservationTick result = ObservationLog::tick(at(12, 1, 0), 59, 1, kReadings, dataDir_);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(result, ObservationTick::WriteFailed);
  EXPECT_TRUE(lostLine(result));
  EXPECT_EQ(read(dayFile("20261216.txt")), before);
}

}  // namespace
}  // namespace trv
