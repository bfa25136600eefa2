#include "network/web/web_server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "network/web/page_files.h"
#include "network/web/recordings.h"
#include "network/web/web_json.h"

namespace trv::net::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Request = http::request<http::empty_body>;
using Response = http::response<http::string_body>;

// How often the live clients get what is new: ten times a second, so a
// sample reaches the page about 50 ms (at most 100 ms) after its frame.
constexpr auto kLiveTick = std::chrono::milliseconds(100);
// The state is sent at least this often even when it did not change, so
// that a page sees reception stop.
constexpr auto kStateEvery = std::chrono::seconds(1);
// A download larger than this is refused rather than held in memory (a
// recording of ten minutes is about 3 MB).
constexpr std::uintmax_t kMaxDownloadBytes = 64u << 20;
// What a live client may send (it never needs to): bytes per message.
constexpr std::size_t kMaxLiveReadBytes = 1024;

std::int64_t utcMillisNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Equal in a time that depends only on the length of `given`, not on where
// the first difference is.
bool constantTimeEqual(std::string_view given, std::string_view expected) {
  unsigned char diff = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < given.size(); ++i) {
    const unsigned char e = expected.empty() ? 0 : static_cast<unsigned char>(expected[i % expected.size()]);
    diff |= static_cast<unsigned char>(given[i]) ^ e;
  }
  return diff == 0;
}

// The value of `name` in a query ("a=1&token=x") or a cookie header
// ("a=1; trv_token=x"), split at `separator`.
std::optional<std::string_view> pairValue(std::string_view text, std::string_view name, char separator) {
  while (!text.empty()) {
    const auto end = text.find(separator);
    std::string_view pair = text.substr(0, end);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return pair.substr(name.size() + 1);
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

constexpr std::string_view kCookie = "trv_token";

// No Origin (a program, not a browser page), or an Origin whose host and
// port are the Host the request was sent to.
bool sameOrigin(const Request& req) {
  const auto origin = req.find(http::field::origin);
  if (origin == req.end()) return true;
  const auto host = req.find(http::field::host);
  if (host == req.end()) return false;
  std::string_view o(origin->value().data(), origin->value().size());
  for (std::string_view scheme : {"http://", "https://"}) {
    if (o.starts_with(scheme)) {
      o.remove_prefix(scheme.size());
      return o == std::string_view(host->value().data(), host->value().size());
    }
  }
  return false;
}

}  // namespace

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

  void track(const std::shared_ptr<Connection>& c) {
    std::lock_guard lock(connectionsMutex);
    std::erase_if(connections, [](const auto& w) { return w.expired(); });
    connections.push_back(c);
  }
  void closeAll() {
    std::vector<std::shared_ptr<Connection>> all;
    {
      std::lock_guard lock(connectionsMutex);
      for (auto& w : connections) {
        if (auto c = w.lock()) all.push_back(std::move(c));
      }
      connections.clear();
    }
    for (auto& c : all) c->close();  // outside the lock
  }
  void say(const std::string& line) const {
    if (sources.say) sources.say(line);
  }
  bool authorised(const Request& req) const {
    if (settings.token.empty()) return true;
    if (const auto auth = req.find(http::field::authorization); auth != req.end()) {
      const std::string_view v(auth->value().data(), auth->value().size());
      if (v.starts_with("Bearer ") && constantTimeEqual(v.substr(7), settings.token)) return true;
    }
    if (const auto cookie = req.find(http::field::cookie); cookie != req.end()) {
      const auto v = pairValue(std::string_view(cookie->value().data(), cookie->value().size()), kCookie, ';');
      if (v && constantTimeEqual(*v, settings.token)) return true;
    }
    const std::string_view target(req.target().data(), req.target().size());
    if (const auto q = target.find('?'); q != std::string_view::npos) {
      const auto v = pairValue(target.substr(q + 1), "token", '&');
      if (v && constantTimeEqual(*v, settings.token)) return true;
    }
    return false;
  }
  std::string stateText(bool asMessage) const {
    const StationState s = sources.board != nullptr ? sources.board->snapshot() : StationState{};
    const std::uint64_t v = sources.board != nullptr ? sources.board->version() : 0;
    return stateJson(s, v, utcMillisNow(), sources.languageNumber ? sources.languageNumber() : 1, asMessage);
  }

  void accept();
  void tick();
  void join(const std::shared_ptr<LiveSession>& session);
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

  void start(Request req) {
    request_ = std::move(req);  // read by the handshake until it completes
    beast::get_lowest_layer(ws_).expires_never();  // the socket's own time-outs from here on
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMaxLiveReadBytes);
    ws_.async_accept(request_, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->joined_ = true;
      self->slot_.server().liveCount.fetch_add(1);
      asio::post(self->slot_.server().strand, [self] { self->slot_.server().join(self); });
      self->read();
    });
  }

  // From the hub: queue one message; a client whose queue is full is dropped.
  void deliver(std::shared_ptr<const std::string> message) {
    asio::post(ws_.get_executor(), [self = shared_from_this(), message = std::move(message)]() mutable {
      if (self->closed_) return;
      if (self->queue_.size() >= self->slot_.server().settings.liveQueueMessages) {
        self->drop();
        return;
      }
      self->queue_.push_back(std::move(message));
      if (!self->writing_) self->write();
    });
  }

  void close() override {
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->shut(); });
  }

 private:
  void read() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->shut();
      self->in_.consume(self->in_.size());  // the page sends nothing that matters
      self->read();
    });
  }
  void write() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(*queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->queue_.pop_front();
      if (ec || self->closed_) {
        self->writing_ = false;
        self->queue_.clear();
        return self->shut();
      }
      if (self->queue_.empty()) {
        self->writing_ = false;
      } else {
        self->write();
      }
    });
  }
  void drop() {
    const auto n = slot_.server().droppedLive.fetch_add(1) + 1;
    beast::error_code ec;
    const auto peer = beast::get_lowest_layer(ws_).socket().remote_endpoint(ec);
    slot_.server().say("web: live client " + (ec ? std::string("?") : peer.address().to_string()) +
                       " dropped: it did not keep up (" + std::to_string(n) + " in all)");
    shut();
  }
  void shut() {
    if (closed_) return;
    closed_ = true;
    // The message being written stays until its write completes (its
    // buffer is in use); the rest go now.
    if (writing_) {
      queue_.resize(1);
    } else {
      queue_.clear();
    }
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).close();
  }

  websocket::stream<beast::tcp_stream> ws_;
  Slot slot_;
  Request request_;
  beast::flat_buffer in_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  bool writing_ = false;
  bool closed_ = false;
  bool joined_ = false;
};

