// The waveform recorder against real files in a temporary folder: the file
// byte for byte, the history from the ring, the start, stop and countdown
// rules, replacing, folders and disks that refuse the writing, and the
// calendar carry of the row time stamps.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "acquisition/clock.h"
#include "acquisition/wave_recorder.h"
#include "support/non_regular_files.h"

namespace trv {
namespace {

namespace fs = std::filesystem;

constexpr LocalTime kTrigger{2024, 5, 1, 12, 0, 15, 127};  // 127 ms after 12:00:15
constexpr char kZero[] = "   0.000000000000";              // "%17.12f" of 0

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string stampText(const LocalTime& t) {
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  return text;
}

// A row whose five gal/velocity columns all print as `gal`.
std::string rowText(const std::string& stamp, const std::string& intensity, const std::string& gal) {
  std::string row = stamp + ", " + intensity;
  for (int i = 0; i < 5; ++i) row += ", " + gal;
  return row;
}

// Column n (0 = date) of a data row.
std::string column(const std::string& row, int n) {
  std::stringstream in(row);
  std::string field;
  for (int i = 0; i <= n; ++i) std::getline(in, field, ',');
  return field;
}

// The data rows of a file's text, without their CR LF. Fails the test if
// the head is missing or a line does not end in CR LF.
std::vector<std::string> dataRows(const std::string& text, const std::string& name) {
  std::vector<std::string> out;
  const std::size_t head = text.find("\r\n\r\n");
  EXPECT_NE(head, std::string::npos) << name << ": no empty line after the header";
  if (head == std::string::npos) return out;
  std::size_t pos = head + 4;
  while (pos < text.size()) {
    const std::size_t end = text.find("\r\n", pos);
    EXPECT_NE(end, std::string::npos) << name << ": last line has no CR LF";
    if (end == std::string::npos) break;
    out.push_back(text.substr(pos, end - pos));
    EXPECT_EQ(out.back().find('\n'), std::string::npos) << name << ": bare line feed in row " << out.size() - 1;
    pos = end + 2;
  }
  return out;
}

WaveRecord quiet(double x = 0.0) { return {0.0, 0.0, x, 0.0, 0.0, 0.0}; }
WaveRecord shaking(double intensity, double x = 0.0) { return {intensity, 0.0, x, 0.0, 0.0, 0.0}; }

class WaveRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("wave_recorder_") + info->test_suite_name() + "_" + info->name() +
                       "_" + std::to_string(::getpid());
    for (char& c : name)
      if (c == '/') c = '_';
    dataDir = fs::temp_directory_path() / name;
    fs::remove_all(dataDir);
    fs::create_directories(folder());
    settings.waveRecStaSi = 3.0;
    settings.waveRecStopSi = 1.0;
    settings.waveRecStopSec = 10;
    settings.waveRecStaPgv = 0.0;
    recorder = std::make_unique<WaveRecorder>(dataDir, clock, settings);
    // 10 s of quiet frames received: a recording's history is whole.
    for (int n = 0; n < 1000; ++n) frame(quiet());
  }
  void TearDown() override {
    recorder.reset();
    fs::remove_all(dataDir);
  }

  fs::path folder() const { return dataDir / "Accelerogram"; }

  // A disk stood in for by a pipe or /dev/full: the file at the recording's
  // path is opened as it is, link or FIFO (the recorder itself refuses both).
  void openAnything() {
    recorder->setFileOpener([](const fs::path& path, std::string&) { return std::fopen(path.c_str(), "wb"); });
  }

  // Steps 5, 6 and 7 of one frame, as the receive loop runs them.
  void frame(const WaveRecord& r, double peakVelocity = 0.0) {
    recorder->step(r, peakVelocity, sampleIndex);
    recorder->storeInRing(sampleIndex, r);
    recorder->decrementCountdown();
    sampleIndex = sampleIndex >= 999 ? 0 : sampleIndex + 1;
  }

  std::vector<std::string> fileNames() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Closes the recording and reads what the writer puts into the pipe whose
  // reading end is `reader` (non-blocking so far) until it is closed.
  std::string closeAndDrain(int reader) {
    ::fcntl(reader, F_SETFL, 0);  // blocking again: read until the writer closes
    std::string bytes;
    std::thread drain([&] {
      char buf[65536];
      for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<std::size_t>(n));
    });
    recorder->close();
    recorder->waitIdle();
    drain.join();
    ::close(reader);
    return bytes;
  }

  // The data rows of a file once everything queued is written.
  std::vector<std::string> rows(const std::string& name) {
    recorder->waitIdle();
    return dataRows(readFile(folder() / name), name);
  }

  fs::path dataDir;
  AcquisitionSettings settings;
  SteppingClock clock{kTrigger};
  std::unique_ptr<WaveRecorder> recorder;
  int sampleIndex = 0;
};

