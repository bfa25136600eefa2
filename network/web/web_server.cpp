// The WebServer itself: the listener that hands each connection a slot and
// an HttpSession (web_http.cpp), start, stop and the counters.
#include "network/web/web_server.h"

#include <boost/asio/post.hpp>
#include <future>

#include "network/web/web_json.h"
#include "network/web/web_server_impl.h"

namespace trv::net::web {
namespace {

std::int64_t utcMillisNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// ------------------------------------------------------------------ server state

void WebServer::Impl::track(const std::shared_ptr<Connection>& c) {
  std::lock_guard lock(connectionsMutex);
  std::erase_if(connections, [](const auto& w) { return w.expired(); });
  connections.push_back(c);
}

void WebServer::Impl::closeAll() {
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

std::string WebServer::Impl::stateText(bool asMessage) const {
  const StationState s = sources.board != nullptr ? sources.board->snapshot() : StationState{};
  const std::uint64_t v = sources.board != nullptr ? sources.board->version() : 0;
  return stateJson(s, v, utcMillisNow(), sources.languageNumber ? sources.languageNumber() : 1, asMessage);
}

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
