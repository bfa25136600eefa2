// The web server over real sockets on 127.0.0.1: the API and the downloads,
// the refusals (paths outside the listing, methods, bodies, huge heads), the
// token, the live socket with a slow client beside a quick one, and a
// thousand idle sockets.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "network/web/web_server.h"
#include "tools/replay/replay_process.h"

namespace trv::net::web {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;

struct Reply {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;
};

// One request on a fresh connection; `target` goes out as it is.
Reply request(std::uint16_t port, const std::string& target, std::map<std::string, std::string> headers = {},
              http::verb verb = http::verb::get, const std::string& body = "") {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.expires_after(5s);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req{verb, target, 11};
  req.set(http::field::host, "127.0.0.1");
  for (const auto& [k, v] : headers) req.set(k, v);
  if (!body.empty()) {
    req.body() = body;
    req.prepare_payload();
  }
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64u << 20);
  if (verb == http::verb::head) parser.skip(true);
  beast::error_code ec;
  http::read(stream, buffer, parser, ec);
  Reply r;
  if (ec) return r;
  r.status = static_cast<int>(parser.get().result_int());
  r.body = parser.get().body();
  for (const auto& f : parser.get()) r.headers[std::string(f.name_string())] = std::string(f.value());
  return r;
}

// The status of the answer to raw request bytes (0: none).
int rawStatus(std::uint16_t port, const std::string& bytes) {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.expires_after(5s);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  beast::error_code ec;
  asio::write(stream, asio::buffer(bytes), ec);
  std::string head;
  asio::read_until(stream, asio::dynamic_buffer(head), "\r\n", ec);
  return head.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(head.c_str() + 9) : 0;
}

std::size_t rssKib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

LiveSample sample(int n) {
  return {.utcMicros = 1'797'000'000'000'000 + n * 10'000LL,
          .accelXGal = 0.5f * static_cast<float>(n % 7),
          .accelYGal = -1.25f,
          .accelZGal = static_cast<float>(n) / 1000.0f,
          .intensity = 1.5f};
}

