// The live socket: one LiveSession per WebSocket client, and the hub's tick
// that sends every client what is new on the ring and the board.
#include <boost/asio/post.hpp>

#include "network/web/web_json.h"
#include "network/web/web_server_impl.h"

namespace trv::net::web {
namespace {

// How often the live clients get what is new: ten times a second, so a
// sample reaches the page about 50 ms (at most 100 ms) after its frame.
constexpr auto kLiveTick = std::chrono::milliseconds(100);
// The state is sent at least this often even when it did not change, so
// that a page sees reception stop.
constexpr auto kStateEvery = std::chrono::seconds(1);
// What a live client may send (it never needs to): bytes per message.
constexpr std::size_t kMaxLiveReadBytes = 1024;
// A client is pinged after half this time without a word from it and
// dropped when the whole passes: a browser answers at once, a client that
// has stopped reading never does, however much the kernel's buffers hold
// for it (a few hundred kB, a minute of batches, before its queue of 64
// messages could even start to fill). About as long as that queue lasts.
constexpr auto kLiveSilenceLimit = std::chrono::seconds(5);

}  // namespace

// ------------------------------------------------------------------ live socket

void LiveSession::start(Request req) {
  request_ = std::move(req);  // read by the handshake until it completes
  beast::get_lowest_layer(ws_).expires_never();  // the socket's own time-outs from here on
  auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
  timeouts.idle_timeout = kLiveSilenceLimit;
  timeouts.keep_alive_pings = true;
  ws_.set_option(timeouts);
  ws_.read_message_max(kMaxLiveReadBytes);
  ws_.async_accept(request_, [self = shared_from_this()](beast::error_code ec) {
    if (ec) return;
    self->joined_ = true;
    self->slot_.server().liveCount.fetch_add(1);
    asio::post(self->slot_.server().strand, [self] { self->slot_.server().join(self); });
    self->read();
  });
}

void LiveSession::deliver(std::shared_ptr<const std::string> message) {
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

void LiveSession::close() {
  asio::post(ws_.get_executor(), [self = shared_from_this()] { self->shut(); });
}

void LiveSession::read() {
  ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec == beast::error::timeout) return self->drop();  // it stopped reading
    if (ec) return self->shut();
    self->in_.consume(self->in_.size());  // the page sends nothing that matters
    self->read();
  });
}

void LiveSession::write() {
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

void LiveSession::drop() {
  if (closed_) return;
  const auto n = slot_.server().droppedLive.fetch_add(1) + 1;
  beast::error_code ec;
  const auto peer = beast::get_lowest_layer(ws_).socket().remote_endpoint(ec);
  slot_.server().say("web: live client " + (ec ? std::string("?") : peer.address().to_string()) +
                     " dropped: it did not keep up (" + std::to_string(n) + " in all)");
  shut();
}

void LiveSession::shut() {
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

// ------------------------------------------------------------------ live hub

void WebServer::Impl::join(const std::shared_ptr<LiveSession>& session) {
  // The last minute up to what the others have been sent, then the state;
  // from the next tick on the same batches as everyone.
  if (sources.ring != nullptr) {
    std::vector<LiveSample> history;
    sources.ring->readAfter(0, history, WebServer::kMaxBatchSamples);
    std::erase_if(history, [this](const LiveSample& s) { return s.sequence > lastSequence; });
    if (!history.empty()) session->deliver(std::make_shared<const std::string>(samplesMessage(history, streamId)));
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
      if (!live.empty()) messages.push_back(std::make_shared<const std::string>(samplesMessage(batch, streamId)));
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

}  // namespace trv::net::web
