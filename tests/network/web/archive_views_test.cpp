// The archive's views: the helicorder of a day written with the station's
// own packer (a day not in the archive is 404, bad parameters 400), the
// traces of a stretch with the intensity and the recordings and detections
// that overlap it, the file of each finished day, and the same over HTTP
// from the web server on 127.0.0.1.
#include "network/web/archive_views.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cmath>
#include <fstream>
#include <map>
#include <future>
#include <nlohmann/json.hpp>

#include "feed/scratch_folder.h"
#include "feed/sds_archive.h"
#include "feed/sds_fixture.h"
#include "network/web/web_server.h"

namespace trv::net::web {
namespace {

namespace fs = std::filesystem;
using test::kTestDay;
constexpr std::int64_t kMinute = 60'000'000;

std::int32_t noise(std::int64_t i) { return static_cast<std::int32_t>(1000 * std::sin(static_cast<double>(i) * 0.3)); }

struct ArchiveViewsTest : ::testing::Test {
  void SetUp() override {
    root = folders.make("heli-archive");
    data = folders.make("heli-data");
    // 2026-12-16 00:00-00:20 UTC, three channels.
    for (const char* c : {"HNE", "HNN", "HNZ"}) test::writeSdsSamples(root, c, kTestDay, 120'000, noise);
    fs::create_directories(data / "Accelerogram");
    fs::create_directories(data / "Detections");
  }
  ArchiveViewsOptions options() {
    return {.archiveRoot = root,
            .station = {"XX", "TRV01", "00", ""},
            .dataDir = data,
            .helicorder = {},
            .retentionDays = 30,
            .writeDailyFiles = false,
            .say = [this](const std::string& line) {
              std::lock_guard lock(saidMutex);
              said.push_back(line);
            },
            .nowMicros = [this] { return now.load(); }};
  }
  test::ScratchFolders folders;
  fs::path root, data;
  std::atomic<std::int64_t> now{kTestDay + 86'400'000'000 + 3600'000'000LL};  // the next day, 01:00
  std::mutex saidMutex;
  std::vector<std::string> said;
};

ArchiveAnswer run(ArchiveViews& views, std::string_view path, std::string_view query) {
  auto prepared = views.prepare(path, query);
  if (auto* a = std::get_if<ArchiveAnswer>(&prepared)) return *a;
  return std::get<ArchiveViews::Job>(prepared)();
}

TEST_F(ArchiveViewsTest, BadParametersAre400AndDaysNotInTheArchive404) {
  ArchiveViews views(options());
  struct Case {
    std::string_view path, query;
    int status;
    std::string_view says;
  };
  const std::vector<Case> cases = {
      {"/api/helicorder", "date=2026-12-16&cha=HNZ", 200, ""},
      {"/api/helicorder", "date=2026-12-16&cha=HNE", 200, ""},
      {"/api/helicorder", "date=2026-13-01", 400, "YYYY-MM-DD"},
      {"/api/helicorder", "date=2026-02-30", 400, "YYYY-MM-DD"},
      {"/api/helicorder", "date=../../etc", 400, "YYYY-MM-DD"},
      {"/api/helicorder", "date=2026-12-16&cha=LKO", 400, "HNZ, HNN or HNE"},
      {"/api/helicorder", "date=2026-12-15", 404, "no archive for 2026-12-15"},
      {"/api/helicorder", "date=2027-01-05", 404, "not come yet"},
      {"/api/helicorder", "", 404, "no archive for 2026-12-17"},  // today: nothing written yet
      {"/api/traces", "seconds=60", 400, "start is missing"},
      {"/api/traces", "start=yesterday", 400, "ISO 8601"},
      {"/api/traces", "start=1797379200&seconds=0", 400, "seconds"},
      {"/api/traces", "start=1797379200&seconds=99999", 400, "seconds"},
      {"/api/traces", "start=1797379200&points=5", 400, "points"},
      {"/api/traces", "start=1797300000&seconds=60", 404, "no archive data"},
      {"/api/traces", "start=2026-12-16T09:05:00%2B09:00&seconds=60", 200, ""},
  };
  for (const Case& c : cases) {
    const ArchiveAnswer a = run(views, c.path, c.query);
    EXPECT_EQ(a.status, c.status) << c.path << "?" << c.query << ": " << a.body;
    EXPECT_NE(a.body.find(c.says), std::string::npos) << c.path << "?" << c.query << ": " << a.body;
    if (c.status == 200 && c.path == "/api/helicorder") {
      EXPECT_TRUE(a.body.starts_with("\x89PNG")) << c.query;
    }
  }
}

TEST_F(ArchiveViewsTest, TracesCarryTheIntensityAndTheRecordingsAndDetectionsThatOverlap) {
  // A recording 00:05 UTC (named in local time) whose file last changed at
  // 00:06; a detection 00:10-00:11 written with an offset; one elsewhere.
  std::time_t t = static_cast<std::time_t>(kTestDay / 1'000'000 + 300);
  std::tm local{};
  ::localtime_r(&t, &local);
  char name[32];
  std::strftime(name, sizeof name, "%Y%m%d-%H%M%S", &local);
  const fs::path csv = data / "Accelerogram" / (std::string(name) + ".csv");
  std::ofstream(csv) << "time,x,y,z\n";
  std::ofstream(data / "Accelerogram" / (std::string(name) + ".png")) << "png";
  const timespec times[2] = {{t + 60, 0}, {t + 60, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, csv.c_str(), times, 0), 0);
  std::ofstream(data / "Detections" / "detections.csv")
      << "id,start,end,verdict,note\r\n"
      << "1,2026-12-16T09:10:00+09:00,2026-12-16T00:11:00Z,earthquake,\"a, quoted\r\nnote\"\r\n"
      << "2,2026-12-16T05:00:00Z,2026-12-16T05:01:00Z,noise,\r\n"
      << "3,garbage,,,\r\n";
  ArchiveViews views(options());
  const ArchiveAnswer a = run(views, "/api/traces", "start=1797379200&seconds=900&points=300");
  ASSERT_EQ(a.status, 200) << a.body;
  const auto j = nlohmann::json::parse(a.body);
  EXPECT_EQ(j["channels"]["HNZ"]["max"].size(), 300u);
  EXPECT_EQ(j["channels"]["HNE"]["min"].size(), 300u);
  EXPECT_NEAR(j["channels"]["HNZ"]["max"][10].get<double>(), 0.1, 0.01) << "1000 counts are 0.1 gal";
  ASSERT_FALSE(j["intensity"].empty());
  EXPECT_GT(j["largestIntensity"].get<double>(), -3.0);
  ASSERT_EQ(j["recordings"].size(), 1u);
  EXPECT_EQ(j["recordings"][0]["name"], name);
  EXPECT_EQ(j["recordings"][0]["start"], (kTestDay / 1000) + 300'000);
  EXPECT_EQ(j["recordings"][0]["end"], (kTestDay / 1000) + 360'000);
  EXPECT_EQ(j["recordings"][0]["report"], "/files/" + std::string(name) + ".png");
  ASSERT_EQ(j["detections"].size(), 1u);
  EXPECT_EQ(j["detections"][0]["start"], (kTestDay / 1000) + 600'000);
  EXPECT_EQ(j["detections"][0]["end"], (kTestDay / 1000) + 660'000);
  EXPECT_EQ(j["detections"][0]["verdict"], "earthquake");
  // A malformed detections file is passed over.
  std::ofstream(data / "Detections" / "detections.csv", std::ios::trunc) << "\"unclosed,start\n1,2";
  EXPECT_EQ(run(views, "/api/traces", "start=1797379200&seconds=60").status, 200);
}

TEST_F(ArchiveViewsTest, AFinishedDayIsWrittenOnceAndADamagedDayIsDrawnFromItsGoodRecords) {
  // Damage one record of HNZ.
  {
    std::fstream f(feed::SdsArchive::dayFile(root, {"XX", "TRV01", "00", "HNZ"}, kTestDay),
                   std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(5 * 512);
    f << std::string(64, 'x');
  }
  ArchiveViews views(options());
  EXPECT_EQ(views.writeFinishedDays(), 3);
  for (const char* c : {"HNE", "HNN", "HNZ"}) {
    const fs::path file = root / "Helicorder" / (std::string("XX.TRV01.00.") + c + ".2026-12-16.png");
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
    EXPECT_EQ(views.dailyFile(kTestDay, c), file);
  }
  EXPECT_EQ(views.writeFinishedDays(), 0) << "written once";
  {
    std::lock_guard lock(saidMutex);
    ASSERT_FALSE(said.empty());
    EXPECT_NE(said.front().find("1 damaged records of HNZ skipped"), std::string::npos) << said.front();
  }
  // The finished day's file is what the page gets.
  const ArchiveAnswer a = run(views, "/api/helicorder", "date=2026-12-16");
  EXPECT_EQ(a.body.size(), fs::file_size(views.dailyFile(kTestDay, "HNZ")));
  // Older than the archive keeps: removed.
  now = kTestDay + 40 * 86'400'000'000LL;
  views.writeFinishedDays();
  EXPECT_FALSE(fs::exists(views.dailyFile(kTestDay, "HNZ")));
}

TEST(HelicorderSettings, UnknownValuesKeepADefaultAndAreSaid) {
  struct Case {
    std::map<std::string, std::string> file;
    std::string channel;
    int minutes;
    std::size_t problems;
  };
  const std::vector<Case> cases = {
      {{}, "HNZ", 30, 0},
      {{{"channel", "HNE"}, {"minutesPerLine", "15"}}, "HNE", 15, 0},
      {{{"channel", "hnz"}}, "HNZ", 30, 1},
      {{{"channel", "../x"}, {"minutesPerLine", "10"}}, "HNZ", 15, 2},
      {{{"minutesPerLine", "60"}}, "HNZ", 30, 1},
      {{{"minutesPerLine", "half"}}, "HNZ", 30, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> problems;
    const auto s = readHelicorderSettings(
        [&c](const std::string& key) -> std::optional<std::string> {
          const auto it = c.file.find(key);
          return it == c.file.end() ? std::nullopt : std::optional(it->second);
        },
        problems);
    const std::string context = c.file.empty() ? "empty" : c.file.begin()->first + "=" + c.file.begin()->second;
    EXPECT_EQ(s.channel, c.channel) << context;
    EXPECT_EQ(s.minutesPerLine, c.minutes) << context;
    EXPECT_EQ(problems.size(), c.problems) << context;
  }
}

namespace beast = boost::beast;
namespace http = beast::http;

std::pair<int, std::string> get(std::uint16_t port, const std::string& target) {
  boost::asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.expires_after(std::chrono::seconds(20));
  stream.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1");
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(16u << 20);
  beast::error_code ec;
  http::read(stream, buffer, parser, ec);
  if (ec) return {0, ec.message()};
  return {parser.get().result_int(), parser.get().body() + std::string(parser.get()[http::field::content_type])};
}

TEST_F(ArchiveViewsTest, TheWebServerAnswersFromTheWorkerAndAsksForTheToken) {
  ArchiveViews views(options());
  IoLoop loop;
  loop.start();
  WebSettings settings;
  settings.enabled = true;
  settings.port = 0;
  settings.token = "s3cret-token";
  StationStateBoard board;
  LiveSampleRing ring;
  WebServer server(loop, settings,
                   WebSources{.board = &board, .ring = &ring, .recordingsFolder = data / "Accelerogram",
                              .languageNumber = {}, .archive = &views, .say = {}});
  std::string error;
  ASSERT_TRUE(server.start(error)) << error;
  const auto port = server.port();
  const auto png = get(port, "/api/helicorder?date=2026-12-16&cha=HNZ&token=s3cret-token");
  EXPECT_EQ(png.first, 200);
  EXPECT_TRUE(png.second.starts_with("\x89PNG"));
  EXPECT_TRUE(png.second.ends_with("image/png"));
  EXPECT_EQ(get(port, "/api/helicorder?date=2026-12-16").first, 401);
  const auto bad = get(port, "/api/helicorder?date=16.12.2026&token=s3cret-token");
  EXPECT_EQ(bad.first, 400);
  EXPECT_NE(bad.second.find("YYYY-MM-DD"), std::string::npos);
  EXPECT_EQ(get(port, "/api/helicorder?date=2026-11-01&token=s3cret-token").first, 404);
  const auto traces = get(port, "/api/traces?start=1797379200&seconds=120&token=s3cret-token");
  EXPECT_EQ(traces.first, 200) << traces.second;
  // Several at once: each is answered (drawn one after another, or told
  // to come back when too many wait).
  std::vector<std::future<std::pair<int, std::string>>> many;
  for (int i = 0; i < 8; ++i) {
    many.push_back(std::async(std::launch::async, [port, i] {
      return get(port, "/api/traces?start=1797379200&seconds=" + std::to_string(60 + i) + "&token=s3cret-token");
    }));
  }
  for (auto& f : many) {
    const int status = f.get().first;
    EXPECT_TRUE(status == 200 || status == 503) << status;
  }
  server.stop();
  loop.stop();
}

}  // namespace
}  // namespace trv::net::web