// A trigger 127 ms after 12:00:15 after 10 s of quiet frames: file
// 12:00:05, history of zero rows from 12:00:05.120, trigger row 12:00:15.120.
TEST_F(WaveRecorderTest, FileByteForByteAfterTenQuietSeconds) {
  frame({3.0, 2.25, 1.5, -0.75, 0.125, 0.0625});
  EXPECT_TRUE(recorder->isRecording());
  frame(quiet());  // countdown 0 (S = 10) and 0.0 < stop: row, then close
  EXPECT_FALSE(recorder->isRecording());
  recorder->waitIdle();

  ASSERT_EQ(fileNames(), std::vector<std::string>{"20240501-120005.csv"});
  const std::string text = readFile(folder() / "20240501-120005.csv");
  const std::string expectedHead = readFile(fs::path(STATION_TEST_SOURCE_DIR) / "data" / "recorder_head.csv");
  ASSERT_FALSE(expectedHead.empty());
  EXPECT_EQ(text.substr(0, expectedHead.size()), expectedHead)
      << "BOM, header, empty line and the first two history rows";

  const auto r = rows("20240501-120005.csv");
  ASSERT_EQ(r.size(), 1002u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(column(r[i], 3), "  0.0") << "history row " << i;
  EXPECT_EQ(r[999], rowText("2024-05-01,12:00:15,110", " 0.0", kZero));
  EXPECT_EQ(r[1000],
            "2024-05-01,12:00:15,120,  3.0,    2.250000000000,    1.500000000000,   -0.750000000000,"
            "    0.125000000000,    0.062500000000");
  EXPECT_EQ(r[1001], rowText("2024-05-01,12:00:15,130", " 0.0", kZero));
  EXPECT_EQ(text.size(), expectedHead.size() + (1002 - 2) * (r[0].size() + 2));
}

// The history is the ring from sampleIndex on, oldest first, and ends with
// the frame just before the trigger; the ring is not cleared in between.
TEST_F(WaveRecorderTest, HistoryIsTheRingOldestFirst) {
  for (int n = 0; n < 1300; ++n) frame(quiet(n));  // ring holds frames 300..1299
  ASSERT_EQ(sampleIndex, 300);
  frame(shaking(3.0, 1300));
  recorder->close();
  const auto r = rows(fileNames().at(0));
  ASSERT_EQ(r.size(), 1001u);
  for (int i = 0; i <= 1000; ++i) {
    char x[32];
    std::snprintf(x, sizeof x, " %17.12f", 300.0 + i);
    ASSERT_EQ(column(r[i], 5), x) << "row " << i;
  }
}

// The history holds only frames that were received: at program start there
// are none (the file begins with the trigger's row and is named after it),
// and later as many as have come, up to 10 s. The minimum length counts the
// history as it is.
TEST_F(WaveRecorderTest, HistoryHoldsOnlyTheFramesReceived) {
  struct Case {
    int framesBefore;
    const char* file;
    std::size_t historyRows;
  };
  const std::vector<Case> cases{{0, "20240501-120015.csv", 0}, {1, "20240501-120015.csv", 1},
                                {250, "20240501-120012.csv", 250}, {999, "20240501-120005.csv", 999},
                                {1500, "20240501-120005.csv", 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.framesBefore) + " frames before the trigger");
    recorder.reset();
    fs::remove_all(folder());
    fs::create_directories(folder());
    recorder = std::make_unique<WaveRecorder>(dataDir, clock, settings);
    sampleIndex = 0;
    for (int n = 0; n < c.framesBefore; ++n) frame(quiet(1.0 + n));
    frame(shaking(3.0, -1.0));
    while (recorder->isRecording()) frame(quiet(-2.0));
    ASSERT_EQ(fileNames(), std::vector<std::string>{c.file});
    const auto r = rows(c.file);
    // At least 10 s, history included, and the frame after the trigger's.
    const long long after = std::max(1LL, 999 - static_cast<long long>(c.historyRows));
    ASSERT_EQ(r.size(), c.historyRows + 1 + static_cast<std::size_t>(after)) << "rows";
    for (std::size_t i = 0; i < c.historyRows; ++i) {
      char x[32];
      std::snprintf(x, sizeof x, " %17.12f", 1.0 + static_cast<double>(c.framesBefore - c.historyRows + i));
      ASSERT_EQ(column(r[i], 5), x) << "history row " << i;
    }
    EXPECT_EQ(r[c.historyRows].substr(0, 29), "2024-05-01,12:00:15,120,  3.0") << "the trigger's row";
  }
}

