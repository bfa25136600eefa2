#include "network/mqtt/detection_exchange.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "network/mqtt/detection_messages.h"
#include "platform/thread_name.h"

namespace trv::net {
namespace {

std::int64_t utcMicrosNow() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The station name a message claims, for counting its trouble: anything
// that is no safe name counts under one key, so garbage cannot grow the map.
std::string claimedName(const std::string& payload) {
  const auto at = payload.find("\"station\"");
  if (at == std::string::npos) return "(unnamed)";
  const auto open = payload.find('"', payload.find(':', at) + 1);
  const auto close = open == std::string::npos ? open : payload.find('"', open + 1);
  if (close == std::string::npos || close - open - 1 > 64 || close == open + 1) return "(unnamed)";
  const std::string name = payload.substr(open + 1, close - open - 1);
  const bool safe = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  return safe ? name : "(unnamed)";
}

}  // namespace

DetectionExchange::DetectionExchange(const detection::DetectionNetworkSettings& settings, std::string ownStation,
                                     Where where, Update update, Publish publish, Say say, Clock clock)
    : rule_{.marginSeconds = settings.windowMarginSeconds,
            .fixedWindowSeconds = settings.fixedWindowSeconds,
            .minStations = settings.minStations},
      decimals_(settings.coordinateDecimals),
      station_(std::move(ownStation)),
      where_(where),
      update_(std::move(update)),
      publish_(std::move(publish)),
      say_(std::move(say)),
      clock_(std::move(clock)) {
  if (!where_.latitude || !where_.longitude) {
    where_ = {};
    char text[160];
    std::snprintf(text, sizeof text,
                  "detections: the station has no coordinates ([Network] Latitude, Longitude): detections of other "
                  "stations count within a fixed %.0f s",
                  rule_.fixedWindowSeconds);
    say_(text);
  }
  thread_ = std::jthread([this](std::stop_token stop) {
    platform::nameCurrentThread("trv-detnet");
    run(stop);
  });
}

DetectionExchange::~DetectionExchange() { stop(); }

void DetectionExchange::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  wake_.notify_all();
  thread_.join();
}

std::int64_t DetectionExchange::now() const { return clock_ ? clock_() : utcMicrosNow(); }

detection::Detection DetectionExchange::asPublished(detection::Detection d) const {
  if (d.station.empty()) d.station = station_;
  if (!d.latitude || !d.longitude) {
    d.latitude = where_.latitude;
    d.longitude = where_.longitude;
  }
  if (d.latitude) d.latitude = detection::roundedCoordinate(*d.latitude, decimals_);
  if (d.longitude) d.longitude = detection::roundedCoordinate(*d.longitude, decimals_);
  return d;
}

void DetectionExchange::ownDetection(const detection::Detection& d) {
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= kQueueCapacity) {
      dropped_.fetch_add(1);
      return;
    }
    queue_.push_back(Item{.own = true, .detection = d, .payload = {}});
  }
  wake_.notify_one();
}

void DetectionExchange::peerMessage(std::string, std::string payload) {
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= kQueueCapacity) {
      dropped_.fetch_add(1);
      return;
    }
    queue_.push_back(Item{.own = false, .detection = {}, .payload = std::move(payload)});
  }
  wake_.notify_one();
}

bool DetectionExchange::settle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, limit, [this] { return queue_.empty() && !busy_; });
}

