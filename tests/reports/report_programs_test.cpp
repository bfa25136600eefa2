// The programs as real processes: trevalo-report on the bundled JMA records
// and on bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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
  const auto yonago = run.out.find("計測震度: 5.1\n  JMA intensity class / 震度階級: 5+\n");
  const auto uki = run.out.find("計測震度: 5.7\n  JMA intensity class / 震度階級: 6-\n");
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
  EXPECT_NE(run.out.find("計測震度: 5.1"), std::string::npos);
  EXPECT_FALSE(fs::exists(out.path() / "missing_column.txt"));

  EXPECT_EQ(runCommand(bin("trevalo-report")).status, 2);
  EXPECT_EQ(runCommand(bin("trevalo-report") + " --bogus x.csv").status, 2);
  EXPECT_EQ(runCommand(bin("trevalo-report") + " --out").status, 2);
}

}  // namespace
}  // namespace trv