// A new reception start: the history is only what came since, never rows of
// the reception before (nor rows never received); the file is named after
// its first row. For 3 s after the start no recording begins, since the
// measures still hold values of before the break; the frames of those 3 s
// are in the history of the recording that begins after them.
TEST_F(WaveRecorderTest, AReceptionStartClearsTheHistoryAndSettlesTheStartTest) {
  for (int n = 0; n < 700; ++n) frame(quiet(5000.0 + n));  // the earlier reception
  recorder->resetForStart();
  sampleIndex = 0;
  EXPECT_EQ(recorder->historyFrames(), 0);
  for (int n = 0; n < WaveRecorder::kSettleFrames; ++n) {
    frame(shaking(4.0, 1.0 + n));
    ASSERT_FALSE(recorder->isRecording()) << "frame " << n << " after the start";
  }
  frame(shaking(4.0, -1.0));
  ASSERT_TRUE(recorder->isRecording());
  recorder->close();
  ASSERT_EQ(fileNames(), std::vector<std::string>{"20240501-120012.csv"});
  const auto r = rows("20240501-120012.csv");
  ASSERT_EQ(r.size(), static_cast<std::size_t>(WaveRecorder::kSettleFrames) + 1);
  EXPECT_EQ(r[0].substr(0, 23), "2024-05-01,12:00:12,120");
  for (int i = 0; i < WaveRecorder::kSettleFrames; ++i) {
    char x[32];
    std::snprintf(x, sizeof x, " %17.12f", 1.0 + i);
    ASSERT_EQ(column(r[static_cast<std::size_t>(i)], 3), "  4.0") << "row " << i;
    ASSERT_EQ(column(r[static_cast<std::size_t>(i)], 5), x) << "row " << i;
  }
}

// Start test: intensity at or above the start, or (start velocity on) the
// peak velocity strictly above it. On a refresh frame the peak is 0.
TEST_F(WaveRecorderTest, StartTest) {
  settings.waveRecStopSi = -3.0;  // a started recording stays open for the check
  struct Case {
    const char* what;
    double startIntensity, startVelocity, intensity, peakVelocity;
    bool starts;
  } cases[] = {
      {"intensity equal to start", 3.0, 0.0, 3.0, 0.0, true},
      {"intensity one tenth below", 3.0, 0.0, 2.9, 0.0, false},
      {"default start -0.9 reached", -0.9, -0.001, -0.9, 0.0, true},
      {"default start -0.9 missed", -0.9, -0.001, -1.0, 0.0, false},
      {"peak above start velocity", 3.0, 0.013, 0.0, 0.014, true},
      {"refresh frame: peak reset to 0", 3.0, 0.013, 0.0, 0.0, false},
      {"peak equal to start velocity", 3.0, 0.013, 0.0, 0.013, false},
      {"velocity trigger off (0)", 3.0, 0.0, 0.0, 0.014, false},
      {"velocity trigger off (negative)", 3.0, -0.001, 0.0, 0.014, false},
  };
  for (const Case& c : cases) {
    settings.waveRecStaSi = c.startIntensity;
    settings.waveRecStaPgv = c.startVelocity;
    frame(shaking(c.intensity), c.peakVelocity);
    EXPECT_EQ(recorder->isRecording(), c.starts) << c.what;
    recorder->close();
  }
}

// Stop test, once the countdown is 0: intensity at or below the stop.
TEST_F(WaveRecorderTest, StopTest) {
  struct Case {
    double intensity;
    bool stops;
  } cases[] = {{1.0, true}, {0.9, true}, {-3.0, true}, {1.1, false}, {2.9, false}};
  for (const Case& c : cases) {
    frame(shaking(3.0));
    ASSERT_TRUE(recorder->isRecording());
    frame(shaking(c.intensity));
    EXPECT_EQ(recorder->isRecording(), !c.stops) << "intensity " << c.intensity << " after stop 1.0";
    recorder->close();
  }
}

