#include "network/seedlink/seedlink_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <future>
#include <mutex>
#include <set>
#include <vector>

namespace trv::net::seedlink {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Ends a command line at CR or LF (clients send either or both).
struct LineEnd {
  template <typename Iterator>
  std::pair<Iterator, bool> operator()(Iterator begin, Iterator end) const {
    for (Iterator i = begin; i != end; ++i)
      if (*i == '\r' || *i == '\n') return {++i, true};
    return {end, false};
  }
};

}  // namespace trv::net::seedlink

template <>
struct boost::asio::is_match_condition<trv::net::seedlink::LineEnd> : std::true_type {};

namespace trv::net::seedlink {

namespace {
std::int64_t nowMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}
}  // namespace

class Session;

// What the server and its sessions share; sessions keep it alive, so a
// handler that runs after the server object is gone finds it still there.
class SeedLinkServer::Core : public std::enable_shared_from_this<Core> {
 public:
  Core(asio::io_context& context, feed::RecordRing& ring, StationInfo station, SeedLinkSettings settings, Say say)
      : context(context), ring(ring), station(std::move(station)), settings(std::move(settings)),
        say(std::move(say)), acceptor(asio::make_strand(context)) {}

  void accept();
  void wakeAll();
  void remove(const std::shared_ptr<Session>& session);
  void closeAll();
  std::vector<ConnectionInfo> connections() const;
  void tell(const std::string& text) const {
    if (say) say(text);
  }

