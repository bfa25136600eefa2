#include "feed/feed.h"
#include "platform/thread_name.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "feed/station_xml.h"

namespace trv::feed {

namespace {
constexpr std::int64_t kAccelPeriodMicros = 10000;     // 100 Hz
constexpr std::int64_t kWeatherPeriodMicros = 1000000;  // 1 Hz
constexpr std::uint64_t kFramesPerWeatherSample = 100;
constexpr std::size_t kLiveAccelSamples = 100;  // one second
// The feed thread takes frames in batches: woken when this many wait, and
// at the latest after kBatchWait (10 frames is 100 ms at 100 frames/s).
constexpr std::size_t kWakeFrames = 10;
constexpr auto kBatchWait = std::chrono::milliseconds(100);
const char* const kChannels[] = {"HNE", "HNN", "HNZ", "LKO", "LIO", "LDO"};

std::int64_t nowMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}
}  // namespace

std::int32_t countsOf(double value, double countsPerUnit) {
  const double counts = std::round(value * countsPerUnit);
  if (!std::isfinite(counts)) return 0;
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  constexpr double kMin = std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(std::clamp(counts, kMin, kMax));
}

Feed::Feed(FeedOptions options) : options_(std::move(options)) {
  const NetworkSettings& s = options_.settings;
  lineDelayMicros_ = std::llround(std::clamp(s.lineDelayMilliseconds, 0.0, 1000.0) * 1000.0);
  stationId_ = {s.network, s.station, s.location, ""};
  if (!options_.archiveRoot.empty()) archive_.emplace(options_.archiveRoot);
  for (const char* code : kChannels) {
    StreamId id{s.network, s.station, s.location, code};
    const bool accel = code[0] == 'H';
    const std::int64_t period = accel ? kAccelPeriodMicros : kWeatherPeriodMicros;
    if (archive_) {
      archivePackers_.push_back(std::make_unique<ChannelPacker>(id, period, 0, [this](const PackedRecord& r) {
        archive_->write(r);
        checkArchive();
      }));
    }
    if (options_.ring) {
      livePackers_.push_back(std::make_unique<ChannelPacker>(
          id, period, accel ? kLiveAccelSamples : 1, [this](const PackedRecord& r) {
            options_.ring->append(r);
            ringRecords_.fetch_add(1, std::memory_order_relaxed);
          }));
    }
  }
}

Feed::~Feed() { stop(); }

void Feed::say(const std::string& text) const {
  if (options_.say) options_.say(text);
}

void Feed::start() {
  if (thread_.joinable()) return;
  takeClockState();
  if (archive_) {
    std::string error;
    const std::string created = options_.createdUtc.empty() ? isoUtc(nowMicros()) : options_.createdUtc;
    if (!writeStationXml(options_.archiveRoot, options_.settings, created, error)) {
      metadataLost_ = true;
      say("station metadata not written: " + error);
    }
  }
  thread_ = std::jthread([this](std::stop_token stop) {
    platform::nameCurrentThread("trv-feed");
    run(stop);
  });
}

void Feed::push(FeedFrame frame) {
  {
    std::unique_lock lock(mutex_);
    if (options_.waitWhenFull) {
      room_.wait(lock, [&] { return queue_.size() < options_.queueFrames || !thread_.joinable(); });
    } else if (queue_.size() >= options_.queueFrames) {
      ++pendingLost_;
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    frame.lostBefore += std::exchange(pendingLost_, 0);
    queue_.push_back(frame);
    // The feed thread is woken once a batch has gathered, not for every
    // frame: a wake-up costs more than packing ten frames, and the
    // thread looks at the queue every kBatchWait anyway, so a record
    // leaves at most that much later (the live packers close a record of
    // each channel every second).
    if (queue_.size() < std::min(kWakeFrames, options_.queueFrames)) return;
  }
  wake_.notify_one();
}

void Feed::run(std::stop_token stop) {
  using clock = std::chrono::steady_clock;
  std::deque<FeedFrame> batch;
  auto lastFrame = clock::now();
  auto lastTick = clock::now();
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, stop, kBatchWait, [&] { return queue_.size() >= std::min(kWakeFrames, options_.queueFrames); });
      batch.swap(queue_);
    }
    room_.notify_all();
    if (!batch.empty()) lastFrame = clock::now();
    for (const FeedFrame& f : batch) process(f);
    batch.clear();
    const auto now = clock::now();
    // Frames stopped coming: send what the live feed holds within a second.
    if (now - lastFrame >= std::chrono::seconds(1)) flushLive();
    if (now - lastTick >= std::chrono::seconds(1)) {
      lastTick = now;
      takeClockState();
      publishTiming();
      const std::uint64_t dropped = dropped_.load(std::memory_order_relaxed);
      if (dropped != droppedSaid_) {
        say("feed: " + std::to_string(dropped) + " frames dropped so far (the feed fell behind)");
        droppedSaid_ = dropped;
      }
      if (const std::uint64_t notPacked = samplesNotPacked(); notPacked != notPackedSaid_) {
        say("feed: " + std::to_string(notPacked) + " samples could not be packed into miniSEED records so far");
        notPackedSaid_ = notPacked;
      }
      if (options_.ring) {
        const std::string line = options_.ring->takeError();
        if (!line.empty()) say("SeedLink ring: " + line);
      }
    }
  }
}

