// The page in Debian's chromium (page_behaviour.mjs, puppeteer-core) against
// web servers in this process: the token asked for and then kept out of the
// address bar, the recordings a page at a time and fetched again only when
// changed, the plot opened in the browser, and the traces following a
// restarted station whose sequence numbers begin at 1 again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "network/web/web_server.h"
#include "tools/replay/replay_process.h"

namespace trv::net::web {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

LiveSample sample(std::uint64_t n) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  return {.utcMicros = micros, .accelXGal = static_cast<float>(n % 50), .accelYGal = 1.0f, .accelZGal = -1.0f,
          .intensity = 1.0f};
}

TEST(WebPageBehaviour, TokenRecordingsPlotAndARestartedStationInChromium) {
  const fs::path scripts = STATION_TEST_SOURCE_DIR;
  ASSERT_TRUE(fs::exists(scripts / "node_modules" / "puppeteer-core"))
      << "puppeteer-core is missing: scripts/install-deps runs npm ci in " << scripts;
  testing::TempDir dir("trv_web_behaviour");
  const fs::path folder = dir.path() / "Accelerogram";
  const fs::path out = dir.path() / "out";
  fs::create_directories(folder);
  fs::create_directories(out);
  for (int i = 0; i < 120; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "20261101-%06d", 100000 + i);
    std::ofstream(folder / (std::string(name) + ".csv")) << "row\n";
  }
  std::ofstream(folder / "20261101-100119.txt") << "Event report\n";
  std::ofstream(folder / "20261101-100119.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8);

  IoLoop loop;
  loop.start();
  StationStateBoard board;
  StationState state;
  state.utcMillis = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  board.publish(state);
  LiveSampleRing ring;
  for (std::uint64_t n = 1; n <= 3000; ++n) ring.push(sample(n));
  const auto sources = [&](const LiveSampleRing* r) {
    return WebSources{.board = &board, .ring = r, .recordingsFolder = folder, .languageNumber = {},
                      .detectionsJson = [] {
                        return std::string(
                            R"([{"type":"detection","start":"2016-04-14T12:26:40.120Z","duration_s":45.0,"pga_gal":480.0,)"
                            R"("dominant_hz":2.0,"verdict":"earthquake","confirmed_by":["neighbour"],"catalog":)"
                            R"({"event_id":"k","magnitude":6.5,"magnitude_type":"Mj","place":"Kumamoto","depth_km":11.0,)"
                            R"("distance_km":15.6,"phase":"S"}},)"
                            R"({"type":"detection","start":"2016-04-14T11:00:00.000Z","duration_s":3.0,"pga_gal":1.0,)"
                            R"("dominant_hz":12.0,"verdict":"local","confirmed_by":[],"catalog":null}])");
                      },
                      .say = {}};
  };
  WebSettings open;
  open.enabled = true;
  open.port = 0;
  auto station = std::make_optional<WebServer>(loop, open, sources(&ring));
  std::string error;
  ASSERT_TRUE(station->start(error)) << error;
  WebSettings locked = open;
  locked.token = "page-token-1234";
  WebServer guarded(loop, locked, sources(&ring));
  ASSERT_TRUE(guarded.start(error)) << error;
  const std::uint16_t port = station->port();
  const std::string openUrl = "http://127.0.0.1:" + std::to_string(port) + "/";
  const std::string tokenUrl = "http://127.0.0.1:" + std::to_string(guarded.port()) + "/";

  auto check = std::async(std::launch::async, [&] {
    return testing::runCommand("cd " + scripts.string() + " && timeout 120 node page_behaviour.mjs " + openUrl + " " +
                                   tokenUrl + " " + locked.token + " " + out.string(),
                               true);
  });
  // When the page asks: the station restarts on the same port with a ring
  // of its own, counting from 1 again.
  const auto until = std::chrono::steady_clock::now() + 100s;
  while (!fs::exists(out / "restart") && std::chrono::steady_clock::now() < until &&
         check.wait_for(100ms) != std::future_status::ready) {
  }
  LiveSampleRing fresh;
  if (fs::exists(out / "restart")) {
    station->stop();
    station.reset();
    for (std::uint64_t n = 1; n <= 200; ++n) fresh.push(sample(n));
    WebSettings again = open;
    again.port = port;
    station.emplace(loop, again, sources(&fresh));
    const bool restarted = station->start(error);
    EXPECT_TRUE(restarted) << error;
    std::ofstream(out / "restarted") << "";
  }
  const auto result = check.get();
  station.reset();
  guarded.stop();
  loop.stop();
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_NE(result.out.find("\"failures\":[]"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace trv::net::web
