// The steps of a run that every front end takes alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "assembly/station_steps.h"
#include "tools/replay/replay_process.h"

namespace trv::assembly {
namespace {

// Only the recorder's own names count, and only those without a summary
// beside them; a folder or a FIFO of that name is no recording.
TEST(RecordingsWithoutReport, FindsTheRecorderFilesWithoutTheirSummary) {
  namespace fs = std::filesystem;
  testing::TempDir dir("trv_backlog");
  const fs::path folder = dir.path() / "Accelerogram";
  fs::create_directories(folder);
  for (const char* name : {"20261216-120000.csv", "20261216-120000.txt", "20261216-120000.png",  // reported
                           "20261216-130000.csv", "20261216-130000.png",                         // no summary
                           "20261215-090000.csv",                                                // nothing
                           "events.csv", "quake.csv", "20261216-1400.csv", "2026121a-140000.csv"}) {
    std::ofstream(folder / name) << "x";
  }
  fs::create_directory(folder / "20261216-150000.csv");
  EXPECT_EQ(recordingsWithoutReport(dir.path()),
            (std::vector<fs::path>{folder / "20261215-090000.csv", folder / "20261216-130000.csv"}));
  EXPECT_TRUE(recordingsWithoutReport(dir.path() / "missing").empty());
}

}  // namespace
}  // namespace trv::assembly
