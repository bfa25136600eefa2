// The helicorder card in Debian's chromium (page_helicorder.mjs,
// puppeteer-core) against a web server in this process over a small SDS
// archive of today: the day's picture, a line opened as three components
// with its recording's report linked, the zoom, at a phone's and a
// desktop's width. The screenshots stay in the build folder
// (tests/web_page_screens).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "feed/sds_fixture.h"
#include "network/web/archive_views.h"
#include "network/web/web_server.h"
#include "tools/replay/replay_process.h"

namespace trv::net::web {
namespace {

namespace fs = std::filesystem;

TEST(WebPageHelicorder, DayLineAndZoomInChromiumAtBothWidths) {
  const fs::path scripts = STATION_TEST_SOURCE_DIR;
  ASSERT_TRUE(fs::exists(scripts / "node_modules" / "puppeteer-core"))
      << "puppeteer-core is missing: scripts/install-deps runs npm ci in " << scripts;
  testing::TempDir dir("trv_web_helicorder");
  const fs::path root = dir.path() / "Archive", data = dir.path() / "data";
  const fs::path out = fs::path(STATION_BINARY_DIR) / "tests" / "web_page_screens";
  fs::create_directories(data / "Accelerogram");
  fs::create_directories(out);
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::int64_t today = now / 86'400'000'000 * 86'400'000'000;
  // Two hours of noise; a minute of shaking at 01:10 UTC.
  const std::int64_t shaking = 70 * 60 * 100;
  for (const char* c : {"HNE", "HNN", "HNZ"}) {
    test::writeSdsSamples(root, c, today, 2 * 3600 * 100, [&](std::int64_t i) {
      const double t = static_cast<double>(i);
      const double quiet = 300 * std::sin(t * 0.7) + 200 * std::sin(t * 0.013);
      const bool strong = i >= shaking && i < shaking + 6000;
      return static_cast<std::int32_t>(quiet + (strong ? 200'000 * std::sin(static_cast<double>(i) * 0.4) *
                                                             std::exp(-(i - shaking) / 2000.0)
                                                       : 0));
    });
  }
  const std::time_t at = static_cast<std::time_t>(today / 1'000'000 + 70 * 60);
  std::tm local{};
  ::localtime_r(&at, &local);
  char name[32];
  std::strftime(name, sizeof name, "%Y%m%d-%H%M%S", &local);
  std::ofstream(data / "Accelerogram" / (std::string(name) + ".csv")) << "time,x,y,z\n";
  std::ofstream(data / "Accelerogram" / (std::string(name) + ".png")) << "png";
  // Its last row two minutes later.
  const timespec ended[2] = {{at + 120, 0}, {at + 120, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (data / "Accelerogram" / (std::string(name) + ".csv")).c_str(), ended, 0), 0);

  ArchiveViews views({.archiveRoot = root,
                      .station = {"XX", "TRV01", "00", ""},
                      .dataDir = data,
                      .helicorder = {},
                      .retentionDays = 30,
                      .writeDailyFiles = false,
                      .say = {},
                      .nowMicros = {}});
  IoLoop loop;
  loop.start();
  StationStateBoard board;
  LiveSampleRing ring;
  WebSettings settings;
  settings.enabled = true;
  settings.port = 0;
  WebServer server(loop, settings,
                   WebSources{.board = &board,
                              .ring = &ring,
                              .recordingsFolder = data / "Accelerogram",
                              .languageNumber = {},
                              .archive = &views,
                              .say = {}});
  std::string error;
  ASSERT_TRUE(server.start(error)) << error;
  const auto result = testing::runCommand("cd " + scripts.string() + " && timeout 150 node page_helicorder.mjs " +
                                              server.pageAddress() + " " + out.string(),
                                          true);
  server.stop();
  loop.stop();
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_NE(result.out.find("\"failures\":[]"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace trv::net::web
