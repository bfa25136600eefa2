// trevalo-replay as a real process with the whole station behind it: the
// display refresh lines, the accelerograms and the observation log under a
// stepped clock, the shared block, pacing and a port that cannot be opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "acquisition/clock.h"
#include "acquisition/wave_recorder.h"
#include "common/shared_gal_block.h"
#include "platform/shared_memory.h"
#include "replay_process.h"
#include "support/non_regular_files.h"
#include "tools/replay/replay_output.h"

namespace trv {
namespace {

namespace fs = std::filesystem;
using testing::bin;
using testing::jma;
using testing::readFile;
using testing::runCommand;
using testing::splitFields;
using testing::splitLines;

// The accelerograms of a folder ("YYYYMMDD-hhmmss.csv"), without the event
// reports written beside them.
std::vector<std::string> recordingsIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& name : testing::fileNames(folder)) {
    if (name.size() == 19 && name.ends_with(".csv") && name[8] == '-') names.push_back(name);
  }
  return names;
}

// The replay's CSV, parsed: per frame the thirteen values after the index.
struct CsvFrame {
  double accelX = 0, accelY = 0, accelZ = 0, compositeGal = 0, velocityInUse = 0, displayIntensity = 0;
};

std::vector<CsvFrame> parseCsv(const std::string& out) {
  std::vector<CsvFrame> frames;
  const auto rows = splitLines(out);
  EXPECT_FALSE(rows.empty());
  if (rows.empty()) return frames;
  EXPECT_EQ(rows[0], kReplayCsvHeader);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto f = splitFields(rows[i], ',');
    EXPECT_EQ(f.size(), 14u) << rows[i];
    if (f.size() != 14) break;
    EXPECT_EQ(std::stoll(f[0]), static_cast<long long>(i - 1));
    frames.push_back({std::stod(f[3]), std::stod(f[4]), std::stod(f[5]), std::stod(f[6]), std::stod(f[9]),
                      std::stod(f[13])});
  }
  return frames;
}

class ReplayStation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    packed_ = new testing::TempDir("trv_replay_station_pack");
    ASSERT_EQ(runCommand(bin("trevalo-pack") + " " + jma("AA06EA01.csv") + " " + packedRecord()).status, 0);
  }
  static void TearDownTestSuite() {
    delete packed_;
    packed_ = nullptr;
  }
  // The real record AA06EA01 as 30000 frames (environment 20.5 degC, 45 %,
  // 1013.25 and 1020.10 hPa).
  static std::string packedRecord() { return *packed_ / "aa.bin"; }

  // A stream of `count` frames without motion.
  std::string quietStream(int count) const {
    const std::string path = dir_ / ("quiet" + std::to_string(count) + ".bin").c_str();
    std::ofstream f(path, std::ios::binary);
    for (int i = 0; i < count; ++i) {
      const FrameBytes fr = encodeFrame({0, 0, 0, 0, 0, 20.5f, 45.0f, 1013.25f, 1020.1f});
      f.write(reinterpret_cast<const char*>(fr.data()), static_cast<std::streamsize>(fr.size()));
    }
    return path;
  }

  static inline testing::TempDir* packed_ = nullptr;
  testing::TempDir dir_{"trv_replay_station"};
};

