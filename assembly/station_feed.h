// Wires the station into a seismic network: a frame observer hands each
// accepted frame to the feed thread (the miniSEED archive and the record
// ring), and the SeedLink server serves the ring on the program's Asio loop.
// Used by the station's assembly (the service, the monitor when turned
// on, trevalo-replay --archive).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "acquisition/station.h"
#include "feed/feed.h"
#include "feed/network_settings.h"
#include "network/core/io_loop.h"
#include "network/seedlink/seedlink_server.h"

namespace trv::assembly {

struct StationFeedOptions {
  feed::NetworkSettings settings;
  // The data folder: the ring of the live feed is kept in SeedLink/ring.
  std::filesystem::path dataDir;
  // Messages for the user (any thread; must not block for long).
  std::function<void(const std::string&)> say;
  // The replay: frames get the times `replayStartMicros` + 10 ms per frame
  // (lost frames counted), the clock counts as unknown, and no frame is
  // dropped. Empty: arrival times from the system clock.
  std::optional<std::int64_t> replayStartMicros;
  // On a terminal: "<program>: N frames archived (hh:mm:ss of data)" once a
  // second on standard error, overwritten in place.
  std::string progressProgram;
  // SeedLink's hook for each record sent in real time (see
  // SeedLinkServer::setRecordSentObserver); may be empty.
  net::seedlink::SeedLinkServer::RecordSent recordSent;
};

// What the feed could not write so far (each any thread).
struct FeedLosses {
  std::uint64_t archiveRecords = 0;       // miniSEED archive records not written
  std::uint64_t ringRecordsNotSaved = 0;  // SeedLink ring records not saved in its file
  std::uint64_t samplesNotPacked = 0;     // samples that could not be packed into records
};

class StationFeed {
 public:
  // Adds the frame observer to `station` (before reception starts). `loop`
  // carries the SeedLink server; nullptr: no live feed. Both must outlive
  // this object.
  StationFeed(Station& station, net::IoLoop* loop, StationFeedOptions options);
  ~StationFeed();
  StationFeed(const StationFeed&) = delete;
  StationFeed& operator=(const StationFeed&) = delete;

  // Starts the feed thread and the SeedLink listener. False with a reason
  // when nothing can run (bad codes); a SeedLink port that cannot be used is
  // said and the archive runs on without the live feed.
  bool start(std::string& error);
  // Packs and writes what is left, closes the files and the listener.
  void stop();

  const feed::Feed* feed() const { return feed_.get(); }
  // The clock's state and the fit's quality (any thread); nullopt when no
  // feed runs.
  std::optional<feed::TimingState> timingState() const;
  // The live feed's ring when the feed fills it (nullptr otherwise); lives
  // as long as this object.
  const feed::RecordRing* ring() const { return server_ ? ring_.get() : nullptr; }
  std::uint16_t seedLinkPort() const { return server_ ? server_->port() : 0; }
  // nullptr without a live feed (off, or its port could not be used).
  const net::seedlink::SeedLinkServer* seedLink() const { return server_.get(); }
  // One line about what was lost, or "".
  std::string lossSummary() const;
  FeedLosses losses() const;

 private:
  void onFrame(Station& station);
  // The held frames whose loss is settled (`all`: every one, at the end).
  void pushSettled(const FrameLossCounter& loss, bool all);
  void pushFrame(feed::FeedFrame frame, std::uint64_t lost);

  // A frame received, until the loss counter has settled the frames lost
  // before it.
  struct HeldFrame {
    feed::FeedFrame frame;
    std::uint64_t index = 0;  // the loss counter's number of this good frame
  };

  StationFeedOptions options_;
  net::IoLoop* loop_;
  std::unique_ptr<feed::RecordRing> ring_;
  std::unique_ptr<feed::Feed> feed_;
  std::unique_ptr<net::seedlink::SeedLinkServer> server_;
  std::deque<HeldFrame> held_;           // receive thread, then stop()
  const FrameLossCounter* loss_ = nullptr;
  std::uint64_t framesSeen_ = 0;        // receive thread (replay times)
  std::uint64_t framesPushed_ = 0;      // receive thread
  std::chrono::steady_clock::time_point nextProgress_{};
  bool progressShown_ = false;
  bool started_ = false;
};

// A local "YYYY-MM-DD HH:MM:SS.mmm" time (as --clock gives it) in UTC µs,
// through the machine's time zone.
std::int64_t localTimeToUtcMicros(const LocalTime& t);

}  // namespace trv::assembly
