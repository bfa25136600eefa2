// The WebServer itself: the listener that hands each connection a slot and
// an HttpSession (web_http.cpp), start, stop and the counters.
#include "network/web/web_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstdio>
#include <future>
#include <random>

#include "network/web/web_json.h"
#include "network/web/web_server_impl.h"
#include "platform/descriptor_limit.h"

namespace trv::net::web {
namespace {

std::int64_t utcMillisNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The web server's share of the descriptors the process may use (after
// raising its soft limit): half, so that files, the archive, SeedLink and
// MQTT always find descriptors however many clients knock.
int descriptorShare() {
  return static_cast<int>(std::max<std::size_t>(platform::raiseDescriptorLimit() / 2, 1));
}

}  // namespace

std::string WebServer::Impl::randomStreamId() {
  std::random_device random;
  const std::uint64_t id = (static_cast<std::uint64_t>(random()) << 32) ^ random();
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(id));
  return text;
}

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
      // Full: the connection waiting longest for its request head gives its
      // slot up; only when every slot is busy answering or live is the new
      // one refused.
      if (self->open.load() >= self->connectionLimit.load()) self->evictWaiting();
      if (self->open.load() >= self->connectionLimit.load()) {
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
  const int share = descriptorShare();
  impl_->connectionLimit = std::min(impl_->settings.maxConnections, share);
  if (share < impl_->settings.maxConnections) {
    impl_->say("web: maxConnections " + std::to_string(impl_->settings.maxConnections) + " lowered to " +
               std::to_string(share) + ", half of the descriptors this process may open, so that recording " +
               "never runs out of them");
  }
  beast::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address(impl_->settings.address, ec), impl_->settings.port);
  auto& a = impl_->acceptor;
  a.open(endpoint.protocol(), ec);
  // Not handed on to programs this process starts: they would hold the
  // port after the station ends, and a restart could not listen again.
  if (!ec && ::fcntl(a.native_handle(), F_SETFD, FD_CLOEXEC) != 0) ec.assign(errno, boost::system::system_category());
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
  return {.connectionsRefused = impl_->refusedConnections.load(),
          .connectionsEvicted = impl_->evictedConnections.load(),
          .requestsRefused = impl_->refusedRequests.load(),
          .liveClientsDropped = impl_->droppedLive.load(),
          .connectionsOpen = impl_->open.load(),
          .liveClients = impl_->liveCount.load(),
          .connectionLimit = impl_->connectionLimit.load()};
}

std::string WebServer::pageAddress() const {
  return pageAddressOf(impl_->settings.address, port());
}

std::string pageAddressOf(const std::string& listenAddress, std::uint16_t port) {
  beast::error_code ec;
  const auto address = asio::ip::make_address(listenAddress, ec);
  std::string host = listenAddress;
  if (!ec && address.is_unspecified()) {
    // Listening on every address: this machine's name reaches it from the
    // network (and 127.0.0.1 from here).
    char name[256] = {};
    host = ::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0' ? name : "127.0.0.1";
  } else if (!ec && address.is_v6()) {
    host = "[" + address.to_string() + "]";
  }
  return "http://" + host + ":" + std::to_string(port) + "/";
}

}  // namespace trv::net::web