// A station's sources (its recordings folder, a state, some samples) and a
// server on a free port of 127.0.0.1.
struct WebServerTest : ::testing::Test {
  void SetUp() override {
    fs::create_directories(folder);
    write(folder / "20261216-120000.csv", "time,x,y,z\r\n");
    write(folder / "20261216-120000.txt", "Event report\nJMA 5+\n");
    write(folder / "20261216-120000.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, '\x01'));
    write(folder / "20261215-080000.csv", "old");
    write(folder / "events.csv", "table");
    write(dir.path() / "secret.txt", "outside the recordings");
    fs::create_symlink(dir.path() / "secret.txt", folder / "link.csv");
    ::mkfifo((folder / "fifo.csv").c_str(), 0600);
    StationState s;
    s.utcMillis = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    s.intensity = 5.2;
    s.intensityClass = 6;
    s.pgaGal = 210.5;
    s.temperatureC = std::numeric_limits<double>::quiet_NaN();
    s.receiveCount = 100;
    s.framesReceived = 4321;
    s.receiving = true;
    board.publish(s);
    for (int n = 1; n <= 250; ++n) ring.push(sample(n));
    loop.start();
  }
  void TearDown() override {
    if (server) server->stop();
    loop.stop();
  }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

  std::uint16_t serve(WebSettings settings = {}) {
    settings.enabled = true;
    settings.port = 0;
    server.emplace(loop, settings,
                   WebSources{.board = &board,
                              .ring = &ring,
                              .recordingsFolder = folder,
                              .languageNumber = [] { return 4; },
                              .detectionsJson = detections,
                              .say = [this](const std::string& line) {
                                std::lock_guard lock(saidMutex);
                                said.push_back(line);
                              },
                              .metricsText = metricsText});
    std::string error;
    EXPECT_TRUE(server->start(error)) << error;
    return server->port();
  }

  testing::TempDir dir{"trv_web_server"};
  fs::path folder = dir.path() / "Accelerogram";
  StationStateBoard board;
  LiveSampleRing ring;
  IoLoop loop;
  std::function<std::string()> detections;  // empty: the station detects nothing
  std::optional<WebServer> server;
  std::function<std::string()> metricsText;  // empty: no /metrics
  std::mutex saidMutex;
  std::vector<std::string> said;
};

TEST_F(WebServerTest, ServesThePageStateRecordingsAndDownloads) {
  const auto port = serve();
  Reply page = request(port, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["Content-Type"], "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("/app.js"), std::string::npos);
  for (const char* file : {"/app.js", "/style.css"}) EXPECT_EQ(request(port, file).status, 200) << file;

  const json state = json::parse(request(port, "/api/state").body);
  EXPECT_EQ(state["intensityClass"], 6);
  EXPECT_EQ(state["classLabel"], "5+");
  EXPECT_EQ(state["pgaGal"], 210.5);
  EXPECT_TRUE(state["weather"]["temperatureC"].is_null()) << "no value from the board";
  EXPECT_EQ(state["receiving"], true);
  // The rate and the count since the start, side by side.
  EXPECT_EQ(state["receiveRate"], 100);
  EXPECT_EQ(state["receiveCount"], 100);
  EXPECT_EQ(state["framesReceived"], 4321);
  EXPECT_EQ(state["language"], "ko");

  const json list = json::parse(request(port, "/api/recordings").body);
  ASSERT_EQ(list.size(), 2u) << list.dump();
  EXPECT_EQ(list[0]["name"], "20261216-120000");
  EXPECT_EQ(list[0]["plot"], "20261216-120000.png");
  EXPECT_EQ(list[1]["name"], "20261215-080000");
  const json one = json::parse(request(port, "/api/recordings/20261216-120000").body);
  EXPECT_EQ(one["summaryText"], "Event report\nJMA 5+\n");
  EXPECT_EQ(one["files"].size(), 3u);

  Reply png = request(port, "/files/20261216-120000.png");
  EXPECT_EQ(png.status, 200);
  EXPECT_EQ(png.headers["Content-Type"], "image/png");
  EXPECT_EQ(png.body, testing::readFile(folder / "20261216-120000.png"));
  Reply csv = request(port, "/files/20261216-120000.csv");
  EXPECT_EQ(csv.body, "time,x,y,z\r\n");
  EXPECT_NE(csv.headers["Content-Disposition"].find("attachment"), std::string::npos);
  Reply head = request(port, "/files/20261216-120000.png", {}, http::verb::head);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["Content-Length"], std::to_string(png.body.size()));
  // A HEAD then a GET on one kept-alive connection: the HEAD carries no body,
  // so the GET's answer is the next thing on the line.
  const std::string two =
      "HEAD /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /api/recordings HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.expires_after(5s);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  asio::write(stream, asio::buffer(two));
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> first;
  first.skip(true);
  http::read(stream, buffer, first);
  EXPECT_EQ(first.get().result_int(), 200u);
  http::response<http::string_body> second;
  http::read(stream, buffer, second);
  EXPECT_EQ(second.result_int(), 200u);
  EXPECT_EQ(second.body().front(), '[') << second.body();
}

TEST_F(WebServerTest, DetectionsListIsServedUnderTheTokenRules) {
  {
    const auto port = serve();
    const Reply none = request(port, "/api/detections");
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.body, "[]") << "without a detections table";
    server->stop();
    server.reset();
  }
  detections = [] { return std::string(R"([{"type":"detection","verdict":"earthquake","confirmed_by":["b"]}])"); };
  WebSettings settings;
  settings.token = "s3cret-token";
  const auto port = serve(settings);
  EXPECT_EQ(request(port, "/api/detections").status, 401);
  Reply ok = request(port, "/api/detections", {{"Authorization", "Bearer s3cret-token"}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.headers["Content-Type"], "application/json");
  const json list = json::parse(ok.body);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["verdict"], "earthquake");
}

