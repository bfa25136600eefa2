// The feed thread: takes the accepted frames from the receive thread through
// one bounded queue, gives them evenly spaced sample times (TimeFit), packs
// them into miniSEED records and hands the records to the SDS archive and to
// the record ring of the live feed.
//
// Two packers per channel: the archive's fills whole 512-byte records; the
// live feed's closes a record after at most one second of samples (100 at
// 100 Hz, each weather sample at once), so a live display lags about a
// second. Both carry the same samples; each record starts at the fitted
// time of its first sample, so one sample's two times differ by at most the
// board's drift within a record (well under a millisecond).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "feed/clock_quality.h"
#include "feed/mseed_packer.h"
#include "feed/network_settings.h"
#include "feed/record_ring.h"
#include "feed/sds_archive.h"
#include "feed/time_fit.h"

namespace trv::feed {

// How well the samples are timed, for the status displays (any thread).
struct TimingState {
  bool synchronised = false;        // the system clock is kept by a time daemon
  double clockErrorSeconds = -1.0;  // its estimated error (the kernel's); -1 unknown
  double boardRatePpm = 0.0;        // the board's rate against 100 frames/s (positive: faster)
  // Standard deviation of the arrival times about the fitted line over the
  // last ten seconds or so (delivery jitter); 0 before the first frames.
  double residualSpreadSeconds = 0.0;
  bool fitted = false;              // frames have come and the line is drawn
};

// One accepted frame as the feed needs it.
struct FeedFrame {
  std::int64_t arrivalMicros = 0;             // UTC µs when it arrived
  std::array<std::int32_t, 3> accelCounts{};  // E, N, Z in 1e-4 gal
  std::array<std::int32_t, 3> weatherCounts{};  // 0.01 degC, 0.01 %, 0.01 hPa
  std::uint32_t lostBefore = 0;               // frames lost just before this one
};

// gal -> counts of 1e-4 gal; values are rounded and held inside int32.
std::int32_t countsOf(double value, double countsPerUnit);

struct FeedOptions {
  NetworkSettings settings;
  // Archive root, or empty for none.
  std::filesystem::path archiveRoot;
  // Ring of the live feed, or nullptr for none. Must outlive the feed.
  RecordRing* ring = nullptr;
  // The clock's synchronisation state, asked once a second.
  std::function<ClockState()> clockState = systemClockState;
  // Messages for the user (feed thread; must not block for long).
  std::function<void(const std::string&)> say;
  std::size_t queueFrames = 4096;  // about 40 s at 100 frames a second
  // The replay reads faster than real time and must not lose frames: push()
  // then waits for room instead of dropping.
  bool waitWhenFull = false;
  // "Created" of the station metadata (see stationXml), with "Z"; empty: now.
  std::string createdUtc;
};

class Feed {
 public:
  explicit Feed(FeedOptions options);
  ~Feed();  // stop()
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  // Writes the station metadata, applies the retention and starts the thread.
  void start();
  // From the receive thread: never waits (unless waitWhenFull). A frame that
  // does not fit is dropped, counted, and becomes a lost frame for the fit.
  void push(FeedFrame frame);
  // Processes what is queued, packs every partial record, closes the files.
  void stop();

  std::uint64_t framesDropped() const { return dropped_.load(std::memory_order_relaxed); }
  std::uint64_t recordsWritten() const { return archiveWritten_.load(std::memory_order_relaxed); }
  std::uint64_t recordsLost() const { return archiveLost_.load(std::memory_order_relaxed); }
  std::uint64_t recordsSent() const { return ringRecords_.load(std::memory_order_relaxed); }
  std::uint64_t segments() const { return segments_.load(std::memory_order_relaxed); }
  // The clock's state and the fit's quality, updated once a second; any thread.
  TimingState timingState() const;
  // Samples that could not be packed into records (archive and live feed
  // together); any thread.
  std::uint64_t samplesNotPacked() const;
  // One line about what was lost ("" when nothing): for the end of a run.
  std::string lossSummary() const;

 private:
  void run(std::stop_token stop);
  void process(const FeedFrame& frame);
  void stamp(const FeedFrame& frame);
  void place(const FeedFrame& frame);
  void resolveLossCheck();  // all of them
  void resolveFirstLoss();
  void releaseSettling();
  void write(const FeedFrame& frame, const SampleStamp& stamp);
  void takeClockState();
  void publishTiming();
  void releaseHeld();
  void flushLive();
  void flushAll();
  void checkArchive();
  void say(const std::string& text) const;

  FeedOptions options_;
  std::optional<SdsArchive> archive_;
  StreamId stationId_;
  std::vector<std::unique_ptr<ChannelPacker>> archivePackers_;  // HNE HNN HNZ LKO LIO LDO
  std::vector<std::unique_ptr<ChannelPacker>> livePackers_;
  TimeFit fit_;
  ClockQuality quality_;
  ClockState clock_;
  bool clockSaid_ = false;
  std::int64_t lineDelayMicros_ = 0;
  // The first frames after the line (re)starts, held until it has settled
  // (see stamp()).
  std::vector<std::pair<FeedFrame, SampleStamp>> settling_;
  std::int64_t lastPlaced_ = INT64_MIN;
  // A frame said to follow lost frames, and the frames after it, held
  // until they show how many can really have been lost (see stamp()).
  std::deque<FeedFrame> lossCheck_;  // fitted arrival of the last frame placed
  // Arrival minus line, exponentially weighted (µs, µs²).
  double residualMean_ = 0.0;
  double residualVariance_ = 0.0;
  bool haveResidual_ = false;
  mutable std::mutex timingMutex_;
  TimingState timing_;  // under timingMutex_
  std::uint64_t segmentFrame_ = 0;
  // The backlog of a reception start: the frames that waited in the port
  // arrive in one burst and are held until it ends (see process()).
  std::vector<FeedFrame> held_;
  std::int64_t lastArrival_ = INT64_MIN;
  std::int64_t lastRetentionDay_ = INT64_MIN;
  bool archiveFailing_ = false;

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable room_;
  std::deque<FeedFrame> queue_;
  std::uint32_t pendingLost_ = 0;  // receive thread only
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::uint64_t> archiveWritten_{0};
  std::atomic<std::uint64_t> archiveLost_{0};
  std::atomic<std::uint64_t> ringRecords_{0};
  std::atomic<std::uint64_t> segments_{0};
  std::uint64_t droppedSaid_ = 0;
  std::uint64_t notPackedSaid_ = 0;
  // The StationXML file could not be written at the start (set before the
  // thread starts, read at the end: the main thread's alone).
  bool metadataLost_ = false;
  std::jthread thread_;
};

}  // namespace trv::feed