TEST_F(ReplayStation, RefreshLinesComeEveryTwentyFifthFrameWithTextsAndSounds) {
  // A quiet stream: the count rounds up, and the first line holds the
  // initial intensity and the raw environment texts with their blanks.
  const std::string quietFirst =
      "0\t0\t-3.0\t    0.000 gal\t    0.000 gal\t    0.000 gal\t    0.000\t 20.5\t 45.0\t1013.25\t1020.10\t"
      "    0.000\t    0.000 gal\t 20.5\t 45.0\t1013.25\t1020.10\t-";
  for (const auto& [frames, expectedLines] : {std::pair{1, 1}, {25, 1}, {26, 2}, {51, 3}}) {
    const std::string refresh = dir_ / "quiet.txt";
    ASSERT_EQ(runCommand(bin("trevalo-replay") + " --refresh " + refresh + " " + quietStream(frames)).status, 0);
    const auto lines = splitLines(readFile(refresh));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(expectedLines)) << frames << " frames";
    EXPECT_EQ(lines[0], quietFirst);
    EXPECT_EQ(lines.back().substr(0, 3), expectedLines == 1 ? "0\t0" : std::to_string(25 * (expectedLines - 1)) + "\t")
        << frames << " frames";
  }

  // The real record: 1200 refreshes; the shaking starts alerts and notices,
  // each on the class of its own refresh.
  const std::string refresh = dir_ / "aa.txt";
  ASSERT_EQ(runCommand(bin("trevalo-replay") + " --refresh " + refresh + " " + packedRecord() + " >/dev/null").status, 0);
  const std::string text = readFile(refresh);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 0) << "LF line ends";
  const auto lines = splitLines(text);
  ASSERT_EQ(lines.size(), 1200u);
  int alerts = 0, notices = 0, highest = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto f = splitFields(lines[i], '\t');
    ASSERT_EQ(f.size(), 18u) << lines[i];
    EXPECT_EQ(f[0], std::to_string(25 * i));
    const int cls = std::stoi(f[1]);
    highest = std::max(highest, cls);
    if (f[17] == "-") continue;
    for (const auto& sound : splitFields(f[17], ' ')) {
      const bool alert = sound.starts_with("alert:");
      EXPECT_TRUE(alert || sound.starts_with("notice:")) << lines[i];
      EXPECT_EQ(sound.substr(sound.find(':') + 1), std::to_string(cls)) << "the class of this refresh: " << lines[i];
      (alert ? alerts : notices)++;
    }
  }
  EXPECT_EQ(highest, 6) << "JMA 5+ on this record";
  EXPECT_GE(alerts, 6) << "classes 1 to 6 each alerted at least once";
  EXPECT_GE(notices, 1);
}

// What the recorder must have written, derived from the replay's CSV by the
// recording rules: start at displayIntensity >= start, 1000 history rows
// from 10 s before, close once the minimum length is reached and the
// intensity is at or below stop, or when the stream ends.
struct ExpectedRecording {
  int triggerFrame = 0;
  int rows = 0;
  int historyRows = 0;  // the frames received before the trigger, at most 1000
};

std::vector<ExpectedRecording> expectedRecordings(const std::vector<CsvFrame>& frames, double startSi, double stopSi,
                                                  int minSeconds) {
  std::vector<ExpectedRecording> files;
  bool open = false;
  int countdown = 0;
  for (int k = 0; k < static_cast<int>(frames.size()); ++k) {
    const double d = frames[static_cast<std::size_t>(k)].displayIntensity;
    if (!open && d > startSi - 0.01) {
      open = true;
      const int history = std::min(k, 1000);
      files.push_back({k, history, history});
      countdown = std::max(0, 100 * minSeconds - (history + 1));
    }
    if (open) {
      ++files.back().rows;
      if (countdown == 0 && d < stopSi + 0.01) open = false;
    }
    if (countdown > 0) --countdown;
  }
  return files;
}