void WebServer::Impl::join(const std::shared_ptr<LiveSession>& session) {
  // The last minute up to what the others have been sent, then the state;
  // from the next tick on the same batches as everyone.
  if (sources.ring != nullptr) {
    std::vector<LiveSample> history;
    sources.ring->readAfter(0, history, WebServer::kMaxBatchSamples);
    std::erase_if(history, [this](const LiveSample& s) { return s.sequence > lastSequence; });
    if (!history.empty()) session->deliver(std::make_shared<const std::string>(samplesMessage(history)));
  }
  session->deliver(std::make_shared<const std::string>(stateText(true)));
  live.push_back(session);
}

void WebServer::Impl::tick() {
  if (stopping) return;
  std::erase_if(live, [](const auto& w) { return w.expired(); });
  std::vector<std::shared_ptr<const std::string>> messages;
  if (sources.ring != nullptr) {
    std::vector<LiveSample> batch;
    sources.ring->readAfter(lastSequence, batch, WebServer::kMaxBatchSamples);
    if (!batch.empty()) {
      lastSequence = batch.back().sequence;
      if (!live.empty()) messages.push_back(std::make_shared<const std::string>(samplesMessage(batch)));
    }
  }
  const auto now = std::chrono::steady_clock::now();
  const std::uint64_t version = sources.board != nullptr ? sources.board->version() : 0;
  if (!live.empty() && (version != lastVersion || now - lastStateSent >= kStateEvery)) {
    messages.push_back(std::make_shared<const std::string>(stateText(true)));
    lastVersion = version;
    lastStateSent = now;
  }
  for (const auto& w : live) {
    if (auto s = w.lock()) {
      for (const auto& m : messages) s->deliver(m);
    }
  }
  timer.expires_after(kLiveTick);
  timer.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (!ec) self->tick();
  });
}

// ------------------------------------------------------------------ HTTP