TEST_F(WebServerTest, RefusesWhatIsNotARecordingOrNotARead) {
  const auto port = serve();
  struct Case {
    const char* target;
    int status;
  };
  const Case cases[] = {
      {"/files/../secret.txt", 404},
      {"/files/%2e%2e/secret.txt", 404},
      {"/files/..%2fsecret.txt", 404},
      {"/files/%2E%2E%2Fsecret.txt", 404},
      {"/api/recordings/..%2f..%2fsecret", 404},
      {"/api/recordings/../../secret", 404},
      {"/files//etc/passwd", 404},
      {"/files/link.csv", 404},
      {"/api/recordings/link", 404},
      {"/files/fifo.csv", 404},
      {"/files/events.csv", 404},
      {"/etc/passwd", 404},
      {"/../../../etc/passwd", 404},
      {"http://127.0.0.1/api/state", 400},
      {"*", 400},
      {"/live", 404},  // not an upgrade
  };
  for (const auto& c : cases) EXPECT_EQ(request(port, c.target).status, c.status) << c.target;
  for (const auto verb : {http::verb::post, http::verb::put, http::verb::delete_}) {
    Reply r = request(port, "/api/state", {}, verb);
    EXPECT_EQ(r.status, 405) << verb;
    EXPECT_EQ(r.headers["Allow"], "GET, HEAD");
  }
  EXPECT_EQ(request(port, "/api/state", {}, http::verb::get, "a body").status, 413);
  // A head far beyond 8 KiB: refused, and the server goes on.
  EXPECT_EQ(rawStatus(port, "GET /api/state HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(64 * 1024, 'a') + "\r\n\r\n"),
            431);
  EXPECT_EQ(rawStatus(port, "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n"), 431);
  EXPECT_EQ(rawStatus(port, "GARBAGE\r\n\r\n"), 0) << "closed without an answer";
  EXPECT_EQ(request(port, "/api/state").status, 200);
  EXPECT_GE(server->counters().requestsRefused, std::size(cases) + 5);
}

TEST_F(WebServerTest, TokenIsAskedForTheDataAndNeverForThePageFiles) {
  WebSettings settings;
  settings.token = "s3cret-Token_42";
  const auto port = serve(settings);
  struct Case {
    const char* what;
    std::string target;
    std::map<std::string, std::string> headers;
    int status;
  };
  const Case cases[] = {
      {"none", "/api/state", {}, 401},
      {"bearer", "/api/state", {{"Authorization", "Bearer s3cret-Token_42"}}, 200},
      {"bearer wrong", "/api/state", {{"Authorization", "Bearer s3cret-Token_43"}}, 401},
      {"bearer lower case", "/api/state", {{"Authorization", "bearer s3cret-Token_42"}}, 200},
      {"bearer upper case", "/api/state", {{"Authorization", "BEARER s3cret-Token_42"}}, 200},
      {"basic", "/api/state", {{"Authorization", "Basic s3cret-Token_42"}}, 401},
      {"another host with the token", "/api/state",
       {{"Authorization", "Bearer s3cret-Token_42"}, {"Host", "station.example:8088"}}, 200},
      {"bearer prefix", "/api/state", {{"Authorization", "Bearer s3cret"}}, 401},
      {"bearer longer", "/api/state", {{"Authorization", "Bearer s3cret-Token_42x"}}, 401},
      {"query", "/api/recordings?token=s3cret-Token_42", {}, 200},
      {"query empty", "/api/recordings?token=", {}, 401},
      {"cookie", "/files/20261216-120000.csv", {{"Cookie", "a=b; trv_token=s3cret-Token_42"}}, 200},
      {"cookie wrong", "/files/20261216-120000.csv", {{"Cookie", "trv_token=nope"}}, 401},
      {"page", "/", {}, 200},
      {"script", "/app.js", {}, 200},
  };
  for (const auto& c : cases) EXPECT_EQ(request(port, c.target, c.headers).status, c.status) << c.what;
  // Opened with the token, the page gets it as a cookie scripts cannot read.
  Reply opened = request(port, "/?token=s3cret-Token_42");
  // It lasts across browser restarts (400 days, the longest browsers keep).
  EXPECT_EQ(opened.headers["Set-Cookie"],
            "trv_token=s3cret-Token_42; Path=/; Max-Age=34560000; HttpOnly; SameSite=Strict");
  EXPECT_EQ(request(port, "/?token=wrong").headers.count("Set-Cookie"), 0u);
  // The live socket too: refused without the token, taken with the page's
  // cookie or the query.
  const auto handshake = [port](const std::string& target, const std::string& cookie,
                                const std::string& origin = "") {
    asio::io_context ioc;
    websocket::stream<beast::tcp_stream> ws(ioc);
    beast::get_lowest_layer(ws).expires_after(5s);
    beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws.set_option(websocket::stream_base::decorator([cookie, origin](websocket::request_type& req) {
      if (!cookie.empty()) req.set(http::field::cookie, cookie);
      if (!origin.empty()) req.set(http::field::origin, origin);
    }));
    beast::error_code ec;
    ws.handshake("127.0.0.1", target, ec);
    return !ec;
  };
  EXPECT_FALSE(handshake("/live", ""));
  EXPECT_FALSE(handshake("/live", "trv_token=wrong"));
  EXPECT_TRUE(handshake("/live", "trv_token=s3cret-Token_42"));
  EXPECT_TRUE(handshake("/live?token=s3cret-Token_42", ""));
  // Only the station's own page: another site's page is refused.
  EXPECT_TRUE(handshake("/live?token=s3cret-Token_42", "", "http://127.0.0.1"));
  EXPECT_FALSE(handshake("/live?token=s3cret-Token_42", "", "http://evil.example"));
  EXPECT_FALSE(handshake("/live?token=s3cret-Token_42", "", "null"));
}

// /metrics is the hook's text under the same token as the API, and not
// there at all without a hook.
TEST_F(WebServerTest, MetricsAreTheHooksTextUnderTheToken) {
  WebSettings settings;
  settings.token = "s3cret-Token_42";
  metricsText = [] { return std::string("trevalo_frames_received_total 42\n"); };
  auto port = serve(settings);
  EXPECT_EQ(request(port, "/metrics").status, 401);
  EXPECT_EQ(request(port, "/metrics", {{"Authorization", "Bearer wrong"}}).status, 401);
  Reply scraped = request(port, "/metrics", {{"Authorization", "Bearer s3cret-Token_42"}});
  EXPECT_EQ(scraped.status, 200);
  EXPECT_EQ(scraped.body, "trevalo_frames_received_total 42\n");
  EXPECT_EQ(scraped.headers["Content-Type"], "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(request(port, "/metrics?token=s3cret-Token_42").status, 200);
  server->stop();
  server.reset();
  metricsText = nullptr;
  port = serve(settings);
  EXPECT_EQ(request(port, "/metrics", {{"Authorization", "Bearer s3cret-Token_42"}}).status, 404);
}

TEST_F(WebServerTest, StartSaysWhyItCannotListenWithoutShowingTheToken) {
  WebSettings open;
  open.address = "0.0.0.0";
  WebServer beyond(loop, open, {});
  std::string error;
  EXPECT_FALSE(beyond.start(error));
  EXPECT_NE(error.find("token"), std::string::npos) << error;

  const auto port = serve();
  WebSettings same;
  same.port = port;
  same.token = "hidden-value-77";
  WebServer second(loop, same, {});
  EXPECT_FALSE(second.start(error));
  EXPECT_NE(error.find("cannot listen"), std::string::npos) << error;
  EXPECT_EQ(error.find("hidden-value-77"), std::string::npos) << error;
}

// A live client that reads every message.
struct LiveClient {
  explicit LiveClient(std::uint16_t port) : ws(ioc) {
    beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws.handshake("127.0.0.1", "/live");
  }
  json next() {
    beast::get_lowest_layer(ws).expires_after(5s);
    beast::flat_buffer buffer;
    ws.read(buffer);
    return json::parse(beast::buffers_to_string(buffer.data()));
  }
  // Reads until a samples message; the states met on the way are counted.
  json nextSamples() {
    for (;;) {
      json m = next();
      if (m["type"] == "samples") return m;
      ++states;
    }
  }
  asio::io_context ioc;
  websocket::stream<beast::tcp_stream> ws;
  int states = 0;
};

TEST_F(WebServerTest, LiveSocketSendsTheLastMinuteThenEverySampleOnce) {
  const auto port = serve();
  std::this_thread::sleep_for(250ms);  // the hub has taken the 250 samples in
  LiveClient client(port);
  const json history = client.nextSamples();
  EXPECT_EQ(history["first"], 1);
  EXPECT_EQ(history["count"], 250);
  EXPECT_EQ(history["x"][2], 1.5);
  EXPECT_EQ(history["y"][0], -1.25);
  EXPECT_EQ(history["lastMicros"], sample(250).utcMicros);
  const json state = client.next();
  EXPECT_EQ(state["type"], "state");
  EXPECT_EQ(state["classLabel"], "5+");

  std::uint64_t expected = 251;
  for (int round = 0; round < 5; ++round) {
    for (int n = 0; n < 37; ++n) ring.push(sample(static_cast<int>(expected) + n));
    std::uint64_t upTo = expected + 36;
    while (expected <= upTo) {
      const json batch = client.nextSamples();
      ASSERT_EQ(batch["first"], expected) << "round " << round;
      expected += batch["count"].get<std::uint64_t>();
    }
    EXPECT_EQ(expected, upTo + 1);
  }
}

TEST_F(WebServerTest, SlowLiveClientIsDroppedAndTheOthersKeepEverySample) {
  WebSettings settings;
  settings.liveQueueMessages = 4;
  const auto port = serve(settings);
  // The stalled client: a small receive buffer, and it never reads.
  asio::io_context ioc;
  websocket::stream<beast::tcp_stream> stalled(ioc);
  auto& socket = beast::get_lowest_layer(stalled).socket();
  socket.open(tcp::v4());
  socket.set_option(asio::socket_base::receive_buffer_size(4096));
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  stalled.handshake("127.0.0.1", "/live");
  LiveClient quick(port);

  std::uint64_t pushed = ring.lastSequence();
  std::uint64_t expected = 0;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (server->counters().liveClientsDropped == 0 && std::chrono::steady_clock::now() < until) {
    for (int n = 0; n < 3000; ++n) ring.push(sample(static_cast<int>(++pushed)));
    // The quick client reads what it was sent, gaplessly.
    while (expected < pushed) {
      const json batch = quick.nextSamples();
      if (expected != 0) ASSERT_EQ(batch["first"], expected + 1);
      expected = batch["first"].get<std::uint64_t>() + batch["count"].get<std::uint64_t>() - 1;
    }
  }
  EXPECT_EQ(server->counters().liveClientsDropped, 1u);
  std::lock_guard lock(saidMutex);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("dropped"), std::string::npos) << said[0];
}

TEST_F(WebServerTest, AThousandIdleSocketsAreBoundedAndTimedOut) {
  WebSettings settings;
  settings.timeoutSeconds = 2;
  const auto port = serve(settings);
  const std::size_t before = rssKib();
  asio::io_context ioc;
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 1000; ++i) {
    idle.emplace_back(ioc);
    idle.back().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }
  std::this_thread::sleep_for(300ms);
  const std::size_t during = rssKib();
  const WebCounters c = server->counters();
  EXPECT_EQ(c.connectionsOpen, settings.maxConnections);
  // Each beyond maxConnections took the slot of one still waiting for its head.
  EXPECT_EQ(c.connectionsRefused + c.connectionsEvicted, 1000u - static_cast<std::uint64_t>(settings.maxConnections));
  const std::size_t extraKib = during - std::min(during, before);
  RecordProperty("extraKibForAThousandIdleSockets", std::to_string(extraKib));
  EXPECT_LT(extraKib, 16u * 1024) << "KiB more for a thousand idle sockets";
  // The first one is closed by the server (given up for a newer one, or at
  // the time-out).
  char byte = 0;
  beast::error_code ec;
  idle.front().read_some(asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
  idle.clear();
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (server->counters().connectionsOpen > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(request(port, "/api/state").status, 200);
}

// Without a token, only requests sent to a name of this machine are
// answered: a page of another site whose name resolves to 127.0.0.1 (DNS
// rebinding) gets nothing. Any port counts, so that SSH tunnels work.
TEST_F(WebServerTest, WithoutATokenOnlyThisStationsHostNamesAreAnswered) {
  WebSettings settings;
  settings.hostNames = {"station.lan"};
  const auto port = serve(settings);
  struct Case {
    std::string host;
    int status;
  };
  const Case cases[] = {
      {"127.0.0.1", 200},          {"127.0.0.1:8088", 200},          {"localhost", 200},
      {"LocalHost:9000", 200},     {"[::1]:8088", 200},              {"[::1]", 200},
      {"station.lan:8088", 200},   {"STATION.LAN", 200},             {"attacker.example:8088", 403},
      {"attacker.example", 403},   {"127.0.0.1.attacker.example", 403}, {"localhost.attacker.example:80", 403},
      {"station.lan.evil:8088", 403}, {"127.0.0.2", 403},            {"", 403},
  };
  for (const auto& c : cases) {
    for (const char* target : {"/api/recordings", "/", "/files/20261216-120000.csv"}) {
      EXPECT_EQ(request(port, target, {{"Host", c.host}}).status, c.status) << "Host '" << c.host << "' " << target;
    }
  }
  // The live socket: the handshake's Host and Origin follow the same list.
  const auto handshake = [port](const std::string& host, const std::string& origin) {
    asio::io_context ioc;
    websocket::stream<beast::tcp_stream> ws(ioc);
    beast::get_lowest_layer(ws).expires_after(5s);
    beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (!origin.empty()) req.set(http::field::origin, origin);
    }));
    beast::error_code ec;
    ws.handshake(host, "/live", ec);
    return !ec;
  };
  const std::string p = ":" + std::to_string(port);
  EXPECT_TRUE(handshake("127.0.0.1" + p, "http://127.0.0.1" + p));
  EXPECT_TRUE(handshake("station.lan" + p, "http://station.lan" + p));
  EXPECT_TRUE(handshake("localhost" + p, ""));
  EXPECT_FALSE(handshake("attacker.example" + p, "http://attacker.example" + p));
  EXPECT_FALSE(handshake("attacker.example" + p, ""));
  EXPECT_FALSE(handshake("127.0.0.1" + p, "http://attacker.example" + p));
}

