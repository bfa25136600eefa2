// trevalo-replay and trevalo-pack as real processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "replay_process.h"
#include "tools/replay/replay_output.h"

namespace trv {
namespace {

namespace fs = std::filesystem;

using testing::bin;
using testing::jma;
using testing::ProcessResult;

ProcessResult run(const std::string& command) { return testing::runCommand(command); }
std::vector<std::string> lines(const std::string& text) { return testing::splitLines(text); }

class ReplayCli : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return dir_ / name; }

  testing::TempDir dir_{"trv_replay_cli"};
};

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
  // The Mercalli window's slots not yet filled read as no motion (-9.9).
  const std::string none = "-9.9000000000000004";
  EXPECT_EQ(last(""), "1,0.5,2,0,0,0,0,0,0,0," + none + "," + none + ",-3,-3");
  EXPECT_EQ(last("--board-gal --board-velocity --scale mmi"),
            "1,0.5,2,0,0,0,0.5,0,0,2," + none + "," + none + ",-3," + none);
  EXPECT_EQ(last("--window=60 --scale=jma"), "1,0.5,2,0,0,0,0,0,0,0," + none + "," + none + ",-3,-3");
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
      dir_.path().string(),           // a directory
      "--start-si abc " + ok,         // not a number
      "--start-si 1e3 " + ok,         // only plain decimals
      "--stop-si nan " + ok,          //
      "--start-pgv 0.0.1 " + ok,      //
      "--min-seconds 2.5 " + ok,      // whole seconds only
      "--min-seconds -1 " + ok,       //
      "--clock 2026-12-16 " + ok,     // no time of day
      "--clock '2026-02-29 12:00:00.000' " + ok,  // not a leap year
      "--clock '2026-12-16 24:00:00.000' " + ok,  //
      "--clock '2026-12-16 12:00:00.5' " + ok,    // milliseconds are three digits
      "--refresh",                    // missing value
      "--data-dir '' " + ok,          //
      "--data-dir " + ok + " " + ok,  // a file where the folder goes
      "--refresh " + path("no/such/dir/r.txt") + " " + ok,
      "--block-name noslash " + ok,   //
      "--port COM0",                  // COM numbers start at 1
      "--port COM07",                 // no leading zero
      "--port 7",                     //
      "--port COM7 " + ok,            // a port and a file
      "--port COM7 --realtime",       // a port is paced by its board
      "--port COM7 --seconds 0",      //
      "--seconds 5 " + ok,            // --seconds needs a port
  };
  for (const auto& args : cases) {
    const ProcessResult r = run(bin("trevalo-replay") + " " + args);
    EXPECT_EQ(r.status, 2) << "arguments: " << args;
    EXPECT_EQ(r.out, "") << "arguments: " << args;
  }
  const ProcessResult help = run(bin("trevalo-replay") + " --help");
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--board-velocity", "--refresh", "--data-dir", "--clock", "--shared-block", "--realtime",
                             "--port", "--seconds", "--start-si", "--stop-si", "--min-seconds", "--start-pgv", "--play"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }

  const ProcessResult empty = run(bin("trevalo-replay") + " " + ok);
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, std::string(kReplayCsvHeader) + "\n");

  EXPECT_EQ(run(bin("trevalo-pack") + " " + path("missing.csv") + " " + path("out.bin")).status, 2);
  EXPECT_EQ(run(bin("trevalo-pack") + " " + jma("AA06EA01.csv")).status, 2);
  EXPECT_EQ(run(bin("trevalo-pack") + " " + jma("AA06EA01.csv") + " " + path("no/such/dir/out.bin")).status, 2);
}

}  // namespace
}  // namespace trv
