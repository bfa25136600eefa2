#include "assembly/station_feed.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include <unistd.h>

#include "feed/station_xml.h"

namespace trv::assembly {

namespace {
std::int64_t nowMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}
}  // namespace

std::int64_t localTimeToUtcMicros(const LocalTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&tm);
  return static_cast<std::int64_t>(seconds) * 1000000 + static_cast<std::int64_t>(t.millisecond) * 1000;
}

StationFeed::StationFeed(Station& station, net::IoLoop* loop, StationFeedOptions options)
    : options_(std::move(options)), loop_(options_.settings.seedLinkEnabled ? loop : nullptr) {
  // The observer's argument is const; the assembler's loss counter is read
  // through the station this object was given.
  station.addFrameObserver([this, &station](const Station&) { onFrame(station); });
}

StationFeed::~StationFeed() { stop(); }

bool StationFeed::start(std::string& error) {
  const feed::NetworkSettings& s = options_.settings;
  if (!s.archiveEnabled && !loop_) return true;
  if (!feed::validateCodes(s, error)) return false;
  if (loop_) {
    feed::RecordRingSettings ringSettings;
    ringSettings.stateFile = options_.dataDir / "SeedLink" / "ring";
    ring_ = std::make_unique<feed::RecordRing>(ringSettings);
    std::string ringError;
    const bool loaded = ring_->load(ringError);
    if (options_.say) {
      if (!loaded)
        options_.say("SeedLink ring not kept on disk for now (" + ringError + "); saving is tried again now and then");
      if (const std::string summary = ring_->loadSummary(); !summary.empty()) options_.say(summary);
    }
    net::seedlink::SeedLinkSettings sl;
    sl.address = s.seedLinkAddress;
    sl.port = s.seedLinkPort;
    sl.maxClients = static_cast<std::size_t>(s.seedLinkMaxClients);
    server_ = std::make_unique<net::seedlink::SeedLinkServer>(
        loop_->context(), *ring_, net::seedlink::StationInfo{s.network, s.station, s.siteName}, sl, options_.say);
    if (options_.recordSent) server_->setRecordSentObserver(options_.recordSent);
    std::string listenError;
    if (!server_->start(listenError)) {
      if (options_.say) options_.say(listenError);
      server_.reset();
    } else if (options_.say) {
      options_.say("SeedLink feed on " + s.seedLinkAddress + ":" + std::to_string(server_->port()) + " (" +
                   s.network + "." + s.station + ")");
    }
  }
  feed::FeedOptions o;
  o.settings = s;
  if (s.archiveEnabled) o.archiveRoot = s.archiveDir;
  o.ring = server_ ? ring_.get() : nullptr;
  o.say = options_.say;
  if (options_.replayStartMicros) {
    o.waitWhenFull = true;
    o.clockState = [] { return feed::ClockState{}; };
    o.settings.lineDelayMilliseconds = 0;  // the replay's times are the frames' own
    o.createdUtc = feed::isoUtc(*options_.replayStartMicros);
  }
  if (o.archiveRoot.empty() && o.ring == nullptr) return true;  // the feed had only the port, which failed
  feed_ = std::make_unique<feed::Feed>(std::move(o));
  feed_->start();
  if (s.archiveEnabled && options_.say) options_.say("miniSEED archive in " + s.archiveDir.string());
  started_ = true;
  return true;
}

// A frame's loss (the frames lost just before it) is settled by the
// station's loss counter, the same count that the status line shows (see
// frame_loss.h): at once on a clean stream, up to two seconds later after
// a suspect gap. So each frame is held here until then and goes to the feed
// with the count that the receive path settled for it. What is left goes at
// stop().
void StationFeed::onFrame(Station& station) {
  const FrameLossCounter& loss = station.frameLoss();
  loss_ = &loss;
  if (!feed_) return;
  const SensorReadings& r = station.readings();
  feed::FeedFrame f;
  f.arrivalMicros = options_.replayStartMicros ? 0 : nowMicros();
  // Counts: 1e-4 gal for the axes; 0.01 degC, 0.01 %, 0.01 hPa for the weather.
  f.accelCounts = {feed::countsOf(r.accelX, 1e4), feed::countsOf(r.accelY, 1e4), feed::countsOf(r.accelZ, 1e4)};
  f.weatherCounts = {feed::countsOf(r.temperature, 100), feed::countsOf(r.humidity, 100),
                     feed::countsOf(r.pressure, 100)};
  held_.push_back(HeldFrame{f, loss.framesReceived() - 1});
  pushSettled(loss, false);
}

void StationFeed::pushSettled(const FrameLossCounter& loss, bool all) {
  while (!held_.empty() && (all || held_.front().index < loss.framesSettled())) {
    HeldFrame held = held_.front();
    held_.pop_front();
    pushFrame(held.frame, loss.lostBefore(held.index));
  }
}

void StationFeed::pushFrame(feed::FeedFrame f, std::uint64_t lost) {
  f.lostBefore = static_cast<std::uint32_t>(std::min<std::uint64_t>(lost, UINT32_MAX));
  if (options_.replayStartMicros) {
    framesSeen_ += f.lostBefore;
    f.arrivalMicros = *options_.replayStartMicros + static_cast<std::int64_t>(framesSeen_) * 10000;
    ++framesSeen_;
  }
  feed_->push(f);
  ++framesPushed_;
  if (!options_.progressProgram.empty() && framesPushed_ % 100 == 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextProgress_) {
      nextProgress_ = now + std::chrono::seconds(1);
      const std::uint64_t seconds = framesPushed_ / 100;
      std::fprintf(stderr, "\r%s: %llu frames archived (%02llu:%02llu:%02llu of data)",
                   options_.progressProgram.c_str(), static_cast<unsigned long long>(framesPushed_),
                   static_cast<unsigned long long>(seconds / 3600), static_cast<unsigned long long>(seconds / 60 % 60),
                   static_cast<unsigned long long>(seconds % 60));
      progressShown_ = true;
    }
  }
}

void StationFeed::stop() {
  // The receive loop has ended (and settled its last frames): the held
  // frames go to the feed before it packs what is left.
  if (loss_) pushSettled(*loss_, true);
  if (server_) server_->stop();
  if (feed_) feed_->stop();
  if (progressShown_) std::fputc('\n', stderr);
  progressShown_ = false;
}

std::string StationFeed::lossSummary() const {
  std::string text = feed_ ? feed_->lossSummary() : std::string();
  if (ring_ && ring_->persistFailures() > 0) {
    if (!text.empty()) text += "; ";
    text += "SeedLink ring: " + std::to_string(ring_->persistFailures()) + " records not saved on disk";
  }
  return text;
}

FeedLosses StationFeed::losses() const {
  FeedLosses l;
  if (feed_) {
    l.archiveRecords = feed_->recordsLost();
    l.samplesNotPacked = feed_->samplesNotPacked();
  }
  if (ring_) l.ringRecordsNotSaved = ring_->persistFailures();
  return l;
}

std::optional<feed::TimingState> StationFeed::timingState() const {
  if (!feed_) return std::nullopt;
  return feed_->timingState();
}

}  // namespace trv::assembly