// A download goes out from the file in bounded pieces: clients that ask for
// a large recording and never read hold little of the station's memory.
TEST_F(WebServerTest, StalledDownloadsOfALargeFileHoldLittleMemory) {
  const std::string big(40u << 20, 'a');
  write(folder / "20261217-000000.csv", big);
  const auto port = serve();
  EXPECT_EQ(request(port, "/files/20261217-000000.csv").body.size(), big.size()) << "a whole download still arrives";
  const std::size_t before = rssKib();
  asio::io_context ioc;
  std::vector<tcp::socket> stalled;
  const std::string get = "GET /files/20261217-000000.csv HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (int i = 0; i < 30; ++i) {
    stalled.emplace_back(ioc);
    stalled.back().open(tcp::v4());
    stalled.back().set_option(asio::socket_base::receive_buffer_size(4096));
    stalled.back().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    asio::write(stalled.back(), asio::buffer(get));
  }
  std::this_thread::sleep_for(1500ms);
  const std::size_t extraKib = rssKib() - std::min(rssKib(), before);
  RecordProperty("extraKibForThirtyStalledDownloads", std::to_string(extraKib));
  // A few hundred KiB each at most; the whole file each would be 1.2 GB.
  // AddressSanitizer keeps freed pieces in its quarantine and adds their
  // shadow, about 1 MiB a connection here: a looser bound, still far below
  // a whole file each.
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::size_t kKibEach = 4096;
#else
  constexpr std::size_t kKibEach = 300;
