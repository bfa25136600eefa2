// A real serial line against a file: the board simulator streams a real
// record over a registered pseudo-terminal into trevalo-replay --port, and
// keeps a copy of every byte it sent. Replaying that copy from the file must
// give the same frames, refreshes, recordings and log lines.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "replay_process.h"

namespace trv {
namespace {

namespace fs = std::filesystem;
using testing::bin;
using testing::fileNames;
using testing::readFile;
using testing::runCommand;
using testing::splitLines;

TEST(ReplayPortEquivalence, PortRunMatchesTheFileRunOfTheSameBytes) {
  testing::TempDir dir("trv_replay_equivalence");
  const std::string env = "XDG_CONFIG_HOME=" + (dir / "config") + " ";
  const std::string record = std::string(REPLAY_TEST_DATA_DIR) + "/AA06EA01_1100_2100.csv";
  // 10 s of quiet, then the 10 s of shaking: 2000 frames, 20 s on the line.
  const std::string clock = " --clock '2026-12-16 12:00:50.000'";
  const std::string common = clock + " --min-seconds 10 --start-si -0.9";

  std::FILE* sim = ::popen((env + bin("trevalo-boardsim") + " --port 77 --wait-reader --record " + record +
                            " --frames 2000 --tee " + (dir / "sent.bin") + " 2>/dev/null")
                               .c_str(),
                           "r");
  ASSERT_NE(sim, nullptr);
  char device[256] = {};
  ASSERT_NE(std::fgets(device, sizeof device, sim), nullptr) << "the simulator prints its line once registered";

  const auto port = runCommand(env + bin("trevalo-replay") + " --port COM77 --seconds 22 --data-dir " +
                               (dir / "port") + " --refresh " + (dir / "port.txt") + common);
  const int simStatus = ::pclose(sim);
  ASSERT_EQ(port.status, 0);
  ASSERT_TRUE(WIFEXITED(simStatus) && WEXITSTATUS(simStatus) == 0);

  const auto file = runCommand(bin("trevalo-replay") + " " + (dir / "sent.bin") + " --data-dir " + (dir / "file") +
                               " --refresh " + (dir / "file.txt") + common);
  ASSERT_EQ(file.status, 0);

  EXPECT_EQ(splitLines(port.out).size(), 2001u) << "every frame sent was received";
  EXPECT_TRUE(port.out == file.out) << "the CSVs differ";
  EXPECT_TRUE(readFile(dir.path() / "port.txt") == readFile(dir.path() / "file.txt")) << "the refresh lines differ";
  for (const char* folder : {"Accelerogram", "Observation"}) {
    const auto names = fileNames(dir.path() / "port" / folder);
    EXPECT_FALSE(names.empty()) << folder;
    ASSERT_EQ(names, fileNames(dir.path() / "file" / folder)) << folder;
    for (const auto& name : names) {
      EXPECT_TRUE(readFile(dir.path() / "port" / folder / name) == readFile(dir.path() / "file" / folder / name))
          << folder << "/" << name << " differs";
    }
  }
}

// The README's order: the simulator is started in the background and the
// replay at once, before the simulator has registered its port (here the
// replay even starts first). The replay waits for the port to appear and
// gets every frame; the simulator, waiting for its reader, is not left
// waiting.
TEST(ReplayPortEquivalence, APortAboutToAppearIsWaitedFor) {
  testing::TempDir dir("trv_replay_port_appears");
  const std::string env = "XDG_CONFIG_HOME=" + (dir / "config") + " ";
  const std::string record = std::string(REPLAY_TEST_DATA_DIR) + "/AA06EA01_1100_2100.csv";
  const auto run = runCommand("(sleep 0.3; " + env + "exec timeout 20 " + bin("trevalo-boardsim") +
                              " --port 74 --wait-reader --frames 200 --record " + record + " >/dev/null 2>&1) & " +
                              env + bin("trevalo-replay") + " --port COM74 --seconds 6; status=$?; wait; exit $status");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(splitLines(run.out).size(), 201u) << "the header and every frame sent";
}

}  // namespace
}  // namespace trv
