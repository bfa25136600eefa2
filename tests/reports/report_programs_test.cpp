// The programs as real processes: trevalo-report on the bundled JMA records
// and on bad input, and trevalo-replay --data-dir leaving each recording's
// report beside it, the same bytes run after run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "tools/replay/replay_process.h"

namespace trv {
namespace {

namespace fs = std::filesystem;
using testing::bin;
using testing::jma;
using testing::readFile;
using testing::runCommand;

TEST(TrevaloReport, PrintsTheOfficialIntensitiesOfTheBundledRecords) {
  testing::TempDir out("trv_report_cli");
  const auto run = runCommand(bin("trevalo-report") + " --out " + (out / "reports") + " " + jma("AA06EA01.csv") +
                              " " + jma("Q4149CF2.csv"));
  ASSERT_EQ(run.status, 0) << run.out;
  const auto yonago = run.out.find("計算): 5.1 (5.1");
  const auto uki = run.out.find("計算): 5.7 (5.7");
  ASSERT_NE(yonago, std::string::npos) << run.out;
  ASSERT_NE(uki, std::string::npos) << run.out;
  EXPECT_LT(yonago, uki);
  for (const char* name : {"AA06EA01.txt", "AA06EA01.png", "Q4149CF2.txt", "Q4149CF2.png", "events.csv"}) {
    EXPECT_TRUE(fs::exists(out.path() / "reports" / name)) << name;
  }
  EXPECT_EQ(testing::splitLines(readFile(out.path() / "reports" / "events.csv")).size(), 3u);

  const auto noPlot = runCommand(bin("trevalo-report") + " --no-png --out " + (out / "plain") + " " +
                                 jma("AA06EA01.csv"));
  EXPECT_EQ(noPlot.status, 0);
  EXPECT_FALSE(fs::exists(out.path() / "plain" / "AA06EA01.png"));
  EXPECT_TRUE(fs::exists(out.path() / "plain" / "AA06EA01.txt"));
}

TEST(TrevaloReport, NamesABadRecordAndGoesOnWithTheOthers) {
  testing::TempDir out("trv_report_cli_bad");
  const std::string bad = std::string(REPORTS_TEST_DATA_DIR) + "/missing_column.csv";
  const auto run = runCommand(bin("trevalo-report") + " --no-png --out " + out.path().string() + " " + bad + " " +
                                  jma("AA06EA01.csv") + " 2>&1",
                              true);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("trevalo-report: " + bad + ":10: expected a row"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("計算): 5.1 (5.1"), std::string::npos);
  EXPECT_FALSE(fs::exists(out.path() / "missing_column.txt"));

  EXPECT_EQ(runCommand(bin("trevalo-report")).status, 2);
  EXPECT_EQ(runCommand(bin("trevalo-report") + " --bogus x.csv").status, 2);
  EXPECT_EQ(runCommand(bin("trevalo-report") + " --out").status, 2);
}

// "--" ends the options: a record whose name begins with "-" is a record.
// Under an address-space limit the plot cannot be drawn: the record is
// named as failed with what ran out, never with cairo's "no error".
TEST(TrevaloReport, APlotThatRanOutOfMemorySaysSo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve their shadow memory up front: an address space limit stops them first";
#endif
  testing::TempDir out("trv_report_limited");
  const auto run = runCommand("ulimit -v 60000; " + bin("trevalo-report") + " --out " + out.path().string() + " " +
                                  jma("AA06EA01.csv") + " 2>&1 >/dev/null",
                              true);
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("cannot draw the plot: "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("no error has occurred"), std::string::npos) << run.out;
}

TEST(TrevaloReport, TakesFileNamesAfterDoubleDash) {
  testing::TempDir dir("trv_report_dashdash");
  fs::copy_file(jma("AA06EA01.csv"), dir.path() / "-quake.csv");
  const auto run = runCommand("cd " + dir.path().string() + " && " + bin("trevalo-report") + " --no-png -- -quake.csv");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(fs::exists(dir.path() / "-quake.txt"));
  EXPECT_EQ(runCommand("cd " + dir.path().string() + " && " + bin("trevalo-report") + " --no-png -quake.csv").status, 2);
}

// Many files: the progress on a terminal (a pseudo-terminal here), nothing
// of it into a pipe.
TEST(TrevaloReport, ShowsItsProgressOnATerminalOnly) {
  testing::TempDir dir("trv_report_progress");
  const std::string command = bin("trevalo-report") + " --no-png --out " + (dir / "out") + " " + jma("AA06EA01.csv") +
                              " " + jma("Q4149CF2.csv") + " " + std::string(REPORTS_TEST_DATA_DIR) + "/nan.csv";
  const auto terminal = runCommand("script -qec '" + command + " > /dev/null' /dev/null", true);
  EXPECT_NE(terminal.out.find("trevalo-report: 2/3 Q4149CF2.csv"), std::string::npos) << terminal.out;
  EXPECT_NE(terminal.out.find("trevalo-report: 2 of 3 reports made, 1 failed"), std::string::npos) << terminal.out;
  const auto pipe = runCommand(command + " 2>&1 >/dev/null", true);
  EXPECT_EQ(pipe.out.find("2/3"), std::string::npos) << pipe.out;
  EXPECT_NE(pipe.out.find("nan.csv:7: expected a row"), std::string::npos) << pipe.out;
}

// Several trevalo-report processes on one folder at once: every row stays.
TEST(TrevaloReport, ConcurrentProcessesKeepEveryRowOfEventsCsv) {
  testing::TempDir dir("trv_report_processes");
  constexpr int kProcesses = 8;
  std::string command;
  for (int i = 0; i < kProcesses; ++i) {
    const fs::path copy = dir.path() / ("r" + std::to_string(i) + ".csv");
    fs::copy_file(jma(i % 2 ? "AA06EA01.csv" : "Q4149CF2.csv"), copy);
    command += bin("trevalo-report") + " --no-png --out " + (dir / "out") + " " + copy.string() + " > /dev/null & ";
  }
  ASSERT_EQ(runCommand("mkdir -p " + (dir / "out") + " && " + command + "wait").status, 0);
  EXPECT_EQ(testing::splitLines(readFile(dir.path() / "out" / "events.csv")).size(), kProcesses + 1u);
}

std::map<std::string, std::string> folderContents(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) files[entry.path().filename()] = readFile(entry.path());
  return files;
}

TEST(ReplayReports, EachRecordingGetsItsReportTheSameRunAfterRun) {
  testing::TempDir dir("trv_replay_reports");
  const std::string stream = dir / "yonago.bin";
  ASSERT_EQ(runCommand(bin("trevalo-pack") + " " + jma("AA06EA01.csv") + " " + stream).status, 0);
  // Intensity 3 starts a recording; 60 s at least, then until it falls to 1.
  const std::string args = " --clock '2000-10-06 13:30:10.000' --start-si 3 --stop-si 1 --min-seconds 60 " + stream +
                           " > /dev/null";
  ASSERT_EQ(runCommand(bin("trevalo-replay") + " --data-dir " + (dir / "a") + args).status, 0);
  ASSERT_EQ(runCommand(bin("trevalo-replay") + " --data-dir " + (dir / "b") + args).status, 0);

  const auto a = folderContents(dir.path() / "a" / "Accelerogram");
  const auto b = folderContents(dir.path() / "b" / "Accelerogram");
  std::vector<std::string> recordings;
  for (const auto& [name, bytes] : a) {
    if (name.ends_with(".csv") && name != "events.csv" && !name.ends_with("-spectra.csv")) recordings.push_back(name.substr(0, name.size() - 4));
  }
  ASSERT_FALSE(recordings.empty());
  EXPECT_EQ(a.size(), 4 * recordings.size() + 2) << "a .txt, .png and -spectra.csv per recording, events.csv and its lock";
  for (const auto& r : recordings) {
    EXPECT_TRUE(a.contains(r + ".txt") && a.contains(r + ".png")) << r;
  }
  const auto events = testing::splitLines(a.at("events.csv"));
  EXPECT_EQ(events.size(), recordings.size() + 1);
  EXPECT_TRUE(events[1].starts_with(recordings[0] + ",")) << events[1];
  // The strong motion is in the first recording: the official 5.1 beside the live value.
  EXPECT_NE(a.at(recordings[0] + ".txt").find("計算): 5.1 (5.1"), std::string::npos) << a.at(recordings[0] + ".txt");
  EXPECT_NE(a.at(recordings[0] + ".txt").find("リアルタイム震度(最大表示値): 5.1"), std::string::npos);
  for (const auto& [name, bytes] : a) EXPECT_TRUE(b.contains(name) && b.at(name) == bytes) << name << " differs";
  EXPECT_EQ(a.size(), b.size());
}

}  // namespace
}  // namespace trv