// A file lasts at least S seconds, history included, but never ends before
// the trigger frame's row. Started by velocity at an intensity below the
// stop, so the stop test closes the file at the first frame it may.
TEST_F(WaveRecorderTest, MinimumLengthFromTheCountdown) {
  struct Case {
    int seconds;
    std::size_t rows;
  } cases[] = {{0, 1001}, {1, 1001}, {10, 1001}, {11, 1100}, {30, 3000}};
  settings.waveRecStaPgv = 0.013;
  for (const Case& c : cases) {
    settings.waveRecStopSec = c.seconds;
    clock.advance(60000);  // a file of its own per case
    frame(quiet(), 0.014);
    std::size_t written = 1001;
    while (recorder->isRecording() && written < 10000) {
      frame(quiet());
      ++written;
    }
    EXPECT_EQ(written, c.rows) << "S = " << c.seconds;
    EXPECT_EQ(recorder->recordCountdown(), 0) << "S = " << c.seconds;
    EXPECT_EQ(rows(waveFileName(addMilliseconds(clock.now(), -10000))).size(), c.rows) << "S = " << c.seconds;
  }
  // 100 * S beyond the 32-bit range holds the countdown at its largest value.
  settings.waveRecStopSec = 100'000'000;
  recorder->step(quiet(), 0.014, sampleIndex);
  EXPECT_EQ(recorder->recordCountdown(), INT_MAX);
}

// Stop above start with S <= 10: every frame at an intensity between the
// two ends its recording and the next frame opens a new one, 10 ms later in
// the same second, so each new file replaces the previous one, even a longer
// one that the writer may still be writing.
TEST_F(WaveRecorderTest, RecordingInTheSameSecondReplacesTheFile) {
  settings.waveRecStaSi = 1.0;
  settings.waveRecStopSi = 2.0;
  clock.setStep(10);
  for (int n = 0; n < 50; ++n) frame(shaking(3.0, n));  // above the stop: stays open
  for (int n = 50; n < 56; ++n) {
    frame(shaking(1.5, n));
    EXPECT_FALSE(recorder->isRecording()) << "frame " << n;
  }
  ASSERT_EQ(fileNames(), std::vector<std::string>{"20240501-120005.csv"});
  const auto r = rows("20240501-120005.csv");
  ASSERT_EQ(r.size(), 1001u) << "only the last recording, nothing left of the 1051 rows before";
  EXPECT_EQ(r[0].substr(0, 23), "2024-05-01,12:00:05,170");
  EXPECT_EQ(r[945].substr(0, 29), "2024-05-01,12:00:14,620,  3.0") << "first frame, from the ring";
  EXPECT_EQ(r[1000].substr(0, 29), "2024-05-01,12:00:15,170,  1.5");
  EXPECT_EQ(column(r[1000], 5), "   55.000000000000");
  EXPECT_EQ(readFile(folder() / "20240501-120005.csv").rfind("\xEF\xBB\xBF", 0), 0u);
}

// A folder that cannot take the file: no recording, nothing written, and
// every later frame that passes the start test tries again.
TEST_F(WaveRecorderTest, UnwritableFolderIsRetriedOnEveryStartingFrame) {
  fs::remove(folder());
  std::ofstream(folder()) << "a file where the folder should be";
  for (int n = 0; n < 3; ++n) {
    frame(shaking(4.0));
    EXPECT_FALSE(recorder->isRecording()) << "frame " << n;
    EXPECT_EQ(recorder->recordCountdown(), 0);
  }
  EXPECT_EQ(recorder->unopenedRecordings(), 1u) << "one recording lost, however many frames retried it";
  EXPECT_TRUE(recorder->lostAnything());
  frame(quiet());
  fs::remove(folder());
  fs::create_directory(folder());
  frame(quiet());  // below the start: no new attempt
  EXPECT_FALSE(recorder->isRecording());
  frame(shaking(4.0));
  EXPECT_TRUE(recorder->isRecording());
  EXPECT_EQ(recorder->unopenedRecordings(), 1u) << "a recording that opens is not counted";
  recorder->close();
  const auto r = rows("20240501-120005.csv");
  ASSERT_EQ(r.size(), 1001u);
  EXPECT_EQ(r[996].substr(0, 29), "2024-05-01,12:00:15,080,  4.0") << "the refused frames are in the ring";
}

