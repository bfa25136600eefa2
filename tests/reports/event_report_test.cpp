// One report from one record: what the summary, the text and events.csv
// say, the PNG, and records that must give no report at all.
#include "reports/event_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "acquisition/intensity_engine.h"
#include "acquisition/clock.h"
#include "report_test_support.h"
#include "reports/events_table.h"
#include "reports/report_plot.h"
#include "support/non_regular_files.h"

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

  const ReportOutcome out = makeEventReport(record, {.outDir = {}, .png = true, .utcOffsetMinutes = -330});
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
  const fs::path spectra = dir.path() / "20240305-120005-spectra.csv";
  EXPECT_EQ(out.written, (std::vector<fs::path>{png, txt, spectra, events}));
  const std::string text = readFile(txt);
  EXPECT_EQ(text, out.summaryText);
  for (const std::string expected :
       {"JMA instrumental intensity, computed by the JMA method from this record / "
        "計測震度(この記録から気象庁の方法で計算): ",
        "Real-time intensity (JMA scale / 気象庁震度階級), highest shown / リアルタイム震度(最大表示値): 4.6",
        "Start / 開始時刻: 2024-03-05T12:00:05.120-05:30\n", "Trigger / トリガー時刻: 2024-03-05T12:00:15.120-05:30\n",
        "Gaps / 欠測: none / なし\n", "Modified Mercalli intensity, from the larger horizontal peaks"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  EXPECT_TRUE(readFile(spectra).starts_with("period_s,psa_x_gal,psa_y_gal,psa_z_gal\n0.0500,"));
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
  EXPECT_TRUE(out.notWritten);
  EXPECT_NE(out.error.find("no report: cannot create"), std::string::npos) << out.error;
  EXPECT_TRUE(out.written.empty());
}

// events.csv that is no regular file (a FIFO would block an open() for good,
// a link may point anywhere): the report fails at once, names the file, and
// the plot and text do not stay behind alone.
TEST(EventReport, EventsCsvThatIsNoRegularFileFailsTheReportWithoutHanging) {
  for (const auto kind : test::kSpecialFiles) {
    TempDir dir("trv_report_special");
    const fs::path record = writeStationRecording(dir.path(), kFirstRow, 1200, 50.0, 3.0);
    const fs::path events = dir.path() / "events.csv";
    if (test::plantSpecialFile(events, kind) == fs::file_type::none) continue;  // a device node needs root
    ReportOutcome out;
    EXPECT_TRUE(test::finishesWithin(std::chrono::seconds(5), events, [&] { out = makeEventReport(record, {}); }))
        << describe(kind);
    EXPECT_FALSE(out.ok) << describe(kind);
    EXPECT_TRUE(out.notWritten) << describe(kind);
    EXPECT_NE(out.error.find(events.string()), std::string::npos) << describe(kind) << ": " << out.error;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected{"20240305-120005.csv", "events.csv", "events.csv.lock"};
    if (fs::exists(fs::path(events) += ".target") || fs::is_symlink(fs::path(events) += ".target")) {
      expected.push_back("events.csv.target");
    }
    EXPECT_EQ(left, expected) << describe(kind);
  }
}

// A record that carries the name of its own report would be replaced by it.
TEST(EventReport, NeverWritesOverTheRecordItself) {
  const struct {
    const char* name;
    bool intoItsFolder;  // --out naming the record's own folder
  } cases[] = {{"quake.txt", false}, {"quake.png", false}, {"events.csv", false}, {"events.csv", true},
               {"quake.txt", true},  {"events.csv.lock", false}};
  for (const auto& c : cases) {
    TempDir dir("trv_report_self");
    const fs::path made = writeStationRecording(dir.path(), kFirstRow, 1200, 50.0, 3.0);
    const fs::path record = dir.path() / c.name;
    fs::rename(made, record);
    const std::string before = readFile(record);
    const ReportOutcome out = makeEventReport(record, {.outDir = c.intoItsFolder ? dir.path() : fs::path(), .png = true});
    EXPECT_FALSE(out.ok) << c.name;
    EXPECT_NE(out.error.find("would overwrite the record itself"), std::string::npos) << out.error;
    EXPECT_NE(out.error.find(record.string()), std::string::npos) << out.error;
    EXPECT_EQ(readFile(record), before) << c.name;
  }
  // Through a link: x.csv links to the record out/x.txt, and the report goes to out/.
  TempDir dir("trv_report_self_link");
  fs::create_directories(dir.path() / "out");
  const fs::path real = dir.path() / "out" / "x.txt";
  fs::rename(writeStationRecording(dir.path(), kFirstRow, 1200, 50.0, 3.0), real);
  fs::create_symlink(real, dir.path() / "x.csv");
  const std::string before = readFile(real);
  const ReportOutcome out = makeEventReport(dir.path() / "x.csv", {.outDir = dir.path() / "out", .png = false});
  EXPECT_FALSE(out.ok);
  EXPECT_NE(out.error.find("would overwrite the record itself"), std::string::npos) << out.error;
  EXPECT_EQ(readFile(real), before);
}

// Reports made at once (a station's worker and a user's trevalo-report on
// the same folder) all keep their rows.
TEST(EventReport, ConcurrentReportsKeepEveryRow) {
  TempDir dir("trv_report_concurrent");
  constexpr int kWriters = 12;
  std::vector<fs::path> records;
  for (int i = 0; i < kWriters; ++i) {
    records.push_back(writeStationRecording(dir.path(), addMilliseconds(kFirstRow, 60000LL * i), 300, 20.0 + i, 2.0));
  }
  std::vector<ReportOutcome> outcomes(kWriters);
  {
    std::vector<std::jthread> writers;
    for (int i = 0; i < kWriters; ++i) {
      writers.emplace_back([&, i] { outcomes[i] = makeEventReport(records[i], {.outDir = {}, .png = false}); });
    }
  }
  for (const auto& o : outcomes) EXPECT_TRUE(o.ok) << o.error;
  const auto rows = parseCsv(readFile(dir.path() / "events.csv"));
  ASSERT_EQ(rows.size(), kWriters + 1u);
  std::set<std::string> keys;
  for (std::size_t r = 1; r < rows.size(); ++r) keys.insert(rows[r][0]);
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(kWriters));
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
  }
}

