// One report from one record: what the summary, the text and events.csv
// say, the PNG, and records that must give no report at all.
#include "reports/event_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "acquisition/intensity_engine.h"
#include "report_test_support.h"

namespace trv::reports {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeStationRecording;

constexpr LocalTime kFirstRow{2024, 3, 5, 12, 0, 5, 120};

std::size_t countLines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(EventReport, WritesTextPlotAndEventsRowBesideAStationRecording) {
  TempDir dir("trv_report_station");
  const fs::path record = writeStationRecording(dir.path(), kFirstRow, 3000, 120.0, 4.6);
  const std::string recordBytes = readFile(record);

  const ReportOutcome out = makeEventReport(record, {});
  ASSERT_TRUE(out.ok) << out.error;
  const EventSummary& s = *out.summary;
  EXPECT_EQ(s.name, "20240305-120005");
  ASSERT_TRUE(s.start);
  EXPECT_EQ(*s.start, kFirstRow);
  EXPECT_DOUBLE_EQ(s.lengthSeconds, 30.0);
  EXPECT_NEAR(s.peakAxisGal[0], 120.0, 1.5);  // the record's mean (the shake's) is taken off
  EXPECT_NEAR(s.peakVectorGal, s.peakAxisGal[0], 1e-9);
  EXPECT_TRUE(s.realtimeFromFile);
  EXPECT_DOUBLE_EQ(s.realtimeMax, 4.6);
  ASSERT_TRUE(s.triggerSample);
  EXPECT_EQ(*s.triggerSample, 1000u);
  // The MMI from the peaks by the live relations, cut to a tenth.
  EXPECT_DOUBLE_EQ(s.mmi, truncateToTenth(mmiFromMotion(s.peakVectorGal, s.peakVelocityCmS)));

  const fs::path txt = dir.path() / "20240305-120005.txt";
  const fs::path png = dir.path() / "20240305-120005.png";
  const fs::path events = dir.path() / "events.csv";
  EXPECT_EQ(out.written, (std::vector<fs::path>{png, txt, events}));
  const std::string text = readFile(txt);
  EXPECT_NE(text.find("JMA instrumental intensity / 計測震度: "), std::string::npos) << text;
  EXPECT_NE(text.find("Real-time intensity, highest shown / リアルタイム震度(最大表示値): 4.6"), std::string::npos);
  EXPECT_NE(text.find("Start / 開始時刻: 2024-03-05 12:00:05.120"), std::string::npos);
  EXPECT_EQ(readFile(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(readFile(events), std::string(kEventsCsvHeader) + "\n" + formatEventsRow(s) + "\n");
  EXPECT_EQ(readFile(record), recordBytes) << "the recording itself is never changed";
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_NE(entry.path().extension(), ".tmp") << "no temporary file is left";
  }
}

TEST(EventReport, EventsCsvKeepsOneRowPerRecording) {
  TempDir dir("trv_report_events");
  const fs::path a = writeStationRecording(dir.path(), kFirstRow, 1200, 50.0, 3.0);
  const fs::path b = writeStationRecording(dir.path(), {2024, 3, 5, 13, 0, 0, 0}, 1200, 80.0, 3.5);
  const ReportOptions noPlot{.outDir = {}, .png = false};
  ASSERT_TRUE(makeEventReport(a, noPlot).ok);
  ASSERT_TRUE(makeEventReport(b, noPlot).ok);
  const ReportOutcome again = makeEventReport(a, noPlot);  // made again: its row is replaced
  ASSERT_TRUE(again.ok);
  const std::string events = readFile(dir.path() / "events.csv");
  EXPECT_EQ(countLines(events), 3u) << events;
  EXPECT_TRUE(events.starts_with(std::string(kEventsCsvHeader) + "\n20240305-130000,")) << events;
  EXPECT_TRUE(events.ends_with(formatEventsRow(*again.summary) + "\n"));
  EXPECT_FALSE(fs::exists(dir.path() / "20240305-120005.png"));
}

TEST(EventReport, BadRecordsGiveNoReportAndNameFileAndLine) {
  const fs::path data = REPORTS_TEST_DATA_DIR;
  const struct {
    const char* file;
    const char* expected;  // after "PATH"
  } cases[] = {
      {"truncated.csv", ":43: expected a row"},       // cut in the middle of its last row
      {"missing_column.csv", ":10: expected a row"},  // eight fields
      {"nan.csv", ":7: expected a row"},
      {"huge.csv", ":12: expected a row"},            // 1e300 gal
      {"short.csv", ":31: the record ends after 29 samples, shorter than 0.3 s"},
      {"not_a_record.csv", ": neither a JMA strong-motion CSV nor a station accelerogram CSV"},
      {"empty.csv", ": neither"},
      {"no_such_file.csv", "cannot open"},
  };
  for (const auto& c : cases) {
    TempDir out("trv_report_bad");
    const fs::path record = data / c.file;
    const std::string before = readFile(record);
    const ReportOutcome outcome = makeEventReport(record, {.outDir = out.path(), .png = true});
    EXPECT_FALSE(outcome.ok) << c.file;
    EXPECT_NE(outcome.error.find(record.string()), std::string::npos) << outcome.error;
    EXPECT_NE(outcome.error.find(c.expected), std::string::npos) << outcome.error;
    EXPECT_TRUE(fs::is_empty(out.path())) << c.file << ": nothing is written";
    EXPECT_EQ(readFile(record), before);
  }
}

TEST(EventReport, AFolderThatCannotBeWrittenCostsTheWholeReport) {
  TempDir dir("trv_report_unwritable");
  const fs::path record = writeStationRecording(dir.path(), kFirstRow, 1200, 50.0, 3.0);
  const ReportOutcome out = makeEventReport(record, {.outDir = dir.path() / "missing", .png = true});
  EXPECT_FALSE(out.ok);
  EXPECT_NE(out.error.find("no report: cannot create"), std::string::npos) << out.error;
  EXPECT_TRUE(out.written.empty());

  // events.csv is a folder here: the plot and text must not stay behind alone.
  fs::create_directories(dir.path() / "events.csv.tmp");
  const ReportOutcome blocked = makeEventReport(record, {});
  EXPECT_FALSE(blocked.ok);
  EXPECT_FALSE(fs::exists(dir.path() / "20240305-120005.png"));
  EXPECT_FALSE(fs::exists(dir.path() / "20240305-120005.txt"));
  EXPECT_FALSE(fs::exists(dir.path() / "20240305-120005.png.tmp"));
}

TEST(EventReport, JmaRecordsGetTheLiveMethodsIntensityBesideTheOfficialOne) {
  TempDir dir("trv_report_jma");
  const ReportOutcome out =
      makeEventReport(fs::path(STATION_DATA_DIR) / "jma" / "AA06EA01.csv", {.outDir = dir.path(), .png = false});
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_FALSE(out.summary->realtimeFromFile);
  EXPECT_FALSE(out.summary->triggerSample);
  ASSERT_TRUE(out.summary->start);
  EXPECT_EQ(*out.summary->start, (LocalTime{2000, 10, 6, 13, 30, 10, 0}));
  // The time-domain estimate lies within a few tenths of the official value.
  EXPECT_NEAR(out.summary->realtimeMax, out.summary->jma.intensity, 0.3);
  EXPECT_NE(readFile(dir.path() / "AA06EA01.txt").find("計測震度: 5.1\n"), std::string::npos);
}

}  // namespace
}  // namespace trv::reports
