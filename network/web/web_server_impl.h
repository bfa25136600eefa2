// The web server's inside, shared by its sources only (web_server.cpp,
// web_http.cpp, web_files.cpp, web_live.cpp, web_fdsn.cpp); not for anyone else to include.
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
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <string>
#include <string_view>
#include <vector>

#include "network/web/page_files.h"
#include "network/web/recordings.h"
#include "network/web/web_server.h"

namespace trv::net::fdsn {
struct FdsnAnswer;
}

namespace trv::net::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Request = http::request<http::empty_body>;
using Response = http::response<http::string_body>;
using FileResponse = http::response<http::file_body>;

// ------------------------------------------------------------------ server state

class Connection {
 public:
  virtual ~Connection() = default;
  virtual void close() = 0;  // from any thread
};

class LiveSession;
class HttpSession;
struct FdsnStream;

struct WebServer::Impl : std::enable_shared_from_this<WebServer::Impl> {
  Impl(asio::io_context& ioc, WebSettings s, WebSources src)
      : context(ioc), settings(std::move(s)), sources(std::move(src)), strand(asio::make_strand(ioc)),
        acceptor(strand), timer(strand), streamId(randomStreamId()) {}
  static std::string randomStreamId();  // web_server.cpp

  asio::io_context& context;
  const WebSettings settings;
  const WebSources sources;
  asio::strand<asio::io_context::executor_type> strand;  // acceptor and the live hub
  tcp::acceptor acceptor;
  asio::steady_timer timer;
  std::atomic<bool> stopping{false};
  std::atomic<std::uint16_t> port{0};
  // maxConnections as the descriptor limit allows it (set by start()).
  std::atomic<int> connectionLimit{1};
  // This start's live stream: a page that reconnects and finds another one
  // (the station restarted, its sequence numbers begin at 1 again) starts
  // its traces afresh. 16 hex digits, random.
  const std::string streamId;

  std::atomic<int> open{0};
  std::atomic<std::uint64_t> refusedConnections{0};
  std::atomic<std::uint64_t> refusedRequests{0};
  std::atomic<std::uint64_t> droppedLive{0};
  std::atomic<std::uint64_t> evictedConnections{0};

  // The HTTP sessions waiting for a request head, the longest waiting
  // first: when every slot is taken, a new connection takes the slot of the
  // first of them, so that clients trickling heads never lock out those
  // that send a whole request at once.
  std::mutex waitingMutex;
  std::list<std::weak_ptr<HttpSession>> waiting;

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
  // Without a token: whether the request's Host names this machine
  // (web_http.cpp). With one, always true: the token decides.
  bool hostAllowed(const Request& req) const;
  // Frees the slot of the session waiting longest for its head and closes
  // it; false when none waits.
  bool evictWaiting();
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
  ~Slot() { release(); }
  Slot(Slot&& other) noexcept : server_(std::move(other.server_)), released_(other.released_.exchange(true)) {}
  // Gives the slot back before its owner ends (an evicted session).
  void release() {
    if (server_ && !released_.exchange(true)) server_->open.fetch_sub(1);
  }
  Slot& operator=(Slot&&) = delete;
  WebServer::Impl& server() const { return *server_; }
  const std::shared_ptr<WebServer::Impl>& shared() const { return server_; }

 private:
  std::shared_ptr<WebServer::Impl> server_;
  std::atomic<bool> released_{false};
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
  // Called by the server with its waitingMutex held: this session leaves the
  // waiting list, gives its slot back and is closed.
  void evict();

 private:
  friend struct WebServer::Impl;
  WebServer::Impl& server() const { return slot_.server(); }
  void startWaiting();
  bool stopWaiting();  // false when it was evicted

  void read();
  void onRead(beast::error_code ec);
  void upgrade(Request req);
  Response refusal(http::status status, std::string_view why);
  std::variant<Response, FileResponse> route(const Request& req);
  // The archive's views, drawn on their worker and answered from there
  // (web_archive.cpp); false when the request is not for them.
  bool archiveRequest(const Request& req, bool keepAlive);
  Response pageFile(const Request& req, const PageFile& file);
  // A download, streamed from the file (web_files.cpp); a refusal when
  // there is no such file.
  std::variant<Response, FileResponse> download(std::string_view name);
  Response recordingsPage(const Request& req, std::vector<RecordingEntry> list);
  static Response json(std::string body);
  void answer(Response res, bool keepAlive);
  void answer(FileResponse res, bool keepAlive);
  template <class Body>
  void send(http::response<Body> res, bool keepAlive);
  template <class Body>
  void writePiece(std::shared_ptr<http::response<Body>> response,
                  std::shared_ptr<http::response_serializer<Body>> sr, bool keepAlive);
  void afterWrite(beast::error_code ec, bool keepAlive);
  // The FDSN web services (web_fdsn.cpp): a request under /fdsnws/, its
  // head read and its body (a POST's) not yet.
  void fdsn();
  void fdsnAnswer(std::string body);
  void fdsnRespond(fdsn::FdsnAnswer answer, bool keepAlive, bool challenge);
  void fdsnPiece(std::shared_ptr<FdsnStream> stream, bool keepAlive);

  beast::tcp_stream stream_;
  Slot slot_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::shared_ptr<http::request_parser<http::string_body>> fdsnPost_;  // a POST to /fdsnws/ being answered
  bool head_ = false;  // the request being answered is a HEAD
  // The place in the server's waiting list while a head is awaited
  // (guarded by the server's waitingMutex).
  std::optional<std::list<std::weak_ptr<HttpSession>>::iterator> waitingAt_;
};

}  // namespace trv::net::web