// A reception start reads what waited in the port in one go: those frames
// arrive within a millisecond or two, although the board sent them 10 ms
// apart. Stamped as they arrive they would pull the line ahead of the board
// and cost a new segment per frame. So after a start (or a pause) frames are
// held while they come faster than half a sample apart; when the burst ends
// they get the times that the board's rate gives, counted back from the last
// of them (the least delayed one), and go to the fit in order.
void Feed::process(const FeedFrame& frame) {
  constexpr std::int64_t kBurstGapMicros = kAccelPeriodMicros / 2;
  constexpr std::size_t kMaxHeld = 1000;  // 10 s: the longest backlog worth dating back
  const bool restart = lastArrival_ == INT64_MIN || frame.arrivalMicros - lastArrival_ > 1000000;
  const bool inBurst = !held_.empty() && frame.arrivalMicros - lastArrival_ < kBurstGapMicros;
  lastArrival_ = frame.arrivalMicros;
  if (!held_.empty() && (!inBurst || frame.lostBefore > 0 || held_.size() >= kMaxHeld)) releaseHeld();
  if (restart || inBurst) {
    held_.push_back(frame);
    return;
  }
  stamp(frame);
}

void Feed::releaseHeld() {
  const std::int64_t last = held_.back().arrivalMicros;
  const auto count = static_cast<std::int64_t>(held_.size());
  for (std::int64_t k = 0; k < count; ++k) {
    FeedFrame f = held_[static_cast<std::size_t>(k)];
    f.arrivalMicros = last - (count - 1 - k) * kAccelPeriodMicros;
    stamp(f);
  }
  held_.clear();
}

// The clock's state once a second; a change of its synchronisation is said
// (and, at the start, a clock that no daemon keeps).
void Feed::takeClockState() {
  if (!options_.clockState) return;
  const ClockState now = options_.clockState();
  char text[160];
  if (!clockSaid_) {
    if (!now.synchronised) {
      std::snprintf(text, sizeof text,
                    "clock: the system clock is not synchronised; sample times are only as good as the clock");
      say(text);
    }
  } else if (now.synchronised != clock_.synchronised) {
    if (now.synchronised)
      std::snprintf(text, sizeof text, "clock: synchronised again (estimated error %.1f ms)", now.errorSeconds * 1e3);
    else
      std::snprintf(text, sizeof text, "clock: synchronisation lost; sample times are marked questionable");
    say(text);
  }
  clockSaid_ = true;
  clock_ = now;
  quality_ = now.quality;
  publishTiming();
}

void Feed::publishTiming() {
  TimingState t;
  t.synchronised = clock_.synchronised;
  t.clockErrorSeconds = clock_.errorSeconds;
  t.fitted = haveResidual_;
  if (haveResidual_) {
    t.boardRatePpm = fit_.boardRatePpm();
    t.residualSpreadSeconds = std::sqrt(std::max(0.0, residualVariance_)) / 1e6;
  }
  std::lock_guard lock(timingMutex_);
  timing_ = t;
}

TimingState Feed::timingState() const {
  std::lock_guard lock(timingMutex_);
  return timing_;
}

