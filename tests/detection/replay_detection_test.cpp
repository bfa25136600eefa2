// The detector in a real run: trevalo-replay of a bundled record writes the
// detection's row to Detections/detections.csv and its verdict into the
// recording's event report (events.csv's last columns, the summary's line);
// detection_eval runs through.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/csv.h"
#include "tools/replay/replay_process.h"

namespace trv {
namespace {

namespace fs = std::filesystem;
using testing::bin;
using testing::jma;
using testing::readFile;
using testing::runCommand;

TEST(ReplayDetection, ABundledRecordLeavesAnEarthquakeInTheTableAndTheReport) {
  testing::TempDir dir("trv_replay_detection");
  const std::string stream = dir / "yonago.bin";
  ASSERT_EQ(runCommand(bin("trevalo-pack") + " " + jma("AA06EA01.csv") + " " + stream).status, 0);
  const auto run = runCommand(bin("trevalo-replay") + " --data-dir " + (dir / "data") +
                              " --clock '2000-10-06 13:30:10.000' --start-si 3 --stop-si 1 --min-seconds 60 " +
                              stream + " 2>&1 >/dev/null", true);
  ASSERT_EQ(run.status, 0) << run.out;
  // The journal's line: start, duration, peak ratio, verdict.
  EXPECT_NE(run.out.find("trevalo-replay: detection: 2000-10-06T13:30:2"), std::string::npos) << run.out;

  const auto table = parseCsv(readFile(dir.path() / "data" / "Detections" / "detections.csv"));
  ASSERT_GE(table.size(), 2u);
  EXPECT_EQ(table[0][0], "start");
  // The P waves reach the record 11.9 s after its first sample.
  EXPECT_TRUE(table[1][0].starts_with("2000-10-06T13:30:2")) << table[1][0];
  EXPECT_EQ(table[1][6], "earthquake");

  const auto events = parseCsv(readFile(dir.path() / "data" / "Accelerogram" / "events.csv"));
  ASSERT_GE(events.size(), 2u);
  ASSERT_EQ(events[0].back(), "catalog");
  ASSERT_EQ(events[1].size(), events[0].size());
  EXPECT_EQ(events[1][events[0].size() - 3], "earthquake") << events[1][0];
  const std::string summary = readFile(dir.path() / "data" / "Accelerogram" / (events[1][0] + ".txt"));
  EXPECT_NE(summary.find("Detection / 検知: earthquake (2000-10-06T13:30:2"), std::string::npos) << summary;
}

TEST(DetectionEval, ASmokeRunPrintsEveryTable) {
  const auto run = runCommand(std::string(STATION_BINARY_DIR) + "/benchmarks/detection_eval --hours 0.05");
  ASSERT_EQ(run.status, 0);
  for (const char* row : {"| 1 | 6/6 |", "| 6 | 6/6 | 6/6 |", "| door slam | 100 |", "| passing truck | 10 |"})
    EXPECT_NE(run.out.find(row), std::string::npos) << row << "\n" << run.out;
}

}  // namespace
}  // namespace trv
