// The station's assembly on real parts: the feed writes a real miniSEED
// archive, the web page listens on 127.0.0.1 (a free port), and the stop
// takes every part down in its order.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "acquisition/receive_loop.h"
#include "assembly/station_assembly.h"
#include "feed/scratch_folder.h"
#include "support/frame_stream.h"

namespace trv::assembly {
namespace {

namespace fs = std::filesystem;

// True when something accepts a TCP connection on 127.0.0.1:port.
bool listening(std::uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

// `seconds` of quiet frames through the station's receive loop, on this thread.
void receiveQuietFrames(Station& station, int seconds) {
  std::vector<FrameBytes> frames(static_cast<std::size_t>(seconds) * 100, test::axesFrame(0.1f, -0.2f, 0.3f));
  test::ScriptedSource source({test::concatFrames(frames)});
  std::atomic<int> stop{0};
  std::atomic<int> count{0};
  station.resetForStart();
  runReceiveLoop(source, station, stop, count);
}

// The SDS day files under an archive (NET.STA.LOC.CHAN.D.YYYY.DDD).
std::vector<fs::path> dayFilesUnder(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file() && it->path().filename().string().find(".D.") != std::string::npos)
      files.push_back(it->path());
  }
  return files;
}

struct Fixture {
  fs::path dataDir = test::scratchFolder("assembly");
  AcquisitionSettings engine;
  SteppingClock clock{LocalTime{2026, 12, 17, 9, 0, 0, 0}};
  std::vector<std::string> lines;  // what the parts said (one thread at a time here)

  FrontEnd frontEnd() {
    return FrontEnd{.engineSettings = &engine,
                    .dataDir = dataDir,
                    .clock = &clock,
                    .say = [this](const std::string& line) { lines.push_back(line); }};
  }
  bool said(const std::string& part) const {
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

// With every network part off (the monitor's defaults) the station is the
// engine and its recorder, and nothing listens or writes outside Accelerogram/.
TEST(StationAssembly, BuildsOnlyThePartsTheSettingsTurnOn) {
  Fixture f;
  StationAssembly station(StationSettings{}, f.frontEnd());
  std::string error;
  ASSERT_TRUE(station.start(error)) << error;
  EXPECT_NE(station.station().recorder(), nullptr);
  EXPECT_EQ(station.feed(), nullptr);
  EXPECT_EQ(station.webPort(), 0);
  EXPECT_EQ(station.reports(), nullptr);
  receiveQuietFrames(station.station(), 2);
  const StopResult lost = station.stop(StopPlan{});
  EXPECT_TRUE(lost.recordings.empty()) << lost.recordings;
  EXPECT_TRUE(lost.network.empty()) << lost.network;
  EXPECT_FALSE(fs::exists(f.dataDir / "Archive"));
  EXPECT_TRUE(f.lines.empty()) << f.lines.front();
}

// The service's parts: the archive gets the frames received, the page and
// the SeedLink feed listen while the station runs and no more once it has
// stopped; a second stop finds nothing left to do.
TEST(StationAssembly, StartsTheNetworkPartsAndStopsThemAll) {
  Fixture f;
  StationSettings settings;
  settings.network.archiveEnabled = true;
  settings.network.archiveDir = f.dataDir / "Archive";
  settings.network.seedLinkEnabled = true;
  settings.network.seedLinkPort = 0;
  settings.web.enabled = true;
  settings.web.port = 0;
  StationAssembly station(settings, f.frontEnd(), RunOptions{.reports = reports::ReportOptions{}});
  std::string error;
  ASSERT_TRUE(station.start(error)) << error;
  ASSERT_NE(station.feed(), nullptr);
  const std::uint16_t web = station.webPort();
  const std::uint16_t seedLink = station.feed()->seedLinkPort();
  ASSERT_NE(web, 0);
  ASSERT_NE(seedLink, 0);
  EXPECT_TRUE(listening(web));
  EXPECT_TRUE(listening(seedLink));
  EXPECT_TRUE(f.said("web page at http://127.0.0.1:" + std::to_string(web) + "/"));

  receiveQuietFrames(station.station(), 3);
  const StopResult lost = station.stop(StopPlan{});
  EXPECT_TRUE(lost.network.empty()) << lost.network;
  EXPECT_FALSE(listening(web));
  EXPECT_FALSE(listening(seedLink));
  // The last partial records were written at the stop: three channels of
  // acceleration and three of weather, one day file each.
  EXPECT_EQ(dayFilesUnder(f.dataDir / "Archive").size(), 6u);
  EXPECT_EQ(station.stop(StopPlan{}).network, "");
}

// /metrics comes with the page ([Web] metrics, on by default) and only
// with it, and reads the station's own counts.
TEST(StationAssembly, MetricsComeWithThePageUnlessTurnedOff) {
  struct Case {
    const char* what;
    bool web;
    bool metrics;
    bool served;
  };
  const Case cases[] = {
      {"no page (the monitor's default)", false, true, false},
      {"page, metrics turned off", true, false, false},
      {"page with its metrics", true, true, true},
  };
  for (const auto& c : cases) {
    Fixture f;
    StationSettings settings;
    settings.web.enabled = c.web;
    settings.web.port = 0;
    settings.web.metrics = c.metrics;
    StationAssembly station(settings, f.frontEnd());
    std::string error;
    ASSERT_TRUE(station.start(error)) << c.what << ": " << error;
    receiveQuietFrames(station.station(), 2);
    const auto text = station.metricsText();
    ASSERT_EQ(static_cast<bool>(text), c.served) << c.what;
    if (c.served) {
      const std::string t = text();
      EXPECT_NE(t.find("\ntrevalo_frames_lost_total 0\n"), std::string::npos) << c.what << "\n" << t;
      // The quiet frames' offset may already have started (and, on a slow
      // build, closed) a recording: the count is there, whatever it is.
      EXPECT_NE(t.find("\ntrevalo_recordings_made_total "), std::string::npos) << c.what << "\n" << t;
      EXPECT_NE(t.find("\ntrevalo_web_connection_limit "), std::string::npos) << c.what << "\n" << t;
      EXPECT_EQ(t.find("trevalo_mqtt_"), std::string::npos) << c.what << ": MQTT is off\n" << t;
    }
    station.stop(StopPlan{});
  }
}

// Station codes that cannot be archived stop the feed alone: start() says
// why, and the page runs on.
TEST(StationAssembly, ABadStationCodeStopsOnlyTheFeed) {
  Fixture f;
  StationSettings settings;
  settings.network.archiveEnabled = true;
  settings.network.station = "TOO-LONG";
  settings.web.enabled = true;
  settings.web.port = 0;
  StationAssembly station(settings, f.frontEnd());
  std::string error;
  EXPECT_FALSE(station.start(error));
  EXPECT_NE(error.find("station code"), std::string::npos) << error;
  EXPECT_TRUE(listening(station.webPort()));
  station.stop(StopPlan{});
}

}  // namespace
}  // namespace trv::assembly