// The line is fitted to the times the frames began to leave the board: the
// arrival minus the line's own delay. The first frames after the line
// (re)starts are held until it holds settledFrames (10 s): until then its
// lower edge still falls as less delayed frames come and its slope is not
// yet the board's rate, and samples stamped on the way would jump back and
// cut the records, or drift off by a few ms. (The live feed then starts
// those 10 s late.) No step of the clock is looked for meanwhile.
// Frames said lost are counted by the receive path from bytes thrown away
// and from arrival gaps; a delivery path that holds frames back by up to
// 30 ms (a USB serial adapter) makes gaps that look like losses. But no
// frame arrives before the board sent it: if any of the next
// kLossCheckFrames frames arrives earlier than the line allows with the
// loss counted, fewer frames were lost than said. So a frame with a loss is
// held with the ones after it, and the loss is cut to what all their
// arrivals allow (never raised; a later loss among them is left out, which
// only allows more).
namespace {
constexpr std::size_t kLossCheckFrames = 100;  // one second
}  // namespace

void Feed::stamp(const FeedFrame& frame) {
  constexpr std::int64_t kPauseMicros = TimeFitSettings{}.pauseMicros;
  constexpr std::size_t kLineFrames = 1;  // a line to measure against
  if (!lossCheck_.empty()) {
    if (frame.arrivalMicros - lossCheck_.back().arrivalMicros <= kPauseMicros) {
      lossCheck_.push_back(frame);
      while (lossCheck_.size() >= kLossCheckFrames) resolveFirstLoss();
      return;
    }
    resolveLossCheck();
  }
  if (frame.lostBefore > 0 && fit_.framesInLine() >= kLineFrames &&
      frame.arrivalMicros - lastPlaced_ - lineDelayMicros_ <= kPauseMicros) {
    lossCheck_.push_back(frame);
    return;
  }
  place(frame);
}

void Feed::resolveLossCheck() {
  while (!lossCheck_.empty()) resolveFirstLoss();
}

// The first held frame carries a loss: cut it to what the held arrivals
// allow, then place it and the frames up to the next one with a loss.
void Feed::resolveFirstLoss() {
  constexpr std::int64_t kMarginMicros = 2000;  // the line's own uncertainty
  const std::uint64_t first = fit_.nextFrame();
  const double period = fit_.measuredPeriodMicros();
  auto possible = static_cast<std::int64_t>(lossCheck_.front().lostBefore);
  for (std::size_t j = 0; j < lossCheck_.size() && possible > 0; ++j) {
    const double sent = static_cast<double>(lossCheck_[j].arrivalMicros - lineDelayMicros_);
    const double room = sent - fit_.lineAt(first + j) + kMarginMicros;
    possible = std::min(possible, static_cast<std::int64_t>(std::floor(room / period)));
  }
  lossCheck_.front().lostBefore = static_cast<std::uint32_t>(std::max<std::int64_t>(possible, 0));
  do {
    place(lossCheck_.front());
    lossCheck_.pop_front();
  } while (!lossCheck_.empty() && lossCheck_.front().lostBefore == 0);
}

void Feed::place(const FeedFrame& frame) {
  constexpr std::int64_t kPauseMicros = TimeFitSettings{}.pauseMicros;
  constexpr std::size_t kSettleFrames = TimeFitSettings{}.settledFrames;
  const std::int64_t sent = frame.arrivalMicros - lineDelayMicros_;
  if (!settling_.empty() && (frame.lostBefore > 0 || sent - lastPlaced_ > kPauseMicros)) releaseSettling();
  lastPlaced_ = sent;
  const SampleStamp stamp = fit_.place(sent, frame.lostBefore);
  if (!stamp.newSegment) {
    // About 1000 frames (10 s) of memory.
    constexpr double kWeight = 1.0 / 1000.0;
    const double residual = static_cast<double>(sent) - fit_.lineAt(stamp.frameNumber);
    if (!haveResidual_) residualMean_ = residual;
    const double d = residual - residualMean_;
    residualMean_ += kWeight * d;
    residualVariance_ = (1.0 - kWeight) * (residualVariance_ + kWeight * d * d);
    haveResidual_ = true;
  }
  if (stamp.newSegment && !settling_.empty()) releaseSettling();
  if (fit_.framesInLine() < kSettleFrames || !settling_.empty()) {
    settling_.emplace_back(frame, stamp);
    if (fit_.framesInLine() >= kSettleFrames) releaseSettling();
    return;
  }
  write(frame, stamp);
}

