// The live SeedLink 3.1 feed of this station on the shared Asio loop.
//
// Each client connection is a small state machine on a strand of its own:
// handshaking (HELLO, CAT, STATION, SELECT, DATA, FETCH, TIME, INFO, END,
// BYE), then streaming packets from the record ring from its own position
// (a sequence number). Memory per client is bounded: a command line of at
// most `maxCommandBytes`, a few kilobytes of answers, one batch of packets
// in flight. A client that falls `maxLagRecords` behind the newest record,
// stops reading for `writeTimeout`, sends lines that are too long, sends
// nonsense or floods is dropped, and the drop is said once; the feed, the
// archive and every other client go on as before.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "feed/record_ring.h"
#include "network/seedlink/seedlink_protocol.h"

namespace trv::net::seedlink {

struct SeedLinkSettings {
  std::string address = "127.0.0.1";
  std::uint16_t port = 18000;  // 0: a free port (the tests)
  std::size_t maxClients = 100;
  std::size_t maxCommandBytes = 256;
  // A client streaming live that is this many records behind is dropped
  // (3000 records are about eight minutes of the six channels).
  std::size_t maxLagRecords = 3000;
  std::size_t batchRecords = 32;
  std::size_t maxAnswerBytes = 64 * 1024;  // INFO answers not yet read
  // The kernel's send buffer per client: bounds what a stalled client holds
  // and lets the write time-out see the stall (a minute of data is ~20 KB).
  int socketSendBytes = 64 * 1024;
  std::chrono::milliseconds handshakeTimeout{60000};
  std::chrono::milliseconds writeTimeout{30000};
  int maxErrors = 10;             // ERROR answers before the client counts as sending nonsense
  int maxCommandsPerSecond = 50;  // more is a flood
};

class SeedLinkServer {
 public:
  using Say = std::function<void(const std::string&)>;
  SeedLinkServer(boost::asio::io_context& context, feed::RecordRing& ring, StationInfo station,
                 SeedLinkSettings settings, Say say);
  ~SeedLinkServer();  // stop()
  SeedLinkServer(const SeedLinkServer&) = delete;
  SeedLinkServer& operator=(const SeedLinkServer&) = delete;

  // Binds and listens (from any thread, before or while the loop runs).
  // False with a one-line reason, e.g. when the port is taken.
  bool start(std::string& error);
  // Closes the listener and every client. Call while the loop still runs
  // (or after it has stopped for good).
  void stop();

  std::uint16_t port() const;
  std::size_t clients() const;
  std::uint64_t clientsDropped() const;
  // Bytes written to clients so far (packets and answers), any thread.
  std::uint64_t bytesSent() const;

  // Called on the loop for each record handed to a client that streams in
  // real time (caught up with the ring; not the records of a catch-up or a
  // FETCH), with the time from the record's end (its last sample) to now, in
  // µs: the feed's latency. Set before start(); must not block.
  using RecordSent = std::function<void(std::int64_t closeToSendMicros)>;
  void setRecordSentObserver(RecordSent observer);

  class Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace trv::net::seedlink
