// The page end to end: trevalo-station on the board simulator's
// pseudo-terminal playing a strong record, with private settings, lock and
// data folders and block name, and Debian's chromium driven by
// page_check.mjs (puppeteer-core): values change, the traces are drawn, the
// recording appears with its plot, the languages, desktop and phone widths.
// The screenshots are kept in the build folder (tests/web_page_screens).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/background_process.h"
#include "tools/replay/replay_process.h"

namespace trv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::bin;
using testing::readFile;
using testing::runCommand;

TEST(WebPage, ShowsTheLiveStationAndItsRecordingInChromium) {
  const fs::path scripts = STATION_TEST_SOURCE_DIR;
  ASSERT_TRUE(fs::exists(scripts / "node_modules" / "puppeteer-core"))
      << "puppeteer-core is missing: scripts/install-deps runs npm ci in " << scripts;
  testing::TempDir dir("trv_web_page");
  const fs::path config = dir.path() / "config" / "Halvenor";
  fs::create_directories(config / "ports");
  fs::create_directories(dir.path() / "runtime");
  fs::create_directories(dir.path() / "out");
  // The station's language is Korean: a page opened without a choice follows it.
  std::ofstream(config / "Trevalo.ini") << "[WaveRec]\nwaveRecStopSec=10\n[Language]\nLangNo=4\n[Web]\nport=0\n"
                                      "[Mqtt]\nEnabled=false\n[Network]\nArchive=1\nSeedLink=0\n";  // the page and its archive
  const std::string env =
      "env XDG_CONFIG_HOME=" + (dir / "config") + " XDG_RUNTIME_DIR=" + (dir / "runtime") + " ";
  const std::string record = std::string(STATION_SOURCE_DIR) + "/tests/tools/replay/data/AA06EA01_1100_2100.csv";

  // 10 s of quiet, the record, 10 s of quiet; then the line goes.
  std::FILE* sim = ::popen(
      (env + bin("trevalo-boardsim") + " --port 74 --wait-reader --record " + record + " 2>/dev/null").c_str(), "r");
  ASSERT_NE(sim, nullptr);
  char device[256] = {};
  ASSERT_NE(std::fgets(device, sizeof device, sim), nullptr);
  testing::BackgroundProcess station(env + bin("trevalo-station") + " --port COM74 --data-dir " + (dir / "data") +
                                         " --block-name /trv_web_page_" + std::to_string(::getpid()),
                                     dir.path() / "station.out");
  const std::string url = station.await("web page at (http://127\\.0\\.0\\.1:[0-9]+/)");
  ASSERT_FALSE(url.empty()) << station.output();

  const auto check = runCommand("cd " + scripts.string() + " && EXPECT_LANGUAGE=ko timeout 180 node page_check.mjs " +
                                    url + " " + (dir / "out"),
                                true);
  // Today's helicorder from the archive the station has written meanwhile.
  const auto heli = runCommand("curl -s -o " + (dir.path() / "out" / "helicorder.png").string() + " -w '%{http_code} %{content_type}' " +
                               url + "api/helicorder");
  EXPECT_EQ(heli.out, "200 image/png") << station.output();
  ::pclose(sim);
  const fs::path kept = fs::path(STATION_BINARY_DIR) / "tests" / "web_page_screens";
  fs::create_directories(kept);
  for (const char* shot : {"desktop.png", "phone.png", "findings.json", "helicorder.png"}) {
    std::error_code ec;
    fs::copy_file(dir.path() / "out" / shot, kept / shot, fs::copy_options::overwrite_existing, ec);
  }
  EXPECT_EQ(check.status, 0) << check.out << "\n--- station:\n" << station.output();
  EXPECT_NE(check.out.find("\"failures\":[]"), std::string::npos) << check.out;
}

}  // namespace
}  // namespace trv