#endif
  EXPECT_LT(extraKib, 30u * kKibEach) << "KiB more for thirty stalled downloads of a 40 MB file";
  EXPECT_EQ(request(port, "/api/state").status, 200);
}

// A client that sends its request head a byte at a time is closed after a
// few seconds whatever timeoutSeconds says, and clients that send complete
// requests find room even while every slot holds such a slow head.
TEST_F(WebServerTest, SlowRequestHeadsLeaveRoomForCompleteRequests) {
  WebSettings settings;
  settings.maxConnections = 8;
  settings.timeoutSeconds = 60;
  const auto port = serve(settings);
  asio::io_context ioc;
  tcp::socket first(ioc);
  first.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  asio::write(first, asio::buffer(std::string("GET /api/state HTTP/1.1\r\nHo")));
  const auto started = std::chrono::steady_clock::now();
  char byte = 0;
  beast::error_code ec;
  first.read_some(asio::buffer(&byte, 1), ec);
  const auto closedAfter = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  EXPECT_LT(closedAfter, 10s) << "a head must arrive within a few seconds";

  std::vector<tcp::socket> slow;
  for (int i = 0; i < 30; ++i) {
    slow.emplace_back(ioc);
    slow.back().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    asio::write(slow.back(), asio::buffer(std::string("GET / HTTP/1.1\r\nHo")));
  }
  std::this_thread::sleep_for(300ms);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(request(port, "/api/state").status, 200) << "request " << i;
  EXPECT_LE(server->counters().connectionsOpen, settings.maxConnections);
}