class HttpSession final : public Connection, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, Slot slot)
      : stream_(std::move(socket)), slot_(std::move(slot)), buffer_(server().settings.maxHeaderBytes + 512) {}

  void start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
  }
  void close() override {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      self->stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
      self->stream_.close();
    });
  }

 private:
  WebServer::Impl& server() const { return slot_.server(); }

  void read() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server().settings.maxHeaderBytes));
    parser_->body_limit(0);
    stream_.expires_after(std::chrono::seconds(server().settings.timeoutSeconds));
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->onRead(ec);
    });
  }

  void onRead(beast::error_code ec) {
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      return answer(refusal(http::status::request_header_fields_too_large, "request head too large"), false);
    }
    if (ec == http::error::body_limit || ec == http::error::unexpected_body) {
      return answer(refusal(http::status::payload_too_large, "no request body is taken"), false);
    }
    if (ec) return close();  // time-out, end of stream, a broken request line
    head_ = parser_->get().method() == http::verb::head;
    Request req = parser_->release();
    if (websocket::is_upgrade(req)) return upgrade(std::move(req));
    Response res = route(req);
    answer(std::move(res), req.keep_alive());
  }

  void upgrade(Request req) {
    const std::string_view target(req.target().data(), req.target().size());
    if (target.substr(0, target.find('?')) != "/live") {
      return answer(refusal(http::status::not_found, "no such live socket"), false);
    }
    if (!server().authorised(req)) return answer(refusal(http::status::unauthorized, "token needed"), false);
    // Browsers send the page's origin with a WebSocket handshake and let any
    // other site's page open one too: only the station's own page may.
    if (!sameOrigin(req)) return answer(refusal(http::status::forbidden, "another site's page"), false);
    const auto owner = slot_.shared();  // the slot moves on with the stream
    auto session = std::make_shared<LiveSession>(std::move(stream_), std::move(slot_));
    owner->track(session);
    session->start(std::move(req));
  }

  Response refusal(http::status status, std::string_view why) {
    server().refusedRequests.fetch_add(1);
    Response res{status, 11};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::string(why) + "\n";
    return res;
  }

  Response route(const Request& req) {
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      Response res = refusal(http::status::method_not_allowed, "read only: GET and HEAD");
      res.set(http::field::allow, "GET, HEAD");
      return res;
    }
    const std::string_view target(req.target().data(), req.target().size());
    // Only origin-form targets ("/path?query"); an absolute URI or "*" is refused.
    if (!target.starts_with('/')) return refusal(http::status::bad_request, "bad request target");
    const std::string_view path = target.substr(0, target.find('?'));

    for (const auto& file : pageFiles()) {
      if (path == file.path) return pageFile(req, file);
    }
    if (!server().authorised(req)) return refusal(http::status::unauthorized, "token needed");
    const auto& folder = server().sources.recordingsFolder;
    if (path == "/api/state") return json(server().stateText(false));
    if (path == "/api/recordings") return json(recordingsJson(listRecordings(folder)));
    // Names are matched against the listing as they stand: nothing is
    // decoded, so "%2e%2e" is just a name that is not there.
    constexpr std::string_view kRecording = "/api/recordings/";
    if (path.starts_with(kRecording)) {
      const auto entry = findRecording(folder, std::string(path.substr(kRecording.size())));
      if (!entry) return refusal(http::status::not_found, "no such recording");
      std::optional<std::string> summary;
      if (entry->hasSummary) summary = readRegularFile(folder / (entry->name + ".txt"), 1u << 20);
      return json(recordingJson(*entry, summary));
    }
    constexpr std::string_view kFiles = "/files/";
    if (path.starts_with(kFiles)) {
      const auto file = findDownload(folder, std::string(path.substr(kFiles.size())));
      if (!file) return refusal(http::status::not_found, "no such file");
      auto data = readRegularFile(*file, kMaxDownloadBytes);
      if (!data) return refusal(http::status::not_found, "the file cannot be read");
      Response res{http::status::ok, 11};
      res.set(http::field::content_type, contentTypeOf(*file));
      if (file->extension() != ".png") {
        res.set(http::field::content_disposition, "attachment; filename=\"" + file->filename().string() + "\"");
      }
      res.set(http::field::cache_control, "no-cache");
      res.body() = std::move(*data);
      return res;
    }
    return refusal(http::status::not_found, "not found");
  }

  Response pageFile(const Request& req, const PageFile& file) {
    Response res{http::status::ok, 11};
    res.set(http::field::content_type, std::string(file.contentType));
    res.set(http::field::cache_control, "no-cache");
    res.body() = std::string(file.body);
    // Opened with the right ?token=: the page's own requests carry it from
    // here on as a cookie that scripts cannot read.
    if (file.path == "/" && !server().settings.token.empty() && server().authorised(req)) {
      res.set(http::field::set_cookie,
              std::string(kCookie) + "=" + server().settings.token + "; Path=/; HttpOnly; SameSite=Strict");
    }
    return res;
  }

  static Response json(std::string body) {
    Response res{http::status::ok, 11};
    res.set(http::field::content_type, "application/json");
    res.set(http::field::cache_control, "no-store");
    res.body() = std::move(body);
    return res;
  }

  void answer(Response res, bool keepAlive) {
    const bool head = head_;
    head_ = false;
    res.set(http::field::server, "trevalo-station");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Content-Security-Policy",
            "default-src 'self'; img-src 'self'; connect-src 'self'; style-src 'self'; script-src 'self'; "
            "frame-ancestors 'none'");
    res.set("Referrer-Policy", "no-referrer");
    res.keep_alive(keepAlive);
    res.prepare_payload();
    if (head) res.body().clear();  // Content-Length stays that of the GET
    response_ = std::make_shared<Response>(std::move(res));
    stream_.expires_after(std::chrono::seconds(server().settings.timeoutSeconds));
    if (head) {
      auto sr = std::make_shared<http::response_serializer<http::string_body>>(*response_);
      http::async_write_header(stream_, *sr,
                               [self = shared_from_this(), sr, keepAlive](beast::error_code ec, std::size_t) {
                                 self->afterWrite(ec, keepAlive);
                               });
      return;
    }
    http::async_write(stream_, *response_, [self = shared_from_this(), keepAlive](beast::error_code ec, std::size_t) {
      self->afterWrite(ec, keepAlive);
    });
  }

  void afterWrite(beast::error_code ec, bool keepAlive) {
    response_.reset();
    if (ec || !keepAlive) {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      stream_.close();
      return;
    }
    read();
  }

  beast::tcp_stream stream_;
  Slot slot_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::shared_ptr<Response> response_;
  bool head_ = false;  // the request being answered is a HEAD
};