  asio::io_context& context;
  feed::RecordRing& ring;
  StationInfo station;
  SeedLinkSettings settings;
  Say say;
  tcp::acceptor acceptor;
  std::atomic<std::uint16_t> boundPort{0};
  std::atomic<bool> wakePending{false};
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<std::uint64_t> bytesSent{0};
  SeedLinkServer::RecordSent recordSent;  // set before start()
  std::atomic<bool> stopped{false};
  mutable std::mutex mutex;  // guards sessions and refusedSaid
  std::set<std::shared_ptr<Session>> sessions;
  bool refusedSaid = false;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<SeedLinkServer::Core> core, tcp::socket socket)
      : core_(std::move(core)), socket_(std::move(socket)), idleTimer_(socket_.get_executor()),
        writeTimer_(socket_.get_executor()), input_(core_->settings.maxCommandBytes) {
    boost::system::error_code ec;
    const auto peer = socket_.remote_endpoint(ec);
    label_ = ec ? std::string("?") : peer.address().to_string() + ":" + std::to_string(peer.port());
    if (!ec) {
      info_.host = peer.address().to_string();
      info_.port = peer.port();
    }
    info_.connectedMicros = nowMicros();
  }

  // What INFO CONNECTIONS says of this client (from any strand).
  ConnectionInfo snapshot() const {
    std::lock_guard lock(infoMutex_);
    return info_;
  }

  void start() {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
      self->armIdle();
      self->readLine();
    });
  }

  // New records in the ring (from the loop, any strand).
  void wake() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->pump(); });
  }

  void close() {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->shut(); });
  }

 private:
  void drop(const std::string& why) {
    if (closed_) return;
    core_->dropped.fetch_add(1, std::memory_order_relaxed);
    core_->tell("SeedLink client " + label_ + " dropped: " + why);
    shut();
  }

  void shut() {
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    idleTimer_.cancel();
    writeTimer_.cancel();
    core_->remove(shared_from_this());
  }

  void armIdle() {
    idleTimer_.expires_after(core_->settings.handshakeTimeout);
    idleTimer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      // A connection that never finishes its handshake (half-open, idle)
      // is closed without a word.
      if (!ec && !self->streaming_) self->shut();
    });
  }

  void readLine() {
    if (closed_) return;
    asio::async_read_until(socket_, input_, LineEnd{},
                           [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                             self->onLine(ec, n);
                           });
  }

  void onLine(boost::system::error_code ec, std::size_t n) {
    if (closed_) return;
    if (ec == asio::error::not_found) {
      drop("command line longer than " + std::to_string(core_->settings.maxCommandBytes) + " bytes");
      return;
    }
    if (ec) {
      shut();  // the client left
      return;
    }
    std::string line(asio::buffers_begin(input_.data()), asio::buffers_begin(input_.data()) + static_cast<long>(n));
    input_.consume(n);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (!line.empty()) {
      const auto second = std::chrono::steady_clock::now();
      if (second - rateStart_ >= std::chrono::seconds(1)) {
        rateStart_ = second;
        commandsThisSecond_ = 0;
      }
      if (++commandsThisSecond_ > core_->settings.maxCommandsPerSecond) {
        drop("more than " + std::to_string(core_->settings.maxCommandsPerSecond) + " commands a second");
        return;
      }
      if (!streaming_) armIdle();
      handle(parseCommand(line));
    }
    readLine();
  }

  void reply(std::string_view text) {
    answers_.insert(answers_.end(), text.begin(), text.end());
    answers_.push_back('\r');
    answers_.push_back('\n');
    pump();
  }

  void error() {
    if (++errors_ >= core_->settings.maxErrors) {
      drop("sends nonsense (" + std::to_string(errors_) + " commands refused)");
      return;
    }
    if (!streaming_) reply("ERROR");
  }

  void info(const std::string& level) {
    std::string upper = level;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::vector<ConnectionInfo> connections;
    if (upper == "CONNECTIONS") connections = core_->connections();
    const std::string xml = infoXml(upper, core_->station, core_->ring, connections);
    // A level not served still gets INFO packets (an error document): a
    // client that asked for INFO reads packets, not an ERROR line.
    const auto packets = xml.empty() ? infoPackets(infoErrorXml(upper, core_->station), core_->station,
                                                   kInfoErrorChannel)
                                     : infoPackets(xml, core_->station);
    for (const auto& p : packets) answers_.insert(answers_.end(), p.begin(), p.end());
    if (answers_.size() > core_->settings.maxAnswerBytes) {
      drop("asks for more than it reads");
      return;
    }
    pump();
  }

  // SELECT, DATA, FETCH or TIME for a station refused just before: refused
  // with it, but not counted as nonsense (a client may name many stations
  // this server does not have, each with its own commands).
  void refusedAlong() { reply("ERROR"); }

  bool stationMatches(const Command& c) const {
    const std::string& sta = c.arguments[0];
    const std::string net = c.arguments.size() > 1 ? c.arguments[1] : core_->station.network;
    return wildcardMatch(sta, core_->station.station) && wildcardMatch(net, core_->station.network);
  }

  // DATA/FETCH [seq [begin]], TIME begin [end].
  bool setStart(const Command& c) {
    if (c.verb == "TIME") {
      if (c.arguments.empty() || c.arguments.size() > 2) return false;
      const auto begin = parseTime(c.arguments[0]);
      if (!begin) return false;
      beginMicros_ = *begin;
      noteWindow();
      if (c.arguments.size() == 2) {
        const auto end = parseTime(c.arguments[1]);
        if (!end || *end < *begin) return false;
        endMicros_ = *end;
        noteWindow();
      }
      startAt_.reset();
      return true;
    }
    if (c.arguments.size() > 2) return false;
    if (!c.arguments.empty()) {
      const std::string& hex = c.arguments[0];
      std::uint32_t seq = 0;
      const auto r = std::from_chars(hex.data(), hex.data() + hex.size(), seq, 16);
      if (r.ec != std::errc() || r.ptr != hex.data() + hex.size() || hex.size() > 6) return false;
      startAt_ = seq & feed::kSequenceMask;
    }
    if (c.arguments.size() == 2) {
      const auto begin = parseTime(c.arguments[1]);
      if (!begin) return false;
      beginMicros_ = *begin;
      noteWindow();
    }
    fetch_ = c.verb == "FETCH";
    return true;
  }

  void handle(const Command& c) {
    if (c.verb == "BYE") {
      shut();
      return;
    }
    if (c.verb == "INFO") {
      if (c.arguments.size() != 1) return error();
      info(c.arguments[0]);
      return;
    }
    if (streaming_) {
      error();  // only INFO and BYE are read while streaming
      return;
    }
    if (c.verb == "HELLO") {
      reply("SeedLink v3.1 (" + core_->station.software + ") :: SLPROTO:3.1 NSWILDCARD");
      reply(core_->station.description);
    } else if (c.verb == "CAT") {
      reply(core_->station.network + " " + core_->station.station + " " + core_->station.description);
      reply("END");
    } else if (c.verb == "STATION") {
      if (c.arguments.empty() || c.arguments.size() > 2) return error();
      multiStation_ = true;
      // A station this server does not have is refused alone: what was
      // asked for an earlier (or later) accepted station stands. The
      // refusal is a plain answer, not nonsense, so it is not counted.
      currentAccepted_ = stationMatches(c);
      anyAccepted_ = anyAccepted_ || currentAccepted_;
      reply(currentAccepted_ ? "OK" : "ERROR");
    } else if (c.verb == "SELECT") {
      if (c.arguments.size() > 1) return error();
      if (multiStation_ && !currentAccepted_) return refusedAlong();
      if (c.arguments.empty()) {
        selectors_.clear();
        selectorTexts_.clear();
        noteSelectors();
        reply("OK");
        return;
      }
      const auto selector = parseSelector(c.arguments[0]);
      if (!selector || selectors_.size() >= 64) return error();
      selectors_.push_back(*selector);
      selectorTexts_.push_back(c.arguments[0]);
      noteSelectors();
      reply("OK");
    } else if (c.verb == "DATA" || c.verb == "FETCH" || c.verb == "TIME") {
      if (multiStation_ && !currentAccepted_) return refusedAlong();
      if (!setStart(c)) return error();
      if (multiStation_) {
        reply("OK");
      } else {
        if (c.verb == "TIME") fetch_ = false;
        startStreaming();
      }
    } else if (c.verb == "END") {
      if (!multiStation_) return error();
      startStreaming();
    } else {
      error();
    }
  }

  void startStreaming() {
    streaming_ = true;
    idleTimer_.cancel();
    if (!multiStation_ || anyAccepted_) {
      if (startAt_) {
        cursor_ = resumePoint(*startAt_);
      } else if (beginMicros_) {
        cursor_ = core_->ring.oldestSequence();
      } else {
        cursor_ = core_->ring.nextSequence();  // only what comes from now on
      }
    }
    {
      std::lock_guard lock(infoMutex_);
      info_.streaming = true;
      info_.beginSequence = info_.currentSequence = cursor_;
    }
    pump();
  }

  // Where a client that asks for `sequence` starts. A number the ring holds
  // (or the next one to come) is served as asked. Any other one is stale: the
  // ring was lost and numbers began afresh, or the client was away longer
  // than the ring reaches. Waiting for the ring to reach a number beyond its
  // newest would send nothing for as long as that takes, so such a client is
  // served from the time it gave with DATA, or else from the next record,
  // and the station says so.
  std::uint32_t resumePoint(std::uint32_t sequence) {
    const feed::RecordRing& ring = core_->ring;
    const std::uint32_t next = ring.nextSequence();
    const std::uint32_t oldest = ring.oldestSequence();
    const auto forward = [](std::uint32_t a, std::uint32_t b) { return (b - a) & feed::kSequenceMask; };
    if (forward(oldest, sequence) <= forward(oldest, next)) return sequence;
    const std::uint32_t from = beginMicros_ ? ring.firstEndingAtOrAfter(*beginMicros_) : next;
    core_->tell("SeedLink client " + label_ + " asked for record " + hex6(sequence) + ", which the ring (" +
                hex6(oldest) + " to " + hex6(next) + ") does not hold; served from " +
                (beginMicros_ ? "its start time, record " : "the next record, ") + hex6(from));
    return from;
  }

  static std::string hex6(std::uint32_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%06X", v & feed::kSequenceMask);
    return buf;
  }

  void noteSelectors() {
    std::lock_guard lock(infoMutex_);
    info_.selectors = selectorTexts_;
  }
  void noteWindow() {
    std::lock_guard lock(infoMutex_);
    info_.windowBeginMicros = beginMicros_;
    info_.windowEndMicros = endMicros_;
  }

  // Fills the answer buffer with the next packets of the client's streams.
  void fill() {
    std::uint64_t packets = 0;
    fillBatches(packets);
    std::lock_guard lock(infoMutex_);
    info_.currentSequence = cursor_;
    info_.packetsSent += packets;
    info_.bytesSent += packets * feed::kPacketBytes;
    info_.realtime = live_;
    info_.endOfData = closeAfterWrite_;
  }

  void fillBatches(std::uint64_t& packets) {
    if (multiStation_ && !anyAccepted_) return;
    for (int rounds = 0; rounds < 64 && answers_.empty(); ++rounds) {
      if (core_->ring.isBehind(cursor_) && live_) {
        drop("fell behind the ring of the last hour");
        return;
      }
      const std::uint32_t after = core_->ring.copyFrom(cursor_, core_->settings.batchRecords, batch_);
      if (batch_.empty()) {
        live_ = true;
        if (fetch_) finish();
        return;
      }
      for (const auto& r : batch_) {
        if (endMicros_ && r.startMicros > *endMicros_) {
          finish();
          return;
        }
        if (beginMicros_ && r.endMicros < *beginMicros_) continue;
        if (!selected(selectors_, r.location, r.channel)) continue;
        const auto p = feed::packetOf(r);
        answers_.insert(answers_.end(), p.begin(), p.end());
        ++packets;
        if (live_ && core_->recordSent) core_->recordSent(nowMicros() - r.endMicros);
      }
      cursor_ = after;
    }
    const std::uint32_t lag = (core_->ring.nextSequence() - cursor_) & feed::kSequenceMask;
    if (live_ && lag > core_->settings.maxLagRecords)
      drop("too slow: " + std::to_string(lag) + " records behind");
  }

  // The end of a FETCH or of a time window: "END", then the link closes.
  void finish() {
    const char end[] = "END";
    answers_.insert(answers_.end(), end, end + 3);
    closeAfterWrite_ = true;
  }

  void pump() {
    if (closed_ || writing_) return;
    if (answers_.empty() && streaming_ && !closeAfterWrite_) fill();
    if (closed_ || answers_.empty()) {
      if (closeAfterWrite_ && answers_.empty()) shut();
      return;
    }
    writing_ = true;
    writeBuffer_.swap(answers_);
    answers_.clear();
    writeTimer_.expires_after(core_->settings.writeTimeout);
    writeTimer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec && self->writing_) self->drop("stopped reading for " + std::to_string(
                                                 self->core_->settings.writeTimeout.count() / 1000) + " s");
    });
    asio::async_write(socket_, asio::buffer(writeBuffer_),
                      [self = shared_from_this()](boost::system::error_code ec, std::size_t written) {
                        self->core_->bytesSent.fetch_add(written, std::memory_order_relaxed);
                        self->writing_ = false;
                        self->writeTimer_.cancel();
                        if (ec) {
                          self->shut();
                          return;
                        }
                        self->writeBuffer_.clear();
                        self->pump();
                      });
  }

  std::shared_ptr<SeedLinkServer::Core> core_;
  tcp::socket socket_;
  asio::steady_timer idleTimer_;
  asio::steady_timer writeTimer_;
  asio::streambuf input_;
  std::string label_;
  std::vector<std::uint8_t> answers_;
  std::vector<std::uint8_t> writeBuffer_;
  std::vector<feed::RingRecord> batch_;
  std::vector<Selector> selectors_;
  std::optional<std::uint32_t> startAt_;
  std::optional<std::int64_t> beginMicros_, endMicros_;
  std::uint32_t cursor_ = 0;
  std::chrono::steady_clock::time_point rateStart_{};
  int commandsThisSecond_ = 0;
  int errors_ = 0;
  std::vector<std::string> selectorTexts_;  // for INFO CONNECTIONS
  bool multiStation_ = false;
  bool currentAccepted_ = false;  // the last STATION named this station
  bool anyAccepted_ = false;      // some STATION did
  bool streaming_ = false;
  bool fetch_ = false;
  bool live_ = false;  // has caught up with the newest record once
  bool writing_ = false;
  bool closeAfterWrite_ = false;
  bool closed_ = false;
  mutable std::mutex infoMutex_;  // guards info_, which other sessions read
  ConnectionInfo info_;
};

