// The web server's inside, shared by its sources only (web_server.cpp,
// web_http.cpp, web_files.cpp, web_live.cpp); not for anyone else to include.
//
//   WebServer::Impl  the listener, the counters, the open connections and
//                    the live hub, kept alive by every session that uses it
//   Slot             one of maxConnections, moved from session to session
//   HttpSession      one connection answering GET and HEAD (web_http.cpp,
//                    downloads in web_files.cpp)
//   LiveSession      one live WebSocket client (web_live.cpp)
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/web/page_files.h"
#include "network/web/web_server.h"

namespace trv::net::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Request = http::request<http::empty_body>;
using Response = http::response<http::string_body>;

// ------------------------------------------------------------------ server state

class Connection {
 public:
  virtual ~Connection() = default;
  virtual void close() = 0;  // from any thread
};

class LiveSession;

struct WebServer::Impl : std::enable_shared_from_this<WebServer::Impl> {
  Impl(asio::io_context& ioc, WebSettings s, WebSources src)
      : context(ioc), settings(std::move(s)), sources(std::move(src)), strand(asio::make_strand(ioc)),
        acceptor(strand), timer(strand) {}

  asio::io_context& context;
  const WebSettings settings;
  const WebSources sources;
  asio::strand<asio::io_context::executor_type> strand;  // acceptor and the live hub
  tcp::acceptor acceptor;
  asio::steady_timer timer;
  std::atomic<bool> stopping{false};
  std::atomic<std::uint16_t> port{0};

  std::atomic<int> open{0};
  std::atomic<std::uint64_t> refusedConnections{0};
  std::atomic<std::uint64_t> refusedRequests{0};
  std::atomic<std::uint64_t> droppedLive{0};

  std::mutex connectionsMutex;
  std::vector<std::weak_ptr<Connection>> connections;

  // The live hub; touched only on `strand`.
  std::vector<std::weak_ptr<LiveSession>> live;
  std::uint64_t lastSequence = 0;  // the last sample sent to the live clients
  std::uint64_t lastVersion = 0;   // the last state version sent
  std::chrono::steady_clock::time_point lastStateSent{};
  std::atomic<int> liveCount{0};

  void track(const std::shared_ptr<Connection>& c);
  void closeAll();
  void say(const std::string& line) const {
    if (sources.say) sources.say(line);
  }
  bool authorised(const Request& req) const;  // web_http.cpp
  std::string stateText(bool asMessage) const;

  void accept();
  void tick();                                             // web_live.cpp
  void join(const std::shared_ptr<LiveSession>& session);  // web_live.cpp
};

// One slot of maxConnections, handed from the HTTP session to the live
// session that an upgrade turns it into, and given back when the last
// owner ends.
class Slot {
 public:
  explicit Slot(std::shared_ptr<WebServer::Impl> server) : server_(std::move(server)) {}
  ~Slot() {
    if (server_) server_->open.fetch_sub(1);
  }
  Slot(Slot&& other) noexcept : server_(std::move(other.server_)) {}
  Slot& operator=(Slot&&) = delete;
  WebServer::Impl& server() const { return *server_; }
  const std::shared_ptr<WebServer::Impl>& shared() const { return server_; }

 private:
  std::shared_ptr<WebServer::Impl> server_;
};

// ------------------------------------------------------------------ live socket

class LiveSession final : public Connection, public std::enable_shared_from_this<LiveSession> {
 public:
  LiveSession(beast::tcp_stream&& stream, Slot slot) : ws_(std::move(stream)), slot_(std::move(slot)) {}
  ~LiveSession() override {
    if (joined_) slot_.server().liveCount.fetch_sub(1);
  }

  void start(Request req);
  // From the hub: queue one message; a client whose queue is full is dropped.
  void deliver(std::shared_ptr<const std::string> message);
  void close() override;

 private:
  void read();
  void write();
  void drop();
  void shut();

  websocket::stream<beast::tcp_stream> ws_;
  Slot slot_;
  Request request_;
  beast::flat_buffer in_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  bool writing_ = false;
  bool closed_ = false;
  bool joined_ = false;
};

// ------------------------------------------------------------------ HTTP

class HttpSession final : public Connection, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, Slot slot)
      : stream_(std::move(socket)), slot_(std::move(slot)), buffer_(server().settings.maxHeaderBytes + 512) {}

  void start();
  void close() override;

 private:
  WebServer::Impl& server() const { return slot_.server(); }

  void read();
  void onRead(beast::error_code ec);
  void upgrade(Request req);
  Response refusal(http::status status, std::string_view why);
  Response route(const Request& req);
  Response pageFile(const Request& req, const PageFile& file);
  Response download(std::string_view name);  // web_files.cpp
  static Response json(std::string body);
  void answer(Response res, bool keepAlive);
  void afterWrite(beast::error_code ec, bool keepAlive);

  beast::tcp_stream stream_;
  Slot slot_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::shared_ptr<Response> response_;
  bool head_ = false;  // the request being answered is a HEAD
};

}  // namespace trv::net::web