TEST_F(ReplayStation, DataDirHoldsTheRecordingsAndTheLogOfTheSteppedClock) {
  // Half a second before the new year: the names and the log roll over.
  const LocalTime start{2026, 12, 31, 23, 59, 59, 500};
  const std::string header =
      "\xEF\xBB\xBF日付,時間,ms, 震度, 合成GAL(フィルタ有), X軸(E-W), Y軸(N-S), Z軸(U-D), 合成速度\r\n\r\n";
  // -3.0: every frame starts one, from the very first (no history: nothing
  // was received before it); 3.0: the real shaking starts one.
  for (const double startSi : {-3.0, 3.0}) {
    SCOPED_TRACE("--start-si " + std::to_string(startSi));
    const fs::path data = dir_.path() / ("data" + std::to_string(startSi > 0));
    const auto run = runCommand(bin("trevalo-replay") + " --data-dir " + data.string() +
                                " --clock '2026-12-31 23:59:59.500' --start-si " + std::to_string(startSi) + " " +
                                packedRecord());
    ASSERT_EQ(run.status, 0);
    const auto frames = parseCsv(run.out);
    ASSERT_EQ(frames.size(), 30000u);

    const auto expected = expectedRecordings(frames, startSi, -1.3, 30);
    ASSERT_FALSE(expected.empty());
    if (startSi < 0) {
      EXPECT_EQ(expected.front().triggerFrame, 0);
    }
    std::map<std::string, ExpectedRecording> byName;  // a later file of the same name replaces the earlier
    for (const auto& e : expected) {
      byName[waveFileName(addMilliseconds(start, 10LL * (e.triggerFrame - e.historyRows)))] = e;
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data / "Accelerogram")) {
      // Beside the recordings: their event reports (.txt, .png, -spectra.csv, events.csv).
      if (entry.path().extension() == ".csv" && entry.path().filename() != "events.csv" &&
          !entry.path().filename().string().ends_with("-spectra.csv")) {
        names.push_back(entry.path().filename());
      }
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> expectedNames;
    for (const auto& [name, e] : byName) expectedNames.push_back(name);
    ASSERT_EQ(names, expectedNames);
    if (startSi < 0) {
      EXPECT_EQ(names.front(), "20261231-235959.csv");
    }

    for (const auto& [name, e] : byName) {
      const std::string file = readFile(data / "Accelerogram" / name);
      ASSERT_EQ(file.substr(0, header.size()), header) << name;
      const auto rows = splitLines(file.substr(header.size()));
      ASSERT_EQ(rows.size(), static_cast<std::size_t>(e.rows)) << name;
      // Every row: frame trigger - history + i, stamped 10 ms apart from the
      // first frame of the history (never a row before the first frame).
      const LocalTime first = addMilliseconds(start, 10LL * (e.triggerFrame - e.historyRows));
      for (int i = 0; i < e.rows; ++i) {
        const int k = e.triggerFrame - e.historyRows + i;
        ASSERT_GE(k, 0) << name << " row " << i;
        const CsvFrame& f = frames[static_cast<std::size_t>(k)];
        const WaveRecord record{f.displayIntensity, f.compositeGal, f.accelX, f.accelY, f.accelZ, f.velocityInUse};
        const std::string want = formatWaveRow(addMilliseconds(first, 10LL * i), record);
        ASSERT_EQ(rows[static_cast<std::size_t>(i)] + "\n", want) << name << " row " << i << " (frame " << k << ")";
      }
    }

    // One log line per minute started, in the file of the new day only.
    EXPECT_FALSE(fs::exists(data / "Observation" / "20261231.txt"));
    std::string log;
    for (int minute = 0; minute < 5; ++minute) {
      log += "2027-01-01,00:0" + std::to_string(minute) + ":00, 20.5, 45.0,1013.25,1020.10,0,0\r\n";
    }
    EXPECT_EQ(readFile(data / "Observation" / "20270101.txt"), log);
  }
}

