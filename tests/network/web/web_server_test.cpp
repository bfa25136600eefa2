// The web server over real sockets on 127.0.0.1: the API and the downloads,
// the refusals (paths outside the listing, methods, bodies, huge heads), the
// token, the live socket with a slow client beside a quick one, and a
// thousand idle sockets.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
                              .say = [this](const std::string& line) {
                                std::lock_guard lock(saidMutex);
                                said.push_back(line);
                              }});
    std::string error;
    EXPECT_TRUE(server->start(error)) << error;
    return server->port();
  }

  testing::TempDir dir{"trv_web_server"};
  fs::path folder = dir.path() / "Accelerogram";
  StationStateBoard board;
  LiveSampleRing ring;
  IoLoop loop;
  std::optional<WebServer> server;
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
  const std::string two = "HEAD /api/state HTTP/1.1\r\nHost: x\r\n\r\nGET /api/recordings HTTP/1.1\r\nHost: x\r\n\r\n";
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
  EXPECT_EQ(opened.headers["Set-Cookie"], "trv_token=s3cret-Token_42; Path=/; HttpOnly; SameSite=Strict");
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
  EXPECT_EQ(c.connectionsRefused, 1000u - static_cast<std::uint64_t>(settings.maxConnections));
  const std::size_t extraKib = during - std::min(during, before);
  RecordProperty("extraKibForAThousandIdleSockets", std::to_string(extraKib));
  EXPECT_LT(extraKib, 16u * 1024) << "KiB more for a thousand idle sockets";
  // The first one, which got a slot, is closed by the server after the time-out.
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

}  // namespace
}  // namespace trv::net::web