// Names holding a comma, a quote or a line end are quoted; a row is
// replaced only by a record of the very same name.
TEST(EventReport, EventsCsvQuotesNamesAndMatchesWholeKeys) {
  TempDir dir("trv_report_quoting");
  const std::vector<std::string> names{"a,b", "a", "say \"hi\"", "two\nlines", "a b"};
  std::vector<fs::path> records;
  for (const auto& name : names) {
    const fs::path made = writeStationRecording(dir.path(), kFirstRow, 300, 20.0, 2.0);
    records.push_back(dir.path() / (name + ".csv"));
    fs::rename(made, records.back());
  }
  const ReportOptions noPlot{.outDir = dir.path() / "out", .png = false};
  fs::create_directories(noPlot.outDir);
  for (const auto& r : records) ASSERT_TRUE(makeEventReport(r, noPlot).ok) << r;
  ASSERT_TRUE(makeEventReport(records[1], noPlot).ok);  // "a" again: "a,b" and "a b" stay
  const auto rows = parseCsv(readFile(noPlot.outDir / "events.csv"));
  ASSERT_EQ(rows.size(), names.size() + 1);
  std::vector<std::string> keys;
  for (const auto& row : rows) {
    EXPECT_EQ(row.size(), rows[0].size()) << row[0];
    keys.push_back(row[0]);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"file", "a,b", "say \"hi\"", "two\nlines", "a b", "a"}));
}

// The plot in each of the station's languages (its labels differ, so its
// bytes do); a number outside the table draws it in English.
TEST(EventReport, DrawsThePlotInEachStationLanguage) {
  std::string error;
  const auto record = readStrongMotionRecord(fs::path(STATION_DATA_DIR) / "jma" / "AA06EA01.csv", error);
  ASSERT_TRUE(record) << error;
  const auto analysis = analyseRecord(*record, "AA06EA01", error);
  ASSERT_TRUE(analysis) << error;
  std::set<std::string> plots;
  for (int language = 0; language < 5; ++language) {
    const auto png = renderReportPng(*analysis, language, error);
    ASSERT_TRUE(png) << language << ": " << error;
    EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n") << language;
    plots.insert(*png);
  }
  EXPECT_EQ(plots.size(), 5u);
  EXPECT_EQ(renderReportPng(*analysis, 99, error), renderReportPng(*analysis, 1, error));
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
  EXPECT_NE(readFile(dir.path() / "AA06EA01.txt").find("計算): 5.1 (5.1"), std::string::npos);
}

}  // namespace
}  // namespace trv::reports