// Whatever stands at the recording's path that is not a regular file (a
// FIFO would block the receive thread for good, a link would write
// elsewhere) costs that recording, counted, never a hang; a folder removed
// while running is made again for the next recording.
TEST_F(WaveRecorderTest, SpecialFilesAreRefusedAndARemovedFolderIsMadeAgain) {
  const fs::path path = folder() / "20240501-120005.csv";
  for (const test::SpecialFile kind : test::kSpecialFiles) {
    SCOPED_TRACE(test::describe(kind));
    if (test::plantSpecialFile(path, kind) == fs::file_type::none) continue;  // a device node needs root
    const auto before = recorder->unopenedRecordings();
    EXPECT_TRUE(test::finishesWithin(std::chrono::seconds(2), path, [&] { frame(shaking(4.0)); }));
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(recorder->unopenedRecordings(), before + 1);
    frame(quiet());  // the start test falls: the next start is a new recording
    test::removeSpecialFile(path);
  }
  fs::remove_all(folder());
  frame(shaking(4.0));
  EXPECT_TRUE(recorder->isRecording());
  recorder->close();
  EXPECT_EQ(rows("20240501-120005.csv").size(), 1001u);
}

// A disk too full for the file's header: the recording is counted as not
// created, its file goes, and the recorder is ready for the next recording.
TEST_F(WaveRecorderTest, FullDiskLosesTheRecordingButLeavesTheRecorderReady) {
  fs::create_symlink("/dev/full", folder() / "20240501-120005.csv");
  openAnything();
  frame(shaking(4.0));
  for (int n = 0; n < 200; ++n) frame(quiet());
  EXPECT_FALSE(recorder->isRecording());
  recorder->waitIdle();
  EXPECT_GT(recorder->writeFailures(), 0u);
  EXPECT_EQ(recorder->unopenedRecordings(), 1u);
  EXPECT_TRUE(recorder->lostAnything());

  clock.set({2024, 5, 1, 12, 1, 0, 0});
  frame(shaking(4.0));
  recorder->close();
  const auto r = rows("20240501-120050.csv");
  ASSERT_EQ(r.size(), 1001u);
  EXPECT_EQ(r[1000].substr(0, 29), "2024-05-01,12:01:00,000,  4.0");
}

// A disk whose room ends before or inside the header (here a file size
// limit): the recording starts with its header or not at all. A file without
// its header is removed and counted as not created, and no row of that
// recording reaches it later, when the disk has room again.
TEST_F(WaveRecorderTest, ARecordingStartsWithItsHeaderOrIsNotCreated) {
  for (const rlim_t limit : {rlim_t{0}, rlim_t{1}, rlim_t{40}, rlim_t{100}}) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{limit, saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto unopenedBefore = recorder->unopenedRecordings();
    frame(shaking(4.0));
    recorder->waitIdle();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    for (int n = 0; n < 20; ++n) frame(shaking(4.0));  // room again, same recording
    recorder->close();
    recorder->waitIdle();
    EXPECT_EQ(recorder->unopenedRecordings(), unopenedBefore + 1);
    EXPECT_FALSE(fs::exists(folder() / "20240501-120005.csv"));
    EXPECT_TRUE(fs::is_empty(folder()));
    frame(quiet());
  }
  // The next recording, with room, is whole.
  frame(shaking(4.0));
  recorder->close();
  EXPECT_EQ(rows("20240501-120005.csv").size(), 1001u);
}

// A disk that fills up in the middle of the recording (here a file size
// limit): the rows that did not fit are counted one by one, and the file
// ends with its last whole row, not in the middle of a number.
TEST_F(WaveRecorderTest, DiskFullInTheMiddleCountsTheRowsAndLeavesWholeRows) {
  const rlim_t limit = 50'001;  // not on a row boundary
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);  // a write beyond it fails with EFBIG instead
  const rlimit small{limit, saved.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  settings.waveRecStopSec = 20;
  frame(shaking(4.0));
  for (int n = 0; n < 1000; ++n) frame(quiet());
  recorder->waitIdle();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  const std::string text = readFile(folder() / "20240501-120005.csv");
  const auto r = dataRows(text, "limited");
  EXPECT_LE(text.size(), limit);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << "a row cut short";
  EXPECT_GT(recorder->failedRows(), 0u);
  EXPECT_EQ(r.size() + recorder->failedRows(), 2000u) << "20 s of rows: written or counted";
  EXPECT_TRUE(recorder->lostAnything());
}