// A live client that never reads (not even the socket's pings) is dropped
// within about five seconds, and said, however large the kernel's buffers.
TEST_F(WebServerTest, LiveClientThatNeverReadsIsDroppedWithinSeconds) {
  const auto port = serve();
  asio::io_context ioc;
  websocket::stream<beast::tcp_stream> stalled(ioc);
  beast::get_lowest_layer(stalled).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  stalled.handshake("127.0.0.1", "/live");
  std::uint64_t pushed = ring.lastSequence();
  const auto started = std::chrono::steady_clock::now();
  while (server->counters().liveClientsDropped == 0 && std::chrono::steady_clock::now() - started < 30s) {
    for (int n = 0; n < 10; ++n) ring.push(sample(static_cast<int>(++pushed)));
    std::this_thread::sleep_for(100ms);
  }
  const auto droppedAfter = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(server->counters().liveClientsDropped, 1u);
  // About five seconds (the queue's length); 8 s leaves room for a loaded machine.
  EXPECT_LT(droppedAfter, 8s) << std::chrono::duration_cast<std::chrono::milliseconds>(droppedAfter).count() << " ms";
  std::lock_guard lock(saidMutex);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("dropped"), std::string::npos) << said[0];
}

// Each start of the server has a stream of its own, named in every samples
// message: a page that reconnects to a restarted station, whose sequence
// numbers begin at 1 again, sees the change and starts afresh.
TEST_F(WebServerTest, EachStartNamesItsOwnLiveStream) {
  const auto port = serve();
  std::this_thread::sleep_for(250ms);
  std::string first;
  {
    LiveClient client(port);
    first = client.nextSamples()["stream"].get<std::string>();
    EXPECT_FALSE(first.empty());
    ring.push(sample(251));
    EXPECT_EQ(client.nextSamples()["stream"], first) << "one stream while the server runs";
  }
  server->stop();
  server.reset();
  const auto again = serve();
  std::this_thread::sleep_for(250ms);
  LiveClient client(again);
  EXPECT_NE(client.nextSamples()["stream"], first);
}