TEST_F(ReplayStation, SharedBlockHoldsTheLastBatchIntensityAndEnvironment) {
  const std::string name = "/trv_replay_test_" + std::to_string(::getpid());
  // Held here across the run, so that the block outlives the replay; the
  // replay must clear what was there.
  auto block = platform::SharedGalMapping::open(name);
  ASSERT_TRUE(block);
  std::memset(block.data(), 0xAA, gal::kBlockBytes);

  const std::string refresh = dir_ / "r.txt";
  const auto run = runCommand(bin("trevalo-replay") + " --shared-block --block-name " + name + " --refresh " +
                              refresh + " " + packedRecord());
  ASSERT_EQ(run.status, 0);
  const auto frames = parseCsv(run.out);
  ASSERT_EQ(frames.size(), 30000u);
  const auto lastRefresh = splitFields(splitLines(readFile(refresh)).back(), '\t');

  const std::byte* b = block.data();
  const auto byteAt = [&](std::size_t offset) { return static_cast<int>(b[offset]); };
  const auto doubleAt = [&](std::size_t offset) {
    double v;
    std::memcpy(&v, b + offset, sizeof v);
    return v;
  };
  for (std::size_t reserved : {3u, 4u, 7u, 15u, 160u, 191u, 194u, 207u, 240u, 255u}) {
    EXPECT_EQ(byteAt(reserved), 0) << "offset " << reserved << ": the block is cleared at the start";
  }
  EXPECT_EQ(byteAt(gal::kIntensityNew), 0xFF);
  EXPECT_EQ(byteAt(gal::kIntensityValue), static_cast<int>(gal::intensityByte(std::stod(lastRefresh[2]))))
      << "the JMA peak of the last refresh, " << lastRefresh[2];
  EXPECT_EQ(byteAt(gal::kAccelNew), 0xFF);
  for (int i = 0; i < 5; ++i) {
    const CsvFrame& f = frames[30000 - 5 + static_cast<std::size_t>(i)];
    EXPECT_EQ(doubleAt(gal::axisOffset(0) + 8 * static_cast<std::size_t>(i)), f.accelX) << "sample " << i;
    EXPECT_EQ(doubleAt(gal::axisOffset(1) + 8 * static_cast<std::size_t>(i)), f.accelY) << "sample " << i;
    EXPECT_EQ(doubleAt(gal::axisOffset(2) + 8 * static_cast<std::size_t>(i)), f.accelZ) << "sample " << i;
  }
  EXPECT_EQ(doubleAt(gal::kEnvTemperature), 20.5);
  EXPECT_EQ(doubleAt(gal::kEnvPressure), static_cast<double>(1013.25f));
}

// Another program of the user truncates the block while the replay
// publishes into it: the replay goes on to the end of its input (the
// publication stops) instead of dying of SIGBUS.
TEST_F(ReplayStation, ABlockTruncatedDuringTheRunLeavesTheReplayRunning) {
  const std::string name = "/trv_replay_shrunk_" + std::to_string(::getpid());
  auto block = platform::SharedGalMapping::open(name);  // held here, so that the replay joins it
  ASSERT_TRUE(block);
  std::thread truncate([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const int fd = ::shm_open(name.c_str(), O_RDWR, 0);
    if (fd >= 0) {
      EXPECT_EQ(::ftruncate(fd, 0), 0);
      ::close(fd);
    }
  });
  const std::string errors = dir_ / "errors.txt";
  const auto run = runCommand(bin("trevalo-replay") + " --realtime --block-name " + name + " " + quietStream(100) +
                              " 2>" + errors, true);
  truncate.join();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(splitLines(run.out).size(), 101u) << "header and every frame";
  EXPECT_EQ(readFile(errors), "trevalo-replay: the shared block " + name +
                                  " was shrunk by another program: publishing stopped\n");
  block.reset();
  ::shm_unlink(name.c_str());
}