// A file replay waits for the writer instead of dropping rows: a slow disk
// (here a pipe read slowly) costs time, never rows.
TEST_F(WaveRecorderTest, WaitingForTheWriterLosesNoRowsToASlowDisk) {
  recorder->setWaitWhenQueueFull(true);
  const fs::path pipe = folder() / "20240501-120005.csv";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << errno;
  openAnything();
  std::string bytes;
  std::thread slowReader([&] { bytes = test::readFifoSlowly(pipe, 16384, std::chrono::milliseconds(1)); });
  settings.waveRecStopSec = 300;
  const int frames = WaveRecorder::kQueueItems + 5000;
  for (int n = 0; n < frames; ++n) frame(shaking(4.0));
  recorder->close();
  recorder->waitIdle();
  slowReader.join();
  EXPECT_EQ(recorder->droppedRows(), 0u);
  EXPECT_EQ(dataRows(bytes, "pipe").size(), 1000u + frames);
  EXPECT_FALSE(recorder->lostAnything());
}

// Waiting for a writer that a stalled disk holds up ends when the program
// is asked to stop: the rows are then dropped and counted.
TEST_F(WaveRecorderTest, AStopEndsTheWaitForAStalledDisk) {
  std::atomic<int> stop{0};
  recorder->setWaitWhenQueueFull(true, &stop);
  const fs::path pipe = folder() / "20240501-120005.csv";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << errno;
  openAnything();
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0) << errno;
  std::thread signal([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = 1;
  });
  settings.waveRecStopSec = 300;
  const int frames = WaveRecorder::kQueueItems + 5000;
  for (int n = 0; n < frames; ++n) frame(shaking(4.0));  // would wait for good without the stop
  signal.join();
  EXPECT_GT(recorder->droppedRows(), 0u);

  const std::string bytes = closeAndDrain(reader);
  EXPECT_EQ(dataRows(bytes, "pipe").size() + recorder->droppedRows(), 1000u + frames);
}

// A disk that stalls (here a pipe nobody reads) never holds up the frames:
// once the queue is full, rows are dropped and counted; every row not
// dropped still reaches the file, and the close still gets through.
TEST_F(WaveRecorderTest, StalledDiskDropsRowsInsteadOfBlockingTheFrames) {
  const fs::path pipe = folder() / "20240501-120005.csv";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << errno;
  openAnything();
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0) << errno;
  settings.waveRecStopSec = 300;
  const int frames = WaveRecorder::kQueueItems + 5000;
  for (int n = 0; n < frames; ++n) frame(shaking(4.0));
  EXPECT_TRUE(recorder->isRecording());
  EXPECT_GT(recorder->droppedRows(), 0u);

  const std::string bytes = closeAndDrain(reader);

  EXPECT_EQ(dataRows(bytes, "pipe").size() + recorder->droppedRows(), 1000u + frames);
  EXPECT_EQ(recorder->writeFailures(), 0u);
}

// close() is idempotent, and destroying the recorder finishes the file.
TEST_F(WaveRecorderTest, CloseTwiceAndCloseAtExit) {
  recorder->close();  // nothing open
  frame(shaking(4.0));
  for (int n = 0; n < 5; ++n) frame(shaking(4.0));
  recorder->close();
  recorder->close();
  EXPECT_FALSE(recorder->isRecording());
  EXPECT_EQ(rows("20240501-120005.csv").size(), 1006u);

  clock.set({2024, 5, 1, 12, 2, 0, 0});
  frame(shaking(4.0));
  frame(shaking(4.0));
  recorder.reset();  // exit while recording, no waitIdle
  EXPECT_EQ(dataRows(readFile(folder() / "20240501-120150.csv"), "at exit").size(), 1002u);
}