// The page asks for the listing a page at a time, and again every 10 s:
// unchanged, it gets 304 and no body.
TEST_F(WebServerTest, RecordingsComeAPageAtATimeAndOnlyWhenChanged) {
  for (int i = 10; i < 40; ++i) write(folder / ("20261101-1200" + std::to_string(i) + ".csv"), "r");
  const auto port = serve();
  struct Case {
    std::string query;
    std::size_t count;
    std::string firstName;
  };
  const Case cases[] = {
      {"", 32, "20261216-120000"},          {"?limit=5", 5, "20261216-120000"},
      {"?offset=2&limit=3", 3, "20261101-120039"}, {"?offset=31", 1, "20261101-120010"},
      {"?offset=99&limit=5", 0, ""},        {"?limit=junk", 32, "20261216-120000"},
  };
  for (const auto& c : cases) {
    Reply r = request(port, "/api/recordings" + c.query);
    ASSERT_EQ(r.status, 200) << c.query;
    const json list = json::parse(r.body);
    EXPECT_EQ(list.size(), c.count) << c.query;
    if (c.count > 0) EXPECT_EQ(list[0]["name"], c.firstName) << c.query;
    EXPECT_EQ(r.headers["X-Total-Count"], "32") << c.query;
  }
  Reply first = request(port, "/api/recordings?limit=5");
  const std::string tag = first.headers["ETag"];
  ASSERT_FALSE(tag.empty());
  Reply again = request(port, "/api/recordings?limit=5", {{"If-None-Match", tag}});
  EXPECT_EQ(again.status, 304);
  EXPECT_TRUE(again.body.empty());
  write(folder / "20261217-000000.csv", "new");
  Reply changed = request(port, "/api/recordings?limit=5", {{"If-None-Match", tag}});
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(json::parse(changed.body)[0]["name"], "20261217-000000");
}

