// The detector in a real run: trevalo-replay of a bundled record writes the
// detection's row to Detections/detections.csv and its verdict into the
// recording's event report (events.csv's last columns, the summary's line);
// with a catalog of the test's own (loopback) that knows the bundled
// records' earthquakes, each record's detection is named after its own;
// detection_eval runs through.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "common/csv.h"
#include "tests/network/catalog/catalog_server.h"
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

// Each record replayed at its own time (JST, as its header gives it) from
// where it was made: the catalog's answer holds both earthquakes and two
// decoys, and the detection, the table and the recording's report carry the
// record's own earthquake.
TEST(ReplayDetection, EachBundledRecordIsNamedAfterItsOwnEarthquakeByTheCatalog) {
  testing::CatalogServer catalog(testing::CatalogServer::Mode::Events);
  struct Case {
    const char* file;
    const char* clock;
    testing::RecordEvent event;
    const char* place;
  };
  for (const Case& c : {Case{"AA06EA01.csv", "2000-10-06 13:30:10.000", testing::tottoriEvent(), "Western Tottori"},
                        Case{"Q4149CF2.csv", "2016-04-14 21:26:20.000", testing::kumamotoEvent(), "Kumamoto Prefecture"}}) {
    SCOPED_TRACE(c.file);
    testing::TempDir dir("trv_replay_catalog");
    const std::string stream = dir / "record.bin";
    ASSERT_EQ(runCommand(bin("trevalo-pack") + " " + jma(c.file) + " " + stream).status, 0);
    const std::string where = std::to_string(c.event.stationLatitude) + "," + std::to_string(c.event.stationLongitude);
    const auto run = runCommand("TZ=Asia/Tokyo " + bin("trevalo-replay") + " --data-dir " + (dir / "data") +
                                    " --clock '" + c.clock + "' --start-si 3 --stop-si 1 --min-seconds 60 --catalog " +
                                    catalog.url() + " --coordinates " + where + " " + stream + " 2>&1 >/dev/null",
                                true);
    ASSERT_EQ(run.status, 0) << run.out;

    const auto table = parseCsv(readFile(dir.path() / "data" / "Detections" / "detections.csv"));
    ASSERT_GE(table.size(), 2u) << run.out;
    const auto& header = table[0];
    const auto column = [&header](const std::string& name) {
      return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    };
    ASSERT_LT(column("catalog"), header.size());
    bool named = false;
    for (std::size_t row = 1; row < table.size(); ++row) {
      const std::string& label = table[row][column("catalog")];
      EXPECT_EQ(label.find("Kumamoto, small"), std::string::npos) << "a decoy named the detection: " << label;
      EXPECT_EQ(label.find("Chile"), std::string::npos) << "a decoy named the detection: " << label;
      if (label.find(c.place) == std::string::npos) continue;
      named = true;
      EXPECT_EQ(table[row][column("verdict")], "earthquake") << label;
    }
    EXPECT_TRUE(named) << "no detection named after " << c.place << "\n" << run.out;

    // The recording's summary carries the name too.
    const auto events = parseCsv(readFile(dir.path() / "data" / "Accelerogram" / "events.csv"));
    ASSERT_GE(events.size(), 2u) << run.out;
    EXPECT_NE(events[1].back().find(c.place), std::string::npos) << events[1].back();
  }
}

TEST(ReplayDetection, ACatalogNeedsTheRecordsCoordinates) {
  const auto run = runCommand(bin("trevalo-replay") + " --catalog http://127.0.0.1:9/fdsnws/event/1/query x.bin 2>&1",
                              true);
  EXPECT_EQ(run.status, 2) << run.out;
  EXPECT_NE(run.out.find("--catalog needs --coordinates"), std::string::npos) << run.out;
}

TEST(DetectionEval, ASmokeRunPrintsEveryTable) {
  const std::string program = std::string(STATION_BINARY_DIR) + "/benchmarks/detection_eval";
  if (!fs::exists(program)) GTEST_SKIP() << "built with the benchmarks only";
  const auto run = runCommand(program + " --hours 0.05");
  ASSERT_EQ(run.status, 0);
  for (const char* row : {"| 1 | 6/6 |", "| 6 | 6/6 | 6/6 |", "| door slam | 100 |", "| passing truck | 10 |",
                          "The earthquake confirmed by all three and called one: yes; the door slam confirmed by none: yes"})
    EXPECT_NE(run.out.find(row), std::string::npos) << row << "\n" << run.out;
}

}  // namespace
}  // namespace trv
