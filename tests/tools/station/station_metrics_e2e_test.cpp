// trevalo-station's /metrics end to end: the service on the board
// simulator's pseudo-terminal with private settings, lock, data folders and
// block name, a SeedLink client streaming live, and two scrapes a second
// and a half apart, each checked by Prometheus' own promtool: the frames
// received rise, the parts' families are there, and the feed's latency is
// observed in seconds. The example dashboard asks only for what the
// station serves, and the example scrape configuration is one Prometheus
// takes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "network/seedlink/seedlink_test_client.h"
#include "support/background_process.h"
#include "support/promtool.h"
#include "tools/replay/replay_process.h"

namespace trv {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

constexpr const char* kToken = "metrics-Token_7";

struct Scrape {
  int status = 0;
  std::string contentType;
  std::string text;
};

Scrape scrape(std::uint16_t port, const std::string& token) {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.expires_after(5s);
  stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> req{http::verb::get, "/metrics", 11};
  req.set(http::field::host, "127.0.0.1");
  if (!token.empty()) req.set(http::field::authorization, "Bearer " + token);
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  beast::error_code ec;
  http::read(stream, buffer, res, ec);
  if (ec) return {};
  return {static_cast<int>(res.result_int()), std::string(res[http::field::content_type]), res.body()};
}

// The value of the sample line that begins with `series` (a name, with its
// labels if it has any); NaN when there is none.
double valueOf(const std::string& text, const std::string& series) {
  for (const std::string& line : testing::splitLines(text)) {
    if (line.rfind(series + " ", 0) == 0) return std::stod(line.substr(series.size() + 1));
  }
  return std::numeric_limits<double>::quiet_NaN();
}

// The metric names of the example dashboard's queries (a histogram's
// _bucket series by its family's name).
std::set<std::string> dashboardMetrics() {
  const fs::path file = fs::path(STATION_SOURCE_DIR) / "packaging" / "prometheus" / "trevalo-dashboard.json";
  const auto dashboard = nlohmann::json::parse(testing::readFile(file));
  static const std::regex name("\\b(trevalo|process)_[a-z_]+");
  std::set<std::string> names;
  for (const auto& panel : dashboard.at("panels")) {
    for (const auto& target : panel.at("targets")) {
      const std::string expr = target.at("expr");
      for (std::sregex_iterator it(expr.begin(), expr.end(), name), end; it != end; ++it) {
        std::string n = it->str();
        if (n.ends_with("_bucket")) n.resize(n.size() - 7);
        names.insert(n);
      }
    }
  }
  return names;
}

TEST(StationMetricsEndToEnd, ScrapesPassPromtoolAndFollowTheStation) {
  if (!testing::havePromtool()) GTEST_SKIP() << "promtool (Debian package prometheus) is not installed";
  testing::TempDir dir("trv_metrics_e2e");
  const fs::path config = dir.path() / "config" / "Halvenor";
  fs::create_directories(config);
  fs::create_directories(dir.path() / "runtime");
  const fs::path ini = config / "Trevalo.ini";
  std::ofstream(ini) << "[Mqtt]\nEnabled=false\n[Web]\nport=0\ntoken=" << kToken
                     << "\n[Network]\nSeedLinkPort=0\nStation=MET\n";
  ::chmod(ini.c_str(), 0600);  // it holds the token
  const std::string env =
      "env TZ=UTC XDG_CONFIG_HOME=" + (dir / "config") + " XDG_RUNTIME_DIR=" + (dir / "runtime") + " ";
  testing::BackgroundProcess board(env + testing::bin("trevalo-boardsim") + " --port 76", dir.path() / "board.out");
  ASSERT_FALSE(board.await("/dev/pts").empty()) << board.output();
  testing::BackgroundProcess station(env + testing::bin("trevalo-station") + " --port COM76 --data-dir " + (dir / "data") +
                         " --block-name /trv_metrics_e2e_" + std::to_string(::getpid()),
                     dir.path() / "station.out");
  const std::string web = station.await("web page at http://127\\.0\\.0\\.1:([0-9]+)/");
  const std::string seedLinkPort = station.await("SeedLink feed on 127\\.0\\.0\\.1:([0-9]+)");
  ASSERT_FALSE(web.empty() || seedLinkPort.empty()) << station.output();
  ASSERT_FALSE(station.await("COM76: receiving").empty()) << station.output();
  const auto port = static_cast<std::uint16_t>(std::stoi(web));

  // Live SeedLink: a uni-station DATA streams from the next record on (the
  // feed holds its first 10 s of frames until the board's rate is known).
  test::SeedLinkTestClient client;
  ASSERT_TRUE(client.connect(static_cast<std::uint16_t>(std::stoi(seedLinkPort))));
  client.send("DATA");
  ASSERT_TRUE(client.readPacket(20s).has_value()) << station.output();

  EXPECT_EQ(scrape(port, "").status, 401) << "the token of /api/* holds for /metrics";
  const Scrape first = scrape(port, kToken);
  ASSERT_EQ(first.status, 200) << station.output();
  EXPECT_EQ(first.contentType, "text/plain; version=0.0.4; charset=utf-8");
  // Past the text's one second in the cache.
  std::this_thread::sleep_for(1500ms);
  const Scrape second = scrape(port, kToken);
  ASSERT_EQ(second.status, 200);

  for (const Scrape* s : {&first, &second}) {
    const auto check = testing::promtoolCheck(s->text, dir);
    EXPECT_EQ(check.status, 0) << check.out << "\n--- text:\n" << s->text;
  }
  const double before = valueOf(first.text, "trevalo_frames_received_total");
  const double after = valueOf(second.text, "trevalo_frames_received_total");
  EXPECT_GT(before, 0.0) << first.text;
  EXPECT_GT(after, before + 50) << "frames arrive at 100 a second\n" << second.text;

  const std::string& t = second.text;
  EXPECT_EQ(valueOf(t, "trevalo_receiving"), 1.0) << t;
  EXPECT_GE(valueOf(t, "trevalo_receive_frames_per_second"), 0.0) << t;
  EXPECT_GE(valueOf(t, "trevalo_intensity{scale=\"JMA\"}"), -3.0) << t;
  EXPECT_GE(valueOf(t, "trevalo_pga_meters_per_second_squared"), 0.0) << t;
  EXPECT_EQ(valueOf(t, "trevalo_seedlink_clients"), 1.0) << t;
  EXPECT_GT(valueOf(t, "trevalo_seedlink_sent_bytes_total"), 512.0) << t;
  EXPECT_GE(valueOf(t, "trevalo_web_connections"), 1.0) << "this scrape's own connection\n" << t;
  EXPECT_GT(valueOf(t, "trevalo_archive_records_written_total"), -1.0) << t;
  EXPECT_EQ(valueOf(t, "trevalo_lost_writes_total{kind=\"archive_records\"}"), 0.0) << t;
  EXPECT_GT(valueOf(t, "process_resident_memory_bytes"), 1e6) << t;
  EXPECT_GT(valueOf(t, "process_cpu_seconds_total"), 0.0) << t;
  EXPECT_FALSE(std::isnan(valueOf(t, "trevalo_clock_locked"))) << t;
  // The simulator's board keeps the nominal rate.
  EXPECT_NEAR(valueOf(t, "trevalo_board_rate_hertz"), 100.0, 0.05) << t;
  // The record the client got was observed, in seconds: live records hold
  // one second and go out right after they are packed.
  const double sent = valueOf(t, "trevalo_feed_latency_seconds_count");
  EXPECT_GE(sent, 1.0) << t;
  EXPECT_LT(valueOf(t, "trevalo_feed_latency_seconds_sum") / sent, 5.0) << t;

  // MQTT is off here; every other family of the dashboard is served.
  const std::set<std::string> wanted = dashboardMetrics();
  EXPECT_GT(wanted.size(), 20u);
  for (const std::string& n : wanted) {
    if (n.starts_with("trevalo_mqtt_") || n.starts_with("trevalo_push_")) continue;
    EXPECT_NE(t.find("# TYPE " + n + " "), std::string::npos) << n << " of the dashboard is not served";
  }
  const auto scrapeConfig = testing::runCommand(
      "promtool check config " + std::string(STATION_SOURCE_DIR) + "/packaging/prometheus/prometheus.yml 2>&1", true);
  EXPECT_EQ(scrapeConfig.status, 0) << scrapeConfig.out;
}

}  // namespace
}  // namespace trv
