// The station's detections among its peers: each detection of its own is
// published on <prefix>/detection; the peers' detections (the [Detection]
// PeerTopic filter) are read, checked and kept for a while; a detection of
// its own that at least MinStations stations (itself included) saw within
// the coincidence window (detection/coincidence.h) is confirmed: its
// confirmedBy is filled in the station's detections table.
//
// Both ways round: a peer's message that arrives after the station's own
// detection confirms it as well as one that came before.
//
// One worker thread of its own does all of it. The MQTT client's thread
// and the detector's only copy into a bounded queue (a full one drops the
// newest and counts it); the table's update, which writes a file, happens
// here. A peer is told apart by the station name in its messages (its
// MQTT name). What a peer sends that cannot be used (no JSON, a bad name,
// numbers out of range, a start in the future, more than kPeerBurst
// messages in a minute) is ignored and counted, and said once per peer and
// kind until that peer sends something good again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "detection/coincidence.h"
#include "detection/detection.h"
#include "detection/network_settings.h"

namespace trv::net {

class DetectionExchange {
 public:
  using Say = std::function<void(const std::string&)>;
  // The detections table's update (DetectionBook::update): false when no
  // detection of that start is kept.
  using Update = std::function<bool(std::int64_t startMicros, const std::function<void(detection::Detection&)>&)>;
  using Publish = std::function<void(std::string json)>;
  using Clock = std::function<std::int64_t()>;  // UTC µs

  static constexpr std::size_t kQueueCapacity = 256;
  static constexpr std::size_t kPeerDetectionsKept = 2048;
  static constexpr std::size_t kOwnDetectionsKept = 256;
  static constexpr std::int64_t kKeptMicros = 3'600'000'000;  // an hour of both
  static constexpr std::int64_t kFutureLimitMicros = 60'000'000;  // clocks may differ by a minute
  static constexpr int kPeerBurst = 30;  // messages of one peer in a minute
  static constexpr std::size_t kMaxPayloadBytes = 16 * 1024;

  struct Where {
    std::optional<double> latitude;  // the station's, exact (rounded here)
    std::optional<double> longitude;
  };

  // `ownStation`: the station's MQTT name (stationId). `publish`: hands a
  // JSON text to <prefix>/detection (MqttClient::publishDetection); may be
  // empty. Says once when the station has no coordinates.
  DetectionExchange(const detection::DetectionNetworkSettings& settings, std::string ownStation, Where where,
                    Update update, Publish publish, Say say, Clock clock = {});
  ~DetectionExchange();  // stop()
  DetectionExchange(const DetectionExchange&) = delete;
  DetectionExchange& operator=(const DetectionExchange&) = delete;

  void stop();

  // The station's own new detection (any thread; copies and returns).
  void ownDetection(const detection::Detection& d);
  // A message of the peer topic (the MQTT client's thread).
  void peerMessage(std::string topic, std::string payload);

  // The detection as the peers get it: the station's name and rounded
  // coordinates filled in when the detector left them out.
  detection::Detection asPublished(detection::Detection d) const;

  // Waits until everything handed in so far is handled (tests).
  bool settle(std::chrono::milliseconds limit);

  std::uint64_t peersAccepted() const { return accepted_.load(); }
  std::uint64_t peersIgnored() const { return ignored_.load(); }  // malformed, future, flood
  std::uint64_t dropped() const { return dropped_.load(); }        // queue full
  std::uint64_t confirmations() const { return confirmations_.load(); }

 private:
  struct Item {
    bool own = false;
    detection::Detection detection;  // own
    std::string payload;             // peer
  };
  struct PeerState {
    std::int64_t windowStartMicros = 0;
    int inWindow = 0;
    std::string lastSaid;  // the kind of trouble said last
  };

  void run(std::stop_token stop);
  void handleOwn(detection::Detection d);
  void handlePeer(const std::string& payload);
  void ignore(const std::string& peer, const std::string& why);
  void confirm(detection::Detection& own);
  void prune(std::int64_t nowMicros);
  std::int64_t now() const;

  detection::CoincidenceRule rule_;
  int decimals_;
  std::string station_;
  Where where_;
  Update update_;
  Publish publish_;
  Say say_;
  Clock clock_;

  // The worker's only.
  std::deque<detection::Detection> peers_;  // oldest first
  std::deque<detection::Detection> own_;    // oldest first
  std::map<std::string, PeerState> peerStates_;

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable_any idle_;
  std::deque<Item> queue_;
  bool busy_ = false;
  std::atomic<std::uint64_t> accepted_{0};
  std::atomic<std::uint64_t> ignored_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::uint64_t> droppedSaid_{0};
  std::atomic<std::uint64_t> confirmations_{0};
  std::jthread thread_;  // last
};

}  // namespace trv::net