// The start line names an address one can open: never 0.0.0.0.
TEST(WebPageAddress, NamesAnAddressThatOpensThePage) {
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  const std::string here = name;
  struct Case {
    std::string listen;
    std::string address;
  };
  const Case cases[] = {
      {"127.0.0.1", "http://127.0.0.1:8088/"},
      {"192.168.1.20", "http://192.168.1.20:8088/"},
      {"::1", "http://[::1]:8088/"},
      {"0.0.0.0", "http://" + here + ":8088/"},
      {"::", "http://" + here + ":8088/"},
  };
  for (const auto& c : cases) EXPECT_EQ(pageAddressOf(c.listen, 8088), c.address) << c.listen;
}

// The descriptor limit of a process that serves the page, tried in a child
// process of its own: a soft limit below the hard one is raised, the
// connections are kept to a share of what is left, and files can still be
// created with far more clients knocking than maxConnections allows.
TEST(WebServerLimits, SocketsStayWellBelowTheDescriptorLimit) {
  struct Case {
    rlim_t soft, hard;
  };
  for (const Case c : {Case{256, 256}, Case{256, 512}}) {
    int toChild[2], fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    testing::TempDir dir{"trv_web_limits"};
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // 0: fine; 2: could not start; 3: the soft limit not raised; 4: a
      // file could not be created.
      const rlimit limit{c.soft, c.hard};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
      IoLoop loop;
      loop.start();
      WebSettings settings;
      settings.enabled = true;
      settings.port = 0;
      settings.maxConnections = 2000;
      settings.timeoutSeconds = 30;
      int exitCode = 0;
      {
        WebServer server(loop, settings, {});
        std::string error;
        if (!server.start(error)) ::_exit(2);
        const std::uint16_t port = server.port();
        if (::write(fromChild[1], &port, sizeof port) != sizeof port) ::_exit(2);
        char go = 0;
        if (::read(toChild[0], &go, 1) != 1) ::_exit(2);
        rlimit now{};
        ::getrlimit(RLIMIT_NOFILE, &now);
        if (now.rlim_cur != c.hard) exitCode = 3;
        for (int i = 0; i < 40 && exitCode == 0; ++i) {
          std::ofstream out(dir.path() / ("record" + std::to_string(i) + ".csv"));
          out << "row\n";
          if (!out.flush()) exitCode = 4;
        }
        server.stop();
      }
      loop.stop();
      ::_exit(exitCode);
    }
    std::uint16_t port = 0;
    ASSERT_EQ(::read(fromChild[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    asio::io_context ioc;
    std::vector<tcp::socket> idle;
    for (int i = 0; i < 600; ++i) {
      idle.emplace_back(ioc);
      beast::error_code ec;
      idle.back().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    }
    std::this_thread::sleep_for(700ms);
    ASSERT_EQ(::write(toChild[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "soft " << c.soft << " hard " << c.hard;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "soft " << c.soft << " hard " << c.hard;
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);
  }
}

}  // namespace
}  // namespace trv::net::web