void DetectionExchange::run(std::stop_token stop) {
  for (;;) {
    Item item;
    {
      std::unique_lock lock(mutex_);
      busy_ = false;
      idle_.notify_all();
      if (!wake_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
      item = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
    }
    const std::uint64_t dropped = dropped_.load();
    if (dropped != droppedSaid_.load()) {
      droppedSaid_.store(dropped);
      say_("detections: the peers' messages come faster than they can be handled; " + std::to_string(dropped) +
           " dropped in all");
    }
    prune(now());
    if (item.own) {
      handleOwn(std::move(item.detection));
    } else {
      handlePeer(item.payload);
    }
  }
}

void DetectionExchange::prune(std::int64_t nowMicros) {
  const auto old = [nowMicros](const detection::Detection& d) { return d.startMicros < nowMicros - kKeptMicros; };
  while (!peers_.empty() && (peers_.size() > kPeerDetectionsKept || old(peers_.front()))) peers_.pop_front();
  // The station's own are kept by count only: a replay's detections are
  // dated in the past.
  while (own_.size() > kOwnDetectionsKept) own_.pop_front();
  for (auto it = peerStates_.begin(); it != peerStates_.end();) {
    it = it->second.windowStartMicros < nowMicros - kKeptMicros ? peerStates_.erase(it) : std::next(it);
  }
}

void DetectionExchange::handleOwn(detection::Detection d) {
  d = asPublished(std::move(d));
  if (publish_) publish_(detectionJson(d));
  own_.push_back(d);
  confirm(own_.back());
}

void DetectionExchange::ignore(const std::string& peer, const std::string& why) {
  ignored_.fetch_add(1);
  auto& state = peerStates_[peer];
  if (state.windowStartMicros == 0) state.windowStartMicros = now();
  if (state.lastSaid == why) return;
  state.lastSaid = why;
  say_("detections: a message of " + peer + " ignored: " + why + " (" + std::to_string(ignored_.load()) +
       " ignored in all)");
}

void DetectionExchange::handlePeer(const std::string& payload) {
  const std::string claimed = payload.size() > kMaxPayloadBytes ? "(unnamed)" : claimedName(payload);
  if (claimed == station_) return;  // its own message, back from the broker
  const std::int64_t t = now();
  // The flood limit counts every message of a name, good or bad.
  if (peerStates_.size() < 4 * kPeerDetectionsKept || peerStates_.contains(claimed)) {
    auto& state = peerStates_[claimed];
    if (t - state.windowStartMicros >= 60'000'000) {
      state.windowStartMicros = t;
      state.inWindow = 0;
    }
    if (++state.inWindow > kPeerBurst) return ignore(claimed, "more than " + std::to_string(kPeerBurst) + " a minute");
  }
  if (payload.size() > kMaxPayloadBytes) return ignore(claimed, "larger than 16 KiB");
  std::string reason;
  auto d = readPeerDetection(payload, t, kFutureLimitMicros, reason);
  if (!d) return ignore(claimed, reason);
  accepted_.fetch_add(1);
  if (auto it = peerStates_.find(d->station); it != peerStates_.end()) it->second.lastSaid.clear();
  peers_.push_back(*d);
  for (auto& own : own_) {
    if (detection::coincide(own, *d, rule_)) confirm(own);
  }
}

// Looks for the peers that confirm `own` and, when they are more than it
// already lists, writes them into the table.
void DetectionExchange::confirm(detection::Detection& own) {
  std::vector<detection::Detection> peers(peers_.begin(), peers_.end());
  auto names = detection::confirmingStations(own, peers, rule_);
  if (names.empty() || names == own.confirmedBy) return;
  std::vector<std::string> merged;
  std::set_union(own.confirmedBy.begin(), own.confirmedBy.end(), names.begin(), names.end(),
                 std::back_inserter(merged));
  if (merged == own.confirmedBy) return;
  own.confirmedBy = merged;
  // The table's verdict follows the confirmation; what this station
  // publishes stays what it concluded alone.
  confirmations_.fetch_add(1);
  if (update_ && !update_(own.startMicros, [&merged](detection::Detection& kept) {
        kept.verdict = detection::verdictWhenConfirmed(kept.verdict);
        std::sort(kept.confirmedBy.begin(), kept.confirmedBy.end());
        std::vector<std::string> all;
        std::set_union(kept.confirmedBy.begin(), kept.confirmedBy.end(), merged.begin(), merged.end(),
                       std::back_inserter(all));
        kept.confirmedBy = std::move(all);
      })) {
    say_("detections: the detection of " + std::to_string(own.startMicros) +
         " µs is confirmed but no longer in the table");
  }
}

}  // namespace trv::net
