// What the analysis of one record says: the intensity of the strongest
// 60-second window, the scale of the shown intensity, the MMI from the
// horizontal peaks, and a recording with a hole in its strong part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>

#include "acquisition/clock.h"
#include "acquisition/intensity_engine.h"
#include "report_test_support.h"
#include "reports/event_report.h"
#include "reports/events_table.h"

namespace trv::reports {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;

StrongMotionRecord yonago() {
  std::string error;
  auto record = readStrongMotionRecord(fs::path(STATION_DATA_DIR) / "jma" / "AA06EA01.csv", error);
  EXPECT_TRUE(record) << error;
  return record ? *record : StrongMotionRecord{};
}

// A 2 Hz shake of `amplitude` gal on X from `atSecond` for 4 s.
void addShake(std::vector<std::array<double, 3>>& samples, double atSecond, double amplitude) {
  for (std::size_t i = 0; i < 400; ++i) {
    samples[static_cast<std::size_t>(atSecond * 100) + i][0] +=
        amplitude * std::sin(2 * std::numbers::pi * 2.0 * static_cast<double>(i) / 100.0);
  }
}

// Several shakings in one recording do not add up: the record's intensity
// is its strongest 60-second window's, with that window's time.
TEST(MovingWindowIntensity, ReportsTheStrongestShakingNotTheirSum) {
  const auto one = yonago();
  StrongMotionRecord twice = one;
  twice.samplesGal.insert(twice.samplesGal.end(), one.samplesGal.begin(), one.samplesGal.end());
  const auto single = computeJmaIntensity(one.samplesGal);
  const auto both = computeJmaIntensity(twice.samplesGal);
  ASSERT_TRUE(single && both);
  EXPECT_DOUBLE_EQ(single->intensity, 5.1);
  EXPECT_DOUBLE_EQ(both->intensity, 5.1) << "a = " << both->accel03Gal;
  EXPECT_NEAR(both->accel03Gal, single->accel03Gal, single->accel03Gal * 0.002);
  EXPECT_EQ(both->windowEnd - both->windowBegin, kJmaWindowSamples);

  // Two shakes 80 s apart: the stronger one's window, and its value alone.
  std::vector<std::array<double, 3>> two(15000, {0.0, 0.0, 0.0});
  addShake(two, 10.0, 50.0);
  addShake(two, 90.0, 100.0);
  std::vector<std::array<double, 3>> strongOnly(15000, {0.0, 0.0, 0.0});
  addShake(strongOnly, 90.0, 100.0);
  const auto analysis = analyseJmaIntensity(two);
  const auto alone = computeJmaIntensity(strongOnly);
  ASSERT_TRUE(analysis && alone);
  EXPECT_NEAR(analysis->largest.accel03Gal, alone->accel03Gal, alone->accel03Gal * 0.01);
  EXPECT_LE(analysis->largest.windowBegin, 9000u);
  EXPECT_GE(analysis->largest.windowEnd, 9400u);
  EXPECT_GT(analysis->largest.windowBegin, 1400u) << "the weaker shake lies outside the window";
  // One window a second, the last ending with the record.
  ASSERT_EQ(analysis->windows.size(), 91u);
  EXPECT_EQ(analysis->windows.back().end, 15000u);
  for (std::size_t i = 1; i + 1 < analysis->windows.size(); ++i) {
    EXPECT_EQ(analysis->windows[i].begin - analysis->windows[i - 1].begin, kJmaWindowStepSamples) << i;
  }
}

// A recording made on the Mercalli scale says so wherever its values
// appear; the MMI of the report comes from the larger horizontal peak.
TEST(EventAnalysis, NamesTheShownScaleAndTakesTheMmiFromTheHorizontalPeaks) {
  TempDir dir("trv_report_scale");
  const fs::path record = testing::writeStationRecording(dir.path(), {2024, 3, 5, 12, 0, 5, 0}, 3000, 80.0, 7.2);
  const ReportOutcome out =
      makeEventReport(record, {.outDir = {}, .png = false, .shownScale = Scale::Mmi, .utcOffsetMinutes = 60});
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.summary->realtimeScale, Scale::Mmi);
  EXPECT_NE(out.summaryText.find("Real-time intensity (Modified Mercalli scale / 改正メルカリ震度階級), highest shown "
                                 "/ リアルタイム震度(最大表示値): 7.2"),
            std::string::npos)
      << out.summaryText;
  const auto rows = parseCsv(readFile(dir.path() / "events.csv"));
  ASSERT_EQ(rows.size(), 2u);
  const auto column = [&](const char* name) {
    return rows[1][static_cast<std::size_t>(std::find(rows[0].begin(), rows[0].end(), name) - rows[0].begin())];
  };
  EXPECT_EQ(column("realtime_scale"), "mmi");
  EXPECT_EQ(column("realtime_intensity_max"), "7.2");
  EXPECT_EQ(column("start"), "2024-03-05T12:00:05.000+01:00");
  EXPECT_EQ(column("trigger_time"), "2024-03-05T12:00:15.000+01:00");

