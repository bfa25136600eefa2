// The recorder's close hook, which feeds the report worker: called on the
// writer thread once a recording's file is closed, with its path and
// whether it is whole.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "acquisition/clock.h"
#include "acquisition/monitor_settings.h"
#include "acquisition/wave_recorder.h"
#include "report_test_support.h"

namespace trv {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;

// The recorder's hook: called once the file is closed and complete, with
// its path, and "not whole" when the disk refused rows.
class RecorderHook : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path() / "Accelerogram");
    settings.waveRecStaSi = 3.0;
    settings.waveRecStopSi = 1.0;
    settings.waveRecStopSec = 10;
    settings.waveRecStaPgv = 0.0;
    recorder = std::make_unique<WaveRecorder>(dir.path(), clock, settings);
    recorder->setClosedSink([this](const fs::path& file, bool whole) {
      const std::lock_guard lock(mutex);
      closed.push_back({file, whole, whole ? readFile(file) : std::string()});  // never read /dev/full
    });
    for (int n = 0; n < 1000; ++n) record(0.0);  // 10 s received: a whole history
  }
  void record(double intensity) {
    recorder->step({intensity, 0.0, 1.0, 2.0, 3.0, 0.0}, 0.0, sampleIndex);
    recorder->storeInRing(sampleIndex, {intensity, 0.0, 1.0, 2.0, 3.0, 0.0});
    recorder->decrementCountdown();
    sampleIndex = (sampleIndex + 1) % 1000;
  }
  struct Closed {
    fs::path file;
    bool whole;
    std::string bytesAtClose;
  };

  TempDir dir{"trv_recorder_hook"};
  AcquisitionSettings settings;
  SteppingClock clock{LocalTime{2024, 5, 1, 12, 0, 15, 127}};
  std::unique_ptr<WaveRecorder> recorder;
  int sampleIndex = 0;
  std::mutex mutex;
  std::vector<Closed> closed;
};

TEST_F(RecorderHook, ReportsTheClosedFileWhenItIsComplete) {
  record(4.0);  // opens 20240501-120005.csv with the history
  record(4.0);
  EXPECT_TRUE(recorder->isRecording());
  record(0.0);  // the stop test closes it
  EXPECT_FALSE(recorder->isRecording());
  recorder->waitIdle();
  const std::lock_guard lock(mutex);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].file, dir.path() / "Accelerogram" / "20240501-120005.csv");
  EXPECT_TRUE(closed[0].whole);
  EXPECT_EQ(closed[0].bytesAtClose, readFile(closed[0].file)) << "every row is in the file when the hook runs";
  EXPECT_TRUE(closed[0].bytesAtClose.ends_with("\r\n"));
}

TEST_F(RecorderHook, AFileTheDiskRefusedIsNotWhole) {
  // A disk that fills up after the header (a file size limit): the rows
  // that did not fit make the file not whole.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  const rlimit small{4000, saved.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  record(4.0);
  record(0.0);
  recorder->waitIdle();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  const std::lock_guard lock(mutex);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_FALSE(closed[0].whole);
}

// A disk that refuses the header itself (/dev/full stands in for it; the
// recorder itself never opens a link or a device at a recording's path):
// no recording is made, so there is nothing to report; it is counted.
TEST_F(RecorderHook, AFileWithoutItsHeaderIsNoRecording) {
  recorder->setFileOpener([](const fs::path&, std::string&) { return std::fopen("/dev/full", "wb"); });
  record(4.0);
  record(0.0);
  recorder->waitIdle();
  EXPECT_EQ(recorder->unopenedRecordings(), 1u);
  const std::lock_guard lock(mutex);
  EXPECT_TRUE(closed.empty());
}

}  // namespace
}  // namespace trv
