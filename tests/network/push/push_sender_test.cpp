// The push sender against a small HTTP server of the test's own (Beast, on
// a free loopback port) that answers 200, answers 500 or never answers.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "network/push/push_sender.h"

namespace trv::net {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;

struct Request {
  std::string target;
  std::string contentType;
  std::string title;
  std::string priority;
  std::string tags;
  std::string authorization;
  std::string body;
};

class TestHttpServer {
 public:
  enum class Mode { Ok, Error500, Hang };

  explicit TestHttpServer(Mode mode) : mode_(mode), acceptor_(context_, {boost::asio::ip::address_v4::loopback(), 0}) {
    accept();
    thread_ = std::jthread([this] { context_.run(); });
  }
  ~TestHttpServer() {
    context_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  bool waitForRequests(std::size_t n, std::chrono::milliseconds limit = 10s) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (requests().size() < n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

 private:
  struct Session {
    explicit Session(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::response<http::string_body> response;
  };

  void accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      read(std::make_shared<Session>(std::move(socket)));
      accept();
    });
  }

  void read(std::shared_ptr<Session> s) {
    http::async_read(s->socket, s->buffer, s->request, [this, s](beast::error_code ec, std::size_t) {
      if (ec) return;
      const auto field = [&](auto name) { return std::string(s->request[name]); };
      {
        std::lock_guard lock(mutex_);
        requests_.push_back({std::string(s->request.target()), field(http::field::content_type), field("Title"),
                             field("Priority"), field("Tags"), field(http::field::authorization),
                             s->request.body()});
      }
      if (mode_ == Mode::Hang) {
        hung_.push_back(s);  // kept open, never answered
        return;
      }
      s->response.result(mode_ == Mode::Ok ? http::status::ok : http::status::internal_server_error);
      s->response.body() = "{}";
      s->response.prepare_payload();
      http::async_write(s->socket, s->response, [s](beast::error_code, std::size_t) {
        beast::error_code ignored;
        s->socket.shutdown(tcp::socket::shutdown_both, ignored);
      });
    });
  }

  Mode mode_;
  boost::asio::io_context context_;
  tcp::acceptor acceptor_;
  std::vector<std::shared_ptr<Session>> hung_;  // the server's thread only
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::jthread thread_;
};

class Said {
 public:
  PushSender::Say sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      text_ += line + "\n";
    };
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

PushSettings settingsFor(std::string url, int timeoutSeconds, int attempts) {
  PushSettings s;
  s.url = std::move(url);
  s.timeoutSeconds = timeoutSeconds;
  s.attempts = attempts;
  return s;
}

PushMessage alert() {
  return {.title = "Trevalo home: shaking 4",
          .text = "JMA intensity 3.7 (class 4)",
          .priority = 5,
          .tags = {"warning", "house"},
          .eventJson = R"({"class":4})"};
}

TEST(PushSender, SendsNtfyHeadersOrAJsonBody) {
  TestHttpServer server(TestHttpServer::Mode::Ok);
  const struct {
    PushSettings::Format format;
    Request expected;
  } cases[] = {
      {PushSettings::Format::Ntfy,
       {"/alerts", "text/plain; charset=utf-8", "Trevalo home: shaking 4", "5", "warning,house", "Bearer tok-1",
        "JMA intensity 3.7 (class 4)"}},
      {PushSettings::Format::Json,
       {"/alerts", "application/json", "", "", "", "Bearer tok-1",
        R"j({"event":{"class":4},"message":"JMA intensity 3.7 (class 4)","priority":5,"tags":["warning","house"],)j"
        R"j("title":"Trevalo home: shaking 4"})j"}},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    Said said;
    PushSettings settings = settingsFor(server.url("/alerts"), 10, 1);
    settings.format = c.format;
    settings.token = "tok-1";
    PushSender sender(settings, said.sink());
    ASSERT_TRUE(sender.push(alert()));
    ASSERT_TRUE(sender.drainFor(10s));
    EXPECT_EQ(sender.sent(), 1u) << said.text();
    ASSERT_TRUE(server.waitForRequests(++n));
    const Request r = server.requests().back();
    EXPECT_EQ(r.target, c.expected.target);
    EXPECT_EQ(r.contentType, c.expected.contentType);
    EXPECT_EQ(r.title, c.expected.title);
    EXPECT_EQ(r.priority, c.expected.priority);
    EXPECT_EQ(r.tags, c.expected.tags);
    EXPECT_EQ(r.authorization, c.expected.authorization);
    EXPECT_EQ(r.body, c.expected.body);
  }
}

TEST(PushSender, AServerErrorIsRetriedWithABackoffThenGivenUpCountedAndSaid) {
  TestHttpServer server(TestHttpServer::Mode::Error500);
  Said said;
  PushSettings settings = settingsFor(server.url("/secret-topic"), 10, 3);
  settings.retryFirst = 50ms;
  PushSender sender(settings, said.sink());
  sender.push(alert());
  ASSERT_TRUE(sender.drainFor(10s));
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(sender.sent(), 0u);
  EXPECT_EQ(sender.failed(), 1u);
  const std::string text = said.text();
  EXPECT_NE(text.find("failed: HTTP status 500; trying again in 50 ms"), std::string::npos) << text;
  EXPECT_NE(text.find("trying again in 100 ms"), std::string::npos) << text;
  EXPECT_NE(text.find("given up: HTTP status 500"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret-topic"), std::string::npos) << "the URL's path was said:\n" << text;
}

TEST(PushSender, AHangingServerTimesOutAndAFullQueueDropsWithoutWaiting) {
  TestHttpServer server(TestHttpServer::Mode::Hang);
  Said said;
  {
    PushSender sender(settingsFor(server.url("/hook"), 1, 1), said.sink(), 2);
    ASSERT_TRUE(sender.push(alert()));
    ASSERT_TRUE(server.waitForRequests(1));  // in hand, hanging
    // push() never waits for the request in hand: two fit, the third drops.
    EXPECT_TRUE(sender.push(alert()));
    EXPECT_TRUE(sender.push(alert()));
    EXPECT_FALSE(sender.push(alert()));
    ASSERT_TRUE(sender.drainFor(20s));
    EXPECT_EQ(sender.failed(), 3u);
    EXPECT_EQ(sender.dropped(), 1u);
  }
  const std::string text = said.text();
  EXPECT_NE(text.find("given up: no answer within 1 s"), std::string::npos) << text;
  EXPECT_NE(text.find("queue full, 1 messages dropped (1 in all)"), std::string::npos) << text;

  // Going away abandons a hanging request at once (the time limit is long).
  PushSender sender(settingsFor(server.url("/hook"), 60, 1), said.sink());
  sender.push(alert());
  ASSERT_TRUE(server.waitForRequests(4));  // three above (one was dropped), then this one
}

}  // namespace
}  // namespace trv::net
