// The recordings the page offers are found by listing the folder: links,
// FIFOs, folders, odd names and events.csv never count, and a requested name
// is only ever compared with the listing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "network/web/recordings.h"
#include "tools/replay/replay_process.h"

namespace trv::net::web {
namespace {

namespace fs = std::filesystem;

struct RecordingFolder : ::testing::Test {
  void SetUp() override {
    fs::create_directories(folder);
    write(folder / "20261216-120000.csv", "csv new");
    write(folder / "20261216-120000.txt", "summary");
    write(folder / "20261216-120000.png", "png");
    write(folder / "20261215-080000.csv", "csv old");
    write(folder / "events.csv", "table");
    write(folder / "a b.csv", "odd name");
    write(dir.path() / "secret.csv", "outside");
    fs::create_symlink(dir.path() / "secret.csv", folder / "20261217-000000.csv");
    fs::create_symlink(dir.path() / "secret.csv", folder / "20261215-080000.png");
    ASSERT_EQ(::mkfifo((folder / "20261218-000000.csv").c_str(), 0600), 0);
    fs::create_directories(folder / "20261219-000000.csv");
  }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

  testing::TempDir dir{"trv_web_recordings"};
  fs::path folder = dir.path() / "Accelerogram";
};

TEST_F(RecordingFolder, ListsRegularRecordingsNewestFirstWithTheirReports) {
  const auto list = listRecordings(folder);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "20261216-120000");
  EXPECT_TRUE(list[0].hasSummary);
  EXPECT_TRUE(list[0].hasPlot);
  EXPECT_EQ(list[0].csvBytes, 7u);
  EXPECT_EQ(list[1].name, "20261215-080000");
  EXPECT_FALSE(list[1].hasSummary);
  EXPECT_FALSE(list[1].hasPlot) << "a linked plot is not the recording's";
  EXPECT_TRUE(listRecordings(dir.path() / "missing").empty());
}

TEST_F(RecordingFolder, DownloadsOnlyWhatTheListingHolds) {
  struct Case {
    std::string request;
    bool found;
  };
  const Case cases[] = {
      {"20261216-120000.csv", true},  {"20261216-120000.txt", true},   {"20261216-120000.png", true},
      {"20261215-080000.csv", true},  {"20261215-080000.png", false},  {"20261217-000000.csv", false},
      {"20261218-000000.csv", false}, {"20261219-000000.csv", false},  {"events.csv", false},
      {"../secret.csv", false},       {"%2e%2e/secret.csv", false},    {"/etc/passwd", false},
      {"20261216-120000", false},     {"20261216-120000.csv/", false}, {"a b.csv", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto path = findDownload(folder, c.request);
    EXPECT_EQ(path.has_value(), c.found) << "'" << c.request << "'";
    if (path) {
      EXPECT_EQ(path->parent_path(), folder) << c.request;
    }
  }
  EXPECT_FALSE(findRecording(folder, "..").has_value());
  EXPECT_TRUE(findRecording(folder, "20261215-080000").has_value());
}

TEST_F(RecordingFolder, ReadsRegularFilesOnlyAndWithinTheirLimit) {
  EXPECT_EQ(readRegularFile(folder / "20261216-120000.txt", 100), "summary");
  EXPECT_FALSE(readRegularFile(folder / "20261217-000000.csv", 100)) << "a link is not followed";
  EXPECT_FALSE(readRegularFile(folder / "20261218-000000.csv", 100)) << "a FIFO is not waited on";
  EXPECT_FALSE(readRegularFile(folder / "20261219-000000.csv", 100)) << "a folder";
  EXPECT_FALSE(readRegularFile(folder / "20261216-120000.txt", 3)) << "larger than allowed";
}

// A report leaves NAME.txt, NAME.png and NAME-spectra.csv beside its record:
// the spectra table is one of the record's files, never a recording of its
// own. Besides the station's own names, a record counts when its header
// says it is a JMA strong-motion CSV, whatever its name.
TEST_F(RecordingFolder, ListsRecordsOnlyWithTheirSpectraUnderThem) {
  write(folder / "20261216-120000-spectra.csv", "period_s,psa_x_gal,psa_y_gal,psa_z_gal\n");
  write(folder / "kobe_nis.csv", "SITE CODE= EA0,34.6,135.0,16,7.3,35097.2\nmore header\n");
  write(folder / "kobe_nis.txt", "summary");
  write(folder / "kobe_nis-spectra.csv", "period_s,psa_x_gal,psa_y_gal,psa_z_gal\n");
  write(folder / "notes.csv", "a,b,c\n");
  write(folder / "20261216-1200.csv", "not a station name");
  const auto list = listRecordings(folder);
  std::vector<std::string> names;
  for (const auto& e : list) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"20261216-120000", "20261215-080000", "kobe_nis"}));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(list[0].hasSpectra);
  EXPECT_FALSE(list[1].hasSpectra);
  EXPECT_TRUE(list[2].hasSpectra);
  EXPECT_TRUE(list[2].hasSummary);
  EXPECT_EQ(findDownload(folder, "20261216-120000-spectra.csv"), folder / "20261216-120000-spectra.csv");
  EXPECT_EQ(findDownload(folder, "kobe_nis-spectra.csv"), folder / "kobe_nis-spectra.csv");
  EXPECT_FALSE(findDownload(folder, "20261215-080000-spectra.csv"));
  EXPECT_FALSE(findDownload(folder, "notes.csv"));
  EXPECT_FALSE(findRecording(folder, "20261216-120000-spectra"));
}

}  // namespace
}  // namespace trv::net::web
