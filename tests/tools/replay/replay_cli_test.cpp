// trevalo-replay and trevalo-pack as real processes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/replay/replay_output.h"

namespace trv {
namespace {

namespace fs = std::filesystem;

struct ProcessResult {
  int status = -1;
  std::string out;
};

ProcessResult run(const std::string& command) {
  ProcessResult r;
  std::FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return r;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string bin(const char* name) { return std::string(STATION_RUNTIME_DIR) + "/" + name; }
std::string jma(const char* file) { return std::string(STATION_DATA_DIR) + "/jma/" + file; }

class ReplayCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("trv_replay_cli_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> all;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) all.push_back(l);
  return all;
}

TEST_F(ReplayCli, PackedRecordGivesHeaderAndOneLinePerFrame) {
  const std::string stream = path("aa.bin");
  ASSERT_EQ(run(bin("trevalo-pack") + " " + jma("AA06EA01.csv") + " " + stream).status, 0);
  EXPECT_EQ(fs::file_size(stream), 30000u * 42u);

  const ProcessResult fromFile = run(bin("trevalo-replay") + " " + stream);
  ASSERT_EQ(fromFile.status, 0);
  const auto rows = lines(fromFile.out);
  ASSERT_EQ(rows.size(), 30001u);
  EXPECT_EQ(rows[0], kReplayCsvHeader);
  EXPECT_EQ(rows[1].substr(0, 2), "0,");
  EXPECT_EQ(rows[30000].substr(0, 6), "29999,");
  for (const auto& row : {rows[1], rows[15000], rows[30000]}) {
    EXPECT_EQ(std::count(row.begin(), row.end(), ','), 13) << row;
  }

  // Standard input gives the same output; so does packing to standard output.
  EXPECT_EQ(run(bin("trevalo-replay") + " - < " + stream).out, fromFile.out);
  EXPECT_EQ(run(bin("trevalo-pack") + " " + jma("AA06EA01.csv") + " - | " + bin("trevalo-replay") + " -").out,
            fromFile.out);
}

TEST_F(ReplayCli, OptionsChooseWindowScaleAndBoardValues) {
  // Two frames with board siGal 0.5 and velocity 2 and no motion.
  const std::string stream = path("two.bin");
  {
    std::ofstream f(stream, std::ios::binary);
    for (int i = 0; i < 2; ++i) {
      const FrameBytes fr = encodeFrame({0.5f, 2.0f, 0, 0, 0, 20.5f, 45, 1013.25f, 1020.1f});
      f.write(reinterpret_cast<const char*>(fr.data()), fr.size());
    }
  }
  const auto last = [&](const std::string& options) {
    const auto rows = lines(run(bin("trevalo-replay") + " " + options + " " + stream).out);
    return rows.size() == 3 ? rows[2] : std::string("missing rows");
  };
  // frame,siGal,velocity,x,y,z,compositeGal,vectorSum,accel03,velocityInUse,mmiSample,mmiIntensity,jma,display
  EXPECT_EQ(last(""), "1,0.5,2,0,0,0,0,0,0,0,-9.9000000000000004,0,-3,-3");
  EXPECT_EQ(last("--board-gal --board-velocity --scale mmi"),
            "1,0.5,2,0,0,0,0.5,0,0,2,-9.9000000000000004,0,-3,0");
  EXPECT_EQ(last("--window=60 --scale=jma"), "1,0.5,2,0,0,0,0,0,0,0,-9.9000000000000004,0,-3,-3");
}

TEST_F(ReplayCli, BadCommandLinesAndUnreadableInputsExitWith2) {
  const std::string ok = path("ok.bin");
  std::ofstream(ok, std::ios::binary) << "";
  const std::string cases[] = {
      "",                             // no input
      "--window 30 " + ok,            // invalid value
      "--window",                     // missing value
      "--scale richter " + ok,        //
      "--frobnicate " + ok,           // unknown option
      "--board-gal=1 " + ok,          // flag with a value
      ok + " " + ok,                  // two inputs
      path("missing.bin"),            // cannot be opened
      dir_.string(),                  // a directory
  };
  for (const auto& args : cases) {
    const ProcessResult r = run(bin("trevalo-replay") + " " + args);
    EXPECT_EQ(r.status, 2) << "arguments: " << args;
    EXPECT_EQ(r.out, "") << "arguments: " << args;
  }
  const ProcessResult help = run(bin("trevalo-replay") + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--board-velocity"), std::string::npos);

  const ProcessResult empty = run(bin("trevalo-replay") + " " + ok);
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, std::string(kReplayCsvHeader) + "\n");

  EXPECT_EQ(run(bin("trevalo-pack") + " " + path("missing.csv") + " " + path("out.bin")).status, 2);
  EXPECT_EQ(run(bin("trevalo-pack") + " " + jma("AA06EA01.csv")).status, 2);
  EXPECT_EQ(run(bin("trevalo-pack") + " " + jma("AA06EA01.csv") + " " + path("no/such/dir/out.bin")).status, 2);
}

}  // namespace
}  // namespace trv
