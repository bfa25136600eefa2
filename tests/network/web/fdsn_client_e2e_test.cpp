// The FDSN services end to end: trevalo-station on the board simulator's
// pseudo-terminal, with private settings, data folder and block name, and
// seisplotjs (fdsn_client.mjs under Node) asking its station, availability
// and dataselect services. The samples it decodes are the archive's, its
// StationXML parses with the station's codes and dates.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>

#include "feed/mseed_decode.h"
#include "network/fdsn/fdsn_query.h"
#include "support/background_process.h"
#include "tools/replay/replay_process.h"

namespace trv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::bin;
using testing::readFile;
using testing::runCommand;

// trevalo-station in the background, its output in a file; ended at the end.
using Station = testing::BackgroundProcess;

TEST(FdsnClient, SeisplotjsReadsTheArchiveThroughTheServices) {
  const fs::path scripts = STATION_TEST_SOURCE_DIR;
  ASSERT_TRUE(fs::exists(scripts / "node_modules" / "seisplotjs"))
      << "seisplotjs is missing: scripts/install-deps runs npm ci in " << scripts;
  testing::TempDir dir("trv_fdsn_client");
  const fs::path config = dir.path() / "config" / "Halvenor";
  fs::create_directories(config);
  fs::create_directories(dir.path() / "runtime");
  std::ofstream(config / "Trevalo.ini") << "[Web]\nport=0\n[Mqtt]\nEnabled=false\n"
                                           "[Network]\nSeedLinkPort=0\nStation=FDSN1\nLatitude=35.25\n";
  const std::string env = "env TZ=UTC XDG_CONFIG_HOME=" + (dir / "config") + " XDG_RUNTIME_DIR=" + (dir / "runtime") + " ";
  // The simulator plays until it is ended: its process number comes first.
  std::FILE* sim = ::popen(("echo $$; exec " + env + bin("trevalo-boardsim") + " --port 76 --wait-reader 2>/dev/null").c_str(), "r");
  ASSERT_NE(sim, nullptr);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, sim), nullptr);
  const pid_t simulator = std::atoi(line);
  ASSERT_NE(std::fgets(line, sizeof line, sim), nullptr);  // its device
  Station station(env + bin("trevalo-station") + " --port COM76 --data-dir " + (dir / "data") +
                      " --block-name /trv_fdsn_client_" + std::to_string(::getpid()),
                  dir.path() / "station.out");
  const std::string url = station.await("web page at (http://127\\.0\\.0\\.1:[0-9]+)/", 20s);
  ASSERT_FALSE(url.empty()) << station.output();

  // Wait for several whole records of each channel in the day files.
  const fs::path archive = dir.path() / "data" / "Archive";
  std::map<std::string, std::vector<test::DecodedRecord>> records;
  const auto dayFiles = [&] {
    records.clear();
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(archive, ec)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("XX.FDSN1.00.HN", 0) != 0) continue;
      auto& list = records[name.substr(12, 3)];
      for (auto& r : test::decodeFile(e.path())) list.push_back(std::move(r));
    }
  };
  for (const auto until = std::chrono::steady_clock::now() + 150s; std::chrono::steady_clock::now() < until;) {
    dayFiles();
    if (records.size() == 3 && std::ranges::all_of(records, [](const auto& r) { return r.second.size() >= 2; })) break;
    std::this_thread::sleep_for(500ms);
  }
  ASSERT_EQ(records.size(), 3u) << station.output();
  // The window: from the first sample of the archive's first record to the
  // last sample of the newest record all three channels have.
  std::int64_t start = INT64_MIN, end = INT64_MAX;
  for (const auto& [code, list] : records) {
    start = std::max(start, list.front().startMicros);
    const auto& last = list[1];
    end = std::min(end, last.startMicros + static_cast<std::int64_t>(last.samples.size() - 1) * 10000);
  }
  ASSERT_LT(start, end);
  const auto check = runCommand("cd " + scripts.string() + " && timeout 120 node fdsn_client.mjs " + url +
                                    " XX FDSN1 " + net::fdsn::formatFdsnTime(start) + " " +
                                    net::fdsn::formatFdsnTime(end) + " " + (archive / "XX.FDSN1.xml").string(),
                                true);
  if (simulator > 0) ::kill(simulator, SIGTERM);
  ::pclose(sim);
  // What the client said, kept in the build folder for a look afterwards.
  std::ofstream(fs::path(STATION_BINARY_DIR) / "tests" / "fdsn_client.out") << check.out;
  ASSERT_EQ(check.status, 0) << check.out;
  const auto json = nlohmann::json::parse(check.out.substr(check.out.rfind("{\"findings\"")));
  ASSERT_TRUE(json.at("findings").empty()) << json.at("findings").dump();

  // StationXML: the station's codes, place and its settled start date.
  const std::string ini = readFile(config / "Trevalo.ini");
  std::smatch date;
  ASSERT_TRUE(std::regex_search(ini, date, std::regex("StartDate=([0-9-]{10})"))) << ini;
  const auto& net = json.at("station").at(0);
  EXPECT_EQ(net.at("network"), "XX");
  EXPECT_EQ(net.at("start").get<std::string>().substr(0, 10), date[1].str());
  EXPECT_EQ(net.at("stations").at(0).at("station"), "FDSN1");
  EXPECT_EQ(net.at("stations").at(0).at("latitude"), 35.25);
  EXPECT_EQ(net.at("stations").at(0).at("channels").size(), 6u) << net.dump();
  // The station's own file beside the archive says the same, and each
  // channel starts on that day too.
  const auto& file = json.at("file").at(0);
  EXPECT_EQ(file.at("network"), "XX");
  EXPECT_EQ(file.at("start"), net.at("start")) << file.dump();
  const auto& fileStation = file.at("stations").at(0);
  EXPECT_EQ(fileStation.at("station"), "FDSN1");
  EXPECT_EQ(fileStation.at("start"), net.at("start"));
  ASSERT_EQ(fileStation.at("channels").size(), 6u) << file.dump();
  for (const auto& channel : fileStation.at("channels")) EXPECT_EQ(channel.at("start"), net.at("start")) << channel;

  // Availability: one span per channel over the window.
  EXPECT_EQ(json.at("availability").size(), 3u) << json.at("availability").dump();

  // Dataselect: per channel, the samples of every archive record that
  // overlaps the window, in order, each once.
  for (const auto& [code, list] : records) {
    std::vector<std::int32_t> expected;
    for (const auto& r : list) {
      const std::int64_t last = r.startMicros + static_cast<std::int64_t>(r.samples.size() - 1) * 10000;
      if (last >= start && r.startMicros < end) expected.insert(expected.end(), r.samples.begin(), r.samples.end());
    }
    const auto got = json.at("dataselect").at(code).at("samples").get<std::vector<std::int32_t>>();
    EXPECT_EQ(got, expected) << code << ": " << got.size() << " samples, the archive " << expected.size();
  }
  EXPECT_EQ(json.at("seismograms").at(0).at("segments"), 1) << json.at("seismograms").dump();
}

}  // namespace
}  // namespace trv