void WebServer::Impl::accept() {
  acceptor.async_accept(asio::make_strand(context), [self = shared_from_this()](beast::error_code ec,
                                                                                  tcp::socket socket) {
    if (self->stopping || !self->acceptor.is_open()) return;
    if (!ec) {
      if (self->open.load() >= self->settings.maxConnections) {
        // Full: a short refusal without waiting for the client, then closed.
        self->refusedConnections.fetch_add(1);
        static constexpr std::string_view kBusy =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        beast::error_code ignored;
        socket.non_blocking(true, ignored);
        socket.write_some(asio::buffer(kBusy), ignored);
        socket.close(ignored);
      } else {
        self->open.fetch_add(1);
        auto session = std::make_shared<HttpSession>(std::move(socket), Slot(self));
        self->track(session);
        session->start();
      }
    }
    self->accept();
  });
}

// ------------------------------------------------------------------ WebServer

WebServer::WebServer(IoLoop& loop, WebSettings settings, WebSources sources)
    : loop_(loop), impl_(std::make_shared<Impl>(loop.context(), std::move(settings), std::move(sources))) {}

WebServer::~WebServer() { stop(); }

bool WebServer::start(std::string& error) {
  error = checkWebSettings(impl_->settings);
  if (!error.empty()) return false;
  beast::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address(impl_->settings.address, ec), impl_->settings.port);
  auto& a = impl_->acceptor;
  a.open(endpoint.protocol(), ec);
  if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(endpoint, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "cannot listen on " + impl_->settings.address + " port " + std::to_string(impl_->settings.port) + ": " +
            ec.message();
    beast::error_code ignored;
    a.close(ignored);
    return false;
  }
  impl_->port = a.local_endpoint(ec).port();
  asio::post(impl_->strand, [impl = impl_] {
    impl->accept();
    impl->tick();
  });
  return true;
}

void WebServer::stop() {
  if (!impl_ || impl_->stopping.exchange(true)) return;
  auto impl = impl_;
  auto work = [impl] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    impl->timer.cancel();
    impl->closeAll();
  };
  if (!loop_.running()) {
    work();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  asio::post(impl_->strand, [&work, &done] {
    work();
    done.set_value();
  });
  finished.wait();
}

std::uint16_t WebServer::port() const { return impl_->port.load(); }

WebCounters WebServer::counters() const {
  return {impl_->refusedConnections.load(), impl_->refusedRequests.load(), impl_->droppedLive.load(),
          impl_->open.load(), impl_->liveCount.load()};
}

}  // namespace trv::net::web