// rowTime carries through seconds, minutes, hours, days, months and years,
// leap years included.
TEST(WaveRowTime, CalendarCarry) {
  struct Case {
    LocalTime from;
    long long milliseconds;
    LocalTime to;
  } cases[] = {
      {{2024, 5, 1, 12, 0, 59, 990}, 10, {2024, 5, 1, 12, 1, 0, 0}},
      {{2024, 5, 1, 12, 59, 59, 990}, 10, {2024, 5, 1, 13, 0, 0, 0}},
      {{2024, 5, 1, 23, 59, 59, 990}, 10, {2024, 5, 2, 0, 0, 0, 0}},
      {{2024, 4, 30, 23, 59, 59, 995}, 10, {2024, 5, 1, 0, 0, 0, 5}},
      {{2024, 1, 31, 23, 59, 59, 990}, 10, {2024, 2, 1, 0, 0, 0, 0}},
      {{2024, 2, 28, 23, 59, 59, 990}, 10, {2024, 2, 29, 0, 0, 0, 0}},
      {{2024, 2, 29, 23, 59, 59, 990}, 10, {2024, 3, 1, 0, 0, 0, 0}},
      {{2023, 2, 28, 23, 59, 59, 990}, 10, {2023, 3, 1, 0, 0, 0, 0}},
      {{1900, 2, 28, 23, 59, 59, 990}, 10, {1900, 3, 1, 0, 0, 0, 0}},
      {{2000, 2, 28, 23, 59, 59, 990}, 10, {2000, 2, 29, 0, 0, 0, 0}},
      {{2023, 12, 31, 23, 59, 59, 990}, 10, {2024, 1, 1, 0, 0, 0, 0}},
      {{2024, 3, 1, 0, 0, 5, 120}, -10000, {2024, 2, 29, 23, 59, 55, 120}},
      {{2024, 1, 1, 0, 0, 0, 0}, -10, {2023, 12, 31, 23, 59, 59, 990}},
      {{2024, 5, 1, 12, 0, 15, 120}, -10000, {2024, 5, 1, 12, 0, 5, 120}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(stampText(addMilliseconds(c.from, c.milliseconds)), stampText(c.to))
        << stampText(c.from) << " + " << c.milliseconds << " ms";
}

// A trigger 3.455 s after midnight on leap day: the file is named after the
// evening before and its rows run on into 29 February.
TEST_F(WaveRecorderTest, RowsRunAcrossMidnightIntoLeapDay) {
  clock.set({2024, 2, 29, 0, 0, 3, 455});
  frame(shaking(4.0));
  recorder->close();
  ASSERT_EQ(fileNames(), std::vector<std::string>{"20240228-235953.csv"});
  const auto r = rows("20240228-235953.csv");
  ASSERT_EQ(r.size(), 1001u);
  EXPECT_EQ(r[0].substr(0, 23), "2024-02-28,23:59:53,450");
  EXPECT_EQ(r[654].substr(0, 23), "2024-02-28,23:59:59,990");
  EXPECT_EQ(r[655].substr(0, 23), "2024-02-29,00:00:00,000");
  EXPECT_EQ(r[1000].substr(0, 23), "2024-02-29,00:00:03,450");
}

// Every number printed by its format, then cut to the format's width.
TEST(WaveRowFormat, NumbersAreCutToTheirWidth) {
  struct Case {
    double intensity;
    const char* intensityText;
    double value;
    const char* valueText;
  } cases[] = {
      {12.5, "12.5", 12.5, "  12.500000000000"},
      {-0.5, "-0.5", -0.5, "  -0.500000000000"},
      {-3.0, "-3.0", 1e6, "1000000.000000000"},
      {0.0, " 0.0", 123456.789, "123456.7890000000"},
      {-10.5, "-10.", -1e6, "-1000000.00000000"},
      {100.0, "100.", 1e300, "10000000000000000"},
      {-0.04, "-0.0", -0.0000001, "  -0.000000100000"},
      {7.0, " 7.0", std::numeric_limits<double>::infinity(), "              inf"},
  };
  const LocalTime t{2024, 5, 1, 12, 0, 15, 120};
  for (const Case& c : cases) {
    const WaveRecord r{c.intensity, c.value, c.value, c.value, c.value, c.value};
    EXPECT_EQ(formatWaveRow(t, r), rowText("2024-05-01,12:00:15,120", c.intensityText, c.valueText) + "\r\n")
        << "intensity " << c.intensity << ", value " << c.value;
  }
  EXPECT_EQ(waveFileName({2024, 5, 1, 12, 0, 5, 120}), "20240501-120005.csv");
  EXPECT_EQ(waveFileName({987, 1, 2, 3, 4, 5, 0}), "09870102-030405.csv");
}

}  // namespace
}  // namespace trv