void SeedLinkServer::Core::accept() {
  acceptor.async_accept(asio::make_strand(context), [self = shared_from_this()](boost::system::error_code ec,
                                                                                 tcp::socket socket) {
    if (ec == asio::error::operation_aborted || self->stopped) return;
    if (!ec) {
      std::shared_ptr<Session> session;
      bool refuse = false, sayRefused = false;
      {
        std::lock_guard lock(self->mutex);
        refuse = self->sessions.size() >= self->settings.maxClients;
        if (refuse) {
          sayRefused = !std::exchange(self->refusedSaid, true);
        } else {
          self->refusedSaid = false;
          boost::system::error_code ignored;
          socket.set_option(asio::socket_base::send_buffer_size(self->settings.socketSendBytes), ignored);
          session = std::make_shared<Session>(self, std::move(socket));
          self->sessions.insert(session);
        }
      }
      if (refuse) {
        boost::system::error_code ignored;
        socket.close(ignored);
        if (sayRefused)
          self->tell("SeedLink: " + std::to_string(self->settings.maxClients) +
                     " clients connected; further connections are refused");
      } else {
        session->start();
      }
    }
    self->accept();
  });
}

void SeedLinkServer::Core::wakeAll() {
  wakePending = false;
  std::vector<std::shared_ptr<Session>> all;
  {
    std::lock_guard lock(mutex);
    all.assign(sessions.begin(), sessions.end());
  }
  for (auto& s : all) s->wake();
}