void Feed::releaseSettling() {
  for (auto& [frame, stamp] : settling_) {
    stamp.timeMicros = fit_.timeOf(stamp.frameNumber);
    write(frame, stamp);
  }
  if (!settling_.empty()) fit_.resync();
  settling_.clear();
}

void Feed::write(const FeedFrame& frame, const SampleStamp& stamp) {
  if (stamp.clockStepMicros != 0) {
    // Said once per step: the samples from here on overlap the ones before
    // (clock set back) or leave a gap (set ahead) as large as the step.
    char text[160];
    const double seconds = static_cast<double>(stamp.clockStepMicros) / 1e6;
    std::snprintf(text, sizeof text, "feed: the clock stepped %s by %.3f s; new segment at %s (%s of %.3f s)",
                  seconds < 0 ? "back" : "ahead", std::fabs(seconds), isoUtc(stamp.timeMicros).c_str(),
                  seconds < 0 ? "an overlap" : "a gap", std::fabs(seconds));
    say(text);
  }
  if (stamp.newSegment) {
    segmentFrame_ = stamp.frameNumber;
    segments_.fetch_add(1, std::memory_order_relaxed);
  }
  if (archive_ && options_.settings.retentionDays > 0) {
    const std::int64_t day = utcDay(stamp.timeMicros);
    if (day != lastRetentionDay_) {
      lastRetentionDay_ = day;
      archive_->removeOlderThan(stationId_, options_.settings.retentionDays, stamp.timeMicros);
    }
  }
  const bool weather = (stamp.frameNumber - segmentFrame_) % kFramesPerWeatherSample == 0;
  for (auto* packers : {&archivePackers_, &livePackers_}) {
    if (packers->empty()) continue;
    for (std::size_t axis = 0; axis < 3; ++axis)
      (*packers)[axis]->add(stamp.timeMicros, frame.accelCounts[axis], stamp.newSegment, quality_);
    if (weather)
      for (std::size_t w = 0; w < 3; ++w)
        (*packers)[3 + w]->add(stamp.timeMicros, frame.weatherCounts[w], stamp.newSegment, quality_);
  }
}

void Feed::flushLive() {
  for (auto& p : livePackers_) p->flush();
}

void Feed::flushAll() {
  for (auto& p : archivePackers_) p->flush();
  flushLive();
}

void Feed::checkArchive() {
  const std::uint64_t lost = archive_->recordsLost();
  archiveWritten_.store(archive_->recordsWritten(), std::memory_order_relaxed);
  const bool failing = lost != archiveLost_.load(std::memory_order_relaxed);
  archiveLost_.store(lost, std::memory_order_relaxed);
  const std::string error = archive_->takeError();
  if (failing && !archiveFailing_) say("archive: record not written: " + error + " (the live feed goes on)");
  if (!failing && archiveFailing_)
    say("archive: writing again; " + std::to_string(lost) + " records lost so far");
  archiveFailing_ = failing;
}

void Feed::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
  room_.notify_all();
  std::deque<FeedFrame> rest;
  {
    std::lock_guard lock(mutex_);
    rest.swap(queue_);
  }
  for (const FeedFrame& f : rest) process(f);
  if (!held_.empty()) releaseHeld();
  resolveLossCheck();
  releaseSettling();
  publishTiming();
  flushAll();
  if (archive_) archive_->close();
}

std::uint64_t Feed::samplesNotPacked() const {
  std::uint64_t n = 0;
  for (const auto* packers : {&archivePackers_, &livePackers_})
    for (const auto& p : *packers) n += p->packFailures();
  return n;
}

std::string Feed::lossSummary() const {
  std::string text;
  if (recordsLost() > 0) text += "miniSEED archive: " + std::to_string(recordsLost()) + " records not written";
  if (samplesNotPacked() > 0) {
    if (!text.empty()) text += "; ";
    text += "miniSEED packing: " + std::to_string(samplesNotPacked()) + " samples not packed";
  }
  if (metadataLost_) {
    if (!text.empty()) text += "; ";
    text += "station metadata (StationXML) not written";
  }
  if (framesDropped() > 0) {
    if (!text.empty()) text += "; ";
    text += "feed: " + std::to_string(framesDropped()) + " frames dropped";
  }
  return text;
}

}  // namespace trv::feed