  // Z shakes hard, X a little: the MMI follows X, not the vector sum.
  StrongMotionRecord vertical;
  vertical.samplesGal.assign(3000, {0.0, 0.0, 0.0});
  for (std::size_t i = 1000; i < 1400; ++i) {
    const double s = std::sin(2 * std::numbers::pi * 2.0 * static_cast<double>(i) / 100.0);
    vertical.samplesGal[i] = {10.0 * s, 0.0, 300.0 * s};
  }
  std::string error;
  const auto a = analyseRecord(vertical, "vertical", error);
  ASSERT_TRUE(a) << error;
  EXPECT_DOUBLE_EQ(a->summary.mmiPeakGal, a->summary.peakAxisGal[0]);
  EXPECT_DOUBLE_EQ(a->summary.mmiPeakVelocityCmS, a->summary.peakVelocityAxisCmS[0]);
  EXPECT_DOUBLE_EQ(a->summary.mmi, truncateToTenth(mmiFromMotion(a->summary.peakAxisGal[0],
                                                                  a->summary.peakVelocityAxisCmS[0])));
  EXPECT_LT(a->summary.mmi, truncateToTenth(mmiFromMotion(a->summary.peakVectorGal, a->summary.peakVelocityCmS)));
}

// The JMA record's event and site are in the summary; its times are JST.
TEST(EventAnalysis, GivesAJmaRecordsSiteEventAndJstTimes) {
  std::string error;
  const auto a = analyseRecord(yonago(), "AA06EA01", error);
  ASSERT_TRUE(a) << error;
  EXPECT_EQ(a->summary.utcOffsetMinutes, 540);
  EXPECT_NEAR(a->summary.jma.computed, 2 * std::log10(a->summary.jma.accel03Gal) + 0.94, 1e-12);
  const std::string text = formatSummaryText(*a);
  for (const char* expected : {"Site / 観測点: EA0 米子市博労町（旧）\n", "Event / 地震: 2000-10-06T13:30:18+09:00 M7.3",
                               "Start / 開始時刻: 2000-10-06T13:30:10.000+09:00\n", "計算): 5.1 (5.1"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
}

// The Yonago record as a station recording whose rows `holeFrom` to
// `holeFrom + holeRows` are missing: the rows after the hole keep their
// true times, as a recorder stamps them after a pause of the board.
fs::path writeRecordingWithHole(const fs::path& dir, const StrongMotionRecord& source, std::size_t holeFrom,
                                std::size_t holeRows) {
  const LocalTime first{2000, 10, 6, 13, 30, 10, 0};
  std::string bytes =
      "\xEF\xBB\xBF"
      "日付,時間,ms, 震度, 合成GAL(フィルタ有), X軸(E-W), Y軸(N-S), Z軸(U-D), 合成速度\r\n\r\n";
  for (std::size_t i = 0; i < source.samplesGal.size(); ++i) {
    if (i >= holeFrom && i < holeFrom + holeRows) continue;
    const auto& s = source.samplesGal[i];
    appendWaveRow(bytes, addMilliseconds(first, 10LL * static_cast<long long>(i)), {1.0, 0.0, s[0], s[1], s[2], 0.0});
  }
  const fs::path path = dir / "20001006-133010.csv";
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// A 300 ms hole in the strong part: named in the summary and events.csv, and
// the intensity computed with every other sample at its own time (the hole
// as no motion), so nothing after it shifts.
TEST(RecordGaps, AreNamedAndLeaveEverySampleAtItsTime) {
  TempDir dir("trv_report_gap");
  StrongMotionRecord source = yonago();
  source.samplesGal.resize(6000);  // the first minute holds the strong motion
  const auto full = analyseJmaIntensity(source.samplesGal);
  ASSERT_TRUE(full);
  // The hole just before the strongest filtered sample.
  const std::size_t strongest = static_cast<std::size_t>(
      std::max_element(full->filteredVectorGal.begin(), full->filteredVectorGal.end()) - full->filteredVectorGal.begin());
  const std::size_t holeFrom = strongest - 40;
  const fs::path record = writeRecordingWithHole(dir.path(), source, holeFrom, 30);

  // What the hole must give: the same samples at the same times, the hole
  // holding the mean of the others (0 once the means are removed).
  std::string error;
  const auto read = readStrongMotionRecord(record, error);
  ASSERT_TRUE(read) << error;
  std::array<double, 3> mean{};
  for (const auto& s : read->samplesGal) {
    for (std::size_t a = 0; a < 3; ++a) mean[a] += s[a] / static_cast<double>(read->samplesGal.size());
  }
  auto expectedSamples = source.samplesGal;
  for (std::size_t i = holeFrom; i < holeFrom + 30; ++i) expectedSamples[i] = mean;
  const auto expected = computeJmaIntensity(expectedSamples);
  const auto evenlySpaced = computeJmaIntensity(read->samplesGal);  // what a reader blind to the hole gets
  ASSERT_TRUE(expected && evenlySpaced);

  const ReportOutcome out = makeEventReport(record, {.outDir = {}, .png = true, .utcOffsetMinutes = 540});
  ASSERT_TRUE(out.ok) << out.error;
  const EventSummary& s = *out.summary;
  EXPECT_NEAR(s.jma.accel03Gal, expected->accel03Gal, 1e-6 * expected->accel03Gal);
  EXPECT_GT(std::abs(evenlySpaced->accel03Gal - expected->accel03Gal), 1e-3)
      << "the fixture's hole must matter to the intensity";
  EXPECT_DOUBLE_EQ(s.lengthSeconds, 60.0);
  ASSERT_EQ(s.gaps.size(), 1u);
  EXPECT_EQ(s.gaps[0].firstMissingSample, holeFrom);
  EXPECT_EQ(s.gaps[0].missingSamples, 30u);
  const std::string gapTime = formatIsoTime(addMilliseconds({2000, 10, 6, 13, 30, 10, 0}, 10LL * holeFrom), 540);
  EXPECT_NE(out.summaryText.find("Gaps / 欠測: 1 (0.30 s missing in total"), std::string::npos) << out.summaryText;
  EXPECT_NE(out.summaryText.find("  " + gapTime + ": 0.30 s (30 samples"), std::string::npos) << out.summaryText;
  const auto rows = parseCsv(readFile(dir.path() / "events.csv"));
  ASSERT_EQ(rows.size(), 2u);
  // The gap columns come before the detector's three at the end.
  const std::size_t gapCount = rows[0].size() - 5;
  EXPECT_EQ(rows[0][gapCount], "gap_count");
  EXPECT_EQ(rows[1][gapCount], "1");
  EXPECT_EQ(rows[1][gapCount + 1], "0.30");
  EXPECT_EQ(rows[0].back(), "catalog");
  EXPECT_EQ(rows[1].back(), "");
}

}  // namespace
}  // namespace trv::reports