// A program that keeps the block exclusively locked makes the start give up
// at once (the block could not be opened: status 1), and SIGTERM ends a
// replay of an idle pipe without waiting for its writer.
TEST_F(ReplayStation, NeitherALockedBlockNorAnIdlePipeKeepsTheReplayWaiting) {
  const std::string name = "/trv_replay_locked_" + std::to_string(::getpid());
  const int holder = ::shm_open(name.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::ftruncate(holder, 256), 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  const auto locked = runCommand("timeout -s KILL 10 " + bin("trevalo-replay") + " --block-name " + name + " " +
                                 quietStream(10) + " 2>&1", true);
  EXPECT_EQ(locked.status, 1) << locked.out;
  EXPECT_NE(locked.out.find("cannot open the shared block"), std::string::npos) << locked.out;
  ::close(holder);
  ::shm_unlink(name.c_str());

  // The FIFO is held open for writing by the shell (descriptor 3) and never
  // written: standard input stays idle until the signal.
  const std::string fifo = dir_ / "idle";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto idle = runCommand("exec 3<>" + fifo + "; timeout -s KILL 10 " + bin("trevalo-replay") + " - <" + fifo +
                               " & pid=$!; sleep 0.3; kill -TERM $pid; wait $pid");
  EXPECT_EQ(idle.status, 0) << "137: it was still waiting for its input 10 s later";
  EXPECT_EQ(idle.out, std::string(kReplayCsvHeader) + "\n");
}

// What a full disk (a file size limit of 32 KiB, below the day's log and
// the first second of each recording) and read-only folders cost: the replay says what was lost and
// exits with 2 instead of 0.
TEST_F(ReplayStation, LostRowsRecordingsAndLogLinesAreSaidAndExitWithTwo) {
  const std::string args = " --clock '2024-05-01 12:00:00' --start-si 3.0 " + packedRecord();
  const fs::path normal = dir_.path() / "normal";
  ASSERT_EQ(runCommand(bin("trevalo-replay") + " --data-dir " + normal.string() + args).status, 0);
  const auto recordings = recordingsIn(normal / "Accelerogram");
  ASSERT_FALSE(recordings.empty());
  ASSERT_EQ(testing::fileNames(normal / "Observation"), std::vector<std::string>{"20240501.txt"});
  const auto logLines = splitLines(readFile(normal / "Observation" / "20240501.txt")).size();
  ASSERT_EQ(logLines, 4u) << "one line per minute after the first";

  // A full disk.
  const fs::path full = dir_.path() / "full";
  fs::create_directories(full / "Accelerogram");
  fs::create_directories(full / "Observation");
  std::ofstream(full / "Observation" / "20240501.txt") << std::string(40000, 'x');
  const auto diskFull = runCommand("trap '' XFSZ; ulimit -f 64; " + bin("trevalo-replay") + " --data-dir " + full.string() + args + " 2>&1 >/dev/null", true);
  EXPECT_EQ(diskFull.status, 2) << diskFull.out;
  EXPECT_NE(diskFull.out.find(" refused by the file)"), std::string::npos) << diskFull.out;
  EXPECT_NE(diskFull.out.find("observation log lines lost: 4\n"), std::string::npos) << diskFull.out;

  // Read-only folders (as root, the replay runs as nobody, since root may
  // write anywhere).
  const fs::path readOnly = dir_.path() / "readonly";
  fs::create_directories(readOnly / "Accelerogram");
  fs::create_directories(readOnly / "Observation");
  for (const char* sub : {"Accelerogram", "Observation"}) {
    fs::permissions(readOnly / sub, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  }
  const bool root = ::geteuid() == 0;
  if (root) fs::permissions(dir_.path(), fs::perms::others_exec, fs::perm_options::add);
  const std::string asUser = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  const auto refused =
      runCommand(asUser + bin("trevalo-replay") + " --data-dir " + readOnly.string() + args + " 2>&1 >/dev/null", true);
  EXPECT_EQ(refused.status, 2) << refused.out;
  EXPECT_NE(refused.out.find(std::to_string(recordings.size()) + " recordings whose file could not be created"),
            std::string::npos)
      << refused.out;
  EXPECT_NE(refused.out.find("observation log lines lost: 4\n"), std::string::npos) << refused.out;
  EXPECT_TRUE(testing::fileNames(readOnly / "Accelerogram").empty());

  // Every row and line written, but no report can be (a folder stands at
  // the name of each plot).
  const fs::path reportless = dir_.path() / "reportless";
  for (const auto& name : recordings) fs::create_directories(reportless / "Accelerogram" / fs::path(name).replace_extension(".png"));
  const auto noReports = runCommand(bin("trevalo-replay") + " --data-dir " + reportless.string() + args + " 2>&1 >/dev/null", true);
  EXPECT_EQ(noReports.status, 2) << noReports.out;
  EXPECT_NE(noReports.out.find("event reports not made: " + std::to_string(recordings.size()) + "\n"), std::string::npos)
      << noReports.out;
}

// A FIFO where the recording's file belongs (or a link to one) would block
// the run in open() for good: the recording is refused and counted at once,
// the run goes on and ends with 2.
TEST_F(ReplayStation, AFifoInPlaceOfTheRecordingIsRefusedNotWaitedFor) {
  const std::string args = " --clock '2024-05-01 12:00:00' --start-si -3.0 --min-seconds 400 " + packedRecord() +
                           " 2>&1 >/dev/null";
  for (const test::SpecialFile kind : {test::SpecialFile::Fifo, test::SpecialFile::LinkToFifo}) {
    SCOPED_TRACE(test::describe(kind));
    const fs::path data = dir_.path() / (kind == test::SpecialFile::Fifo ? "fifo" : "link");
    const fs::path pipe = data / "Accelerogram" / "20240501-120000.csv";
    test::plantSpecialFile(pipe, kind);
    const auto r = runCommand("timeout -s KILL 20 " + bin("trevalo-replay") + " --data-dir " + data.string() + args,
                              true);
    EXPECT_EQ(r.status, 2) << "137: it waited for the FIFO\n" << r.out;
    EXPECT_NE(r.out.find("1 recordings whose file could not be created"), std::string::npos) << r.out;
    EXPECT_EQ(fs::symlink_status(pipe).type(),
              kind == test::SpecialFile::Fifo ? fs::file_type::fifo : fs::file_type::symlink);
  }
}

TEST_F(ReplayStation, RealtimeChangesThePaceNotTheResult) {
  const std::string stream = quietStream(30);
  const auto plain = runCommand(bin("trevalo-replay") + " " + stream);
  const auto paced = runCommand(bin("trevalo-replay") + " --realtime " + stream);
  EXPECT_EQ(paced.status, 0);
  EXPECT_EQ(paced.out, plain.out);
}

// The message is in the language of the locale, chosen as the demo profile
// chooses it (LC_ALL, then LC_MESSAGES, then LANG; English for any other),
// with the reason; the status is 1.
TEST_F(ReplayStation, PortThatCannotBeOpenedSaysSoInTheLocalesLanguageAndExitsWithOne) {
  struct Case {
    const char* locale;
    const char* said;
  };
  const Case cases[] = {
      {"LANG=ja_JP.UTF-8", "指定COMポートが開けません"},
      {"LANG=C.UTF-8", "cannot open the port"},
      {"LANG=en_GB.UTF-8", "cannot open the port"},
      {"LANG=zh_TW.UTF-8", "無法開啟指定的 COM 連接埠"},
      {"LANG=zh_CN.UTF-8", "无法打开指定的 COM 端口"},
      {"LANG=ko_KR.UTF-8", "지정한 COM 포트를 열 수 없습니다"},
      {"LANG=ko_KR.UTF-8 LC_MESSAGES=ja_JP.UTF-8", "指定COMポートが開けません"},
      {"LANG=ja_JP.UTF-8 LC_ALL=de_DE.UTF-8", "cannot open the port"},
  };
  for (const Case& c : cases) {
    const auto r = runCommand("env -u LC_ALL -u LC_MESSAGES -u LANG " + std::string(c.locale) +
                                  " XDG_CONFIG_HOME=" + dir_.path().string() + " " + bin("trevalo-replay") +
                                  " --port COM99 --seconds 1 2>&1",
                              true);
    EXPECT_EQ(r.status, 1) << c.locale;
    EXPECT_EQ(r.out, "trevalo-replay: COM99: " + std::string(c.said) + ": No such file or directory\n") << c.locale;
  }
}

// Under an address-space limit no thread can be started: the replay says so
// in one line and ends with status 2 instead of aborting; so does the
// report program.
TEST_F(ReplayStation, LimitsThatStopTheRunAreSaidInOneLineWithTwo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve their shadow memory up front: an address space limit stops them first";
#endif
  const auto replay = runCommand("ulimit -v 40000; " + bin("trevalo-replay") + " " + packedRecord() + " --data-dir " +
                                     (dir_ / "limited") + " 2>&1 >/dev/null",
                                 true);
  EXPECT_EQ(replay.status, 2) << replay.out;
  EXPECT_TRUE(replay.out.starts_with("trevalo-replay: cannot go on: ")) << replay.out;
  EXPECT_EQ(splitLines(replay.out).size(), 1u) << replay.out;
}

}  // namespace
}  // namespace trv