void SeedLinkServer::Core::remove(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(mutex);
  sessions.erase(session);
}

std::vector<ConnectionInfo> SeedLinkServer::Core::connections() const {
  std::vector<std::shared_ptr<Session>> all;
  {
    std::lock_guard lock(mutex);
    all.assign(sessions.begin(), sessions.end());
  }
  std::vector<ConnectionInfo> out;
  out.reserve(all.size());
  for (const auto& s : all) out.push_back(s->snapshot());
  return out;
}

void SeedLinkServer::Core::closeAll() {
  stopped = true;
  boost::system::error_code ec;
  acceptor.close(ec);
  std::vector<std::shared_ptr<Session>> all;
  {
    std::lock_guard lock(mutex);
    all.assign(sessions.begin(), sessions.end());
  }
  for (auto& s : all) s->close();
}

SeedLinkServer::SeedLinkServer(asio::io_context& context, feed::RecordRing& ring, StationInfo station,
                               SeedLinkSettings settings, Say say)
    : core_(std::make_shared<Core>(context, ring, std::move(station), std::move(settings), std::move(say))) {
  if (core_->station.startedMicros == 0) core_->station.startedMicros = nowMicros();
}

SeedLinkServer::~SeedLinkServer() { stop(); }

bool SeedLinkServer::start(std::string& error) {
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(core_->settings.address, ec);
  if (ec) {
    error = "SeedLink listen address \"" + core_->settings.address + "\" is not an IP address";
    return false;
  }
  const tcp::endpoint endpoint(address, core_->settings.port);
  tcp::acceptor& a = core_->acceptor;
  a.open(endpoint.protocol(), ec);
  if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) a.bind(endpoint, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    a.close(ignored);
    error = "SeedLink port " + std::to_string(core_->settings.port) + " on " + core_->settings.address +
            " cannot be used (" + ec.message() + "); the station runs without the live feed";
    return false;
  }
  core_->boundPort = a.local_endpoint(ec).port();
  std::weak_ptr<Core> weak = core_;
  core_->ring.setListener([weak] {
    const auto core = weak.lock();
    if (!core || core->wakePending.exchange(true)) return;
    asio::post(core->context, [core] { core->wakeAll(); });
  });
  asio::post(a.get_executor(), [core = core_] { core->accept(); });
  return true;
}

void SeedLinkServer::stop() {
  if (core_->stopped.exchange(true)) return;
  if (core_->boundPort == 0) return;  // never listened
  core_->ring.setListener({});
  if (core_->context.stopped()) {
    core_->closeAll();
    return;
  }
  // Runs on the loop when it runs; otherwise (never started, or stopped for
  // good) no handler can race with it and it runs here.
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  asio::post(core_->acceptor.get_executor(), [core = core_, done] {
    core->closeAll();
    done->set_value();
  });
  if (future.wait_for(std::chrono::seconds(2)) != std::future_status::ready) core_->closeAll();
}

std::uint16_t SeedLinkServer::port() const { return core_->boundPort; }

std::size_t SeedLinkServer::clients() const {
  std::lock_guard lock(core_->mutex);
  return core_->sessions.size();
}

std::uint64_t SeedLinkServer::clientsDropped() const { return core_->dropped; }

std::uint64_t SeedLinkServer::bytesSent() const { return core_->bytesSent.load(std::memory_order_relaxed); }

void SeedLinkServer::setRecordSentObserver(RecordSent observer) { core_->recordSent = std::move(observer); }

}  // namespace trv::net::seedlink
