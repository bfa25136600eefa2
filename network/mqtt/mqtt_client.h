// The station's MQTT client (libmosquitto). One thread of its own owns the
// libmosquitto handle: it connects (connect_async), runs the handle's
// network loop, reconnects with a back-off, and drains what the other
// threads hand in. Nothing here ever makes a caller wait on the network:
//
// - the state is read from the StationStateBoard once a second (and at once
//   after publishStateNow()) and published retained: only the latest counts;
// - events and alerts go into one bounded queue, kept while the broker is
//   away and sent on reconnect; when it is full the oldest is dropped and
//   counted. They reach subscribers in the order they were handed in: after
//   a reconnect, those that libmosquitto sends again (handed out before the
//   loss, never acknowledged) go first, the queue once they are
//   acknowledged;
// - <prefix>/availability is "online" at connect, "offline" by the broker's
//   last will when the station dies and by stop() when it stops;
// - the Home Assistant discovery configs are published retained at every
//   connect and again when <discovery>/status says "online" (at most once
//   in five seconds).
//
// Every connect, loss, refusal and failure is said once through `say` (on
// the client's thread); an unreachable broker is retried quietly: the same
// failure is not said again until something changes. The password is never
// said.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>

#include "network/core/station_state.h"
#include "network/mqtt/mqtt_settings.h"

struct mosquitto;
struct mosquitto_message;

namespace trv::net {

class MqttClient {
 public:
  using Say = std::function<void(const std::string&)>;
  static constexpr std::size_t kDefaultQueueCapacity = 256;
  // Waits before the next attempt after a failure, in seconds (the last one
  // repeats): a broker that restarts is back within the first few.
  static constexpr int kBackoffSeconds[] = {1, 2, 4, 8, 15, 30, 60};

  MqttClient(MqttSettings settings, const StationStateBoard& board, Say say,
             std::size_t queueCapacity = kDefaultQueueCapacity);
  ~MqttClient();  // stop()
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  // Starts the client's thread; it connects at once.
  void start();
  // Says "offline", sends what is queued (for at most about two seconds),
  // disconnects and joins. Events still queued are counted in unsent() and
  // said.
  void stop();

  // Any thread; a short lock, never the network.
  void publishEvent(std::string json);  // <prefix>/event, QoS 1 (or the settings' 2)
  void publishAlert(std::string json);  // <prefix>/alert, QoS 1 (or 2)
  void publishDetection(std::string json);  // <prefix>/detection, QoS 1 (or 2), for the peers

  // Other stations' messages: subscribes to `topicFilter` (QoS 1) at every
  // connect and hands each message that matches it to `handler`, on the
  // client's thread, without a lock held; the handler must return quickly
  // (copy and queue). Call before start().
  using MessageHandler = std::function<void(std::string topic, std::string payload)>;
  void subscribePeers(std::string topicFilter, MessageHandler handler);
  // Any thread, lock free: publish the state at the next turn of the loop
  // (within 100 ms) instead of at the next whole second.
  void publishStateNow() { stateNow_.store(true, std::memory_order_relaxed); }

  // The "shaking" of the state when alerts wait for a confirmed detection
  // ([Detection] AlertOn): off, except for kBackedShakingMillis after
  // backShaking() (an alert released by a detection that backs it).
  static constexpr std::int64_t kBackedShakingMillis = 60'000;
  void gateShaking() { shakingGated_.store(true); }
  void backShaking(std::int64_t utcMillis) {
    shakingBackedUntil_.store(utcMillis + kBackedShakingMillis);
    publishStateNow();
  }

  bool connected() const { return connected_.load(std::memory_order_acquire); }
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }   // queue full
  std::uint64_t unsent() const { return unsent_.load(std::memory_order_relaxed); }     // left at stop
  std::uint64_t connects() const { return connects_.load(std::memory_order_acquire); }
  std::uint64_t attempts() const { return attempts_.load(std::memory_order_relaxed); }
  std::uint64_t discoveries() const { return discoveries_.load(std::memory_order_relaxed); }  // bursts of configs
  // Events and alerts waiting for the broker now; any thread, a short lock.
  std::size_t queued() const;
  const std::string& prefix() const { return prefix_; }
  std::string endpoint() const;  // "host:port", for messages

 private:
  enum class Phase { Idle, Connecting, Connected };
  struct Outgoing {
    std::string topic;
    std::string payload;
  };

  void run(std::stop_token stop);
  std::string connectFailure(int rc, int savedErrno) const;
  void attempt();
  bool configureTls();
  void failed(const std::string& reason, bool quietIfRepeated);
  void scheduleRetry();
  void onConnected();
  void flush(bool force);
  void publishState();
  void publishDiscovery();
  bool send(const std::string& topic, const std::string& payload, int qos, bool retain, int* mid = nullptr);
  void enqueue(std::string topic, std::string payload);
  void finish();

  static void onConnect(mosquitto*, void* self, int rc);
  static void onDisconnect(mosquitto*, void* self, int rc);
  static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
  static void onPublish(mosquitto*, void* self, int mid);

  MqttSettings settings_;
  const StationStateBoard& board_;
  Say say_;
  std::size_t capacity_;
  std::string prefix_;
  std::string station_;
  mosquitto* mosq_ = nullptr;  // the client's thread only, after start()
  bool tlsOptionsSet_ = false;  // mosquitto_tls_opts_set done on mosq_

  // The client's thread only.
  Phase phase_ = Phase::Idle;
  std::size_t backoffStep_ = 0;
  std::chrono::steady_clock::time_point nextAttempt_{};
  std::chrono::steady_clock::time_point connectDeadline_{};
  std::chrono::steady_clock::time_point nextState_{};
  std::string lastFailure_;  // said already; not said again while it repeats
  bool discoveryAgain_ = false;
  std::chrono::steady_clock::time_point nextDiscovery_{};  // the configs not again before
  std::set<int> inFlight_;   // message ids of events and alerts not yet acknowledged
  bool holdEvents_ = false;  // reconnected with some in flight: the queue waits for them
  std::chrono::steady_clock::time_point holdUntil_{};  // ... at most until then

  mutable std::mutex mutex_;
  std::deque<Outgoing> queue_;  // events and alerts, oldest first
  std::condition_variable_any wake_;

  std::atomic<bool> stateNow_{false};
  std::atomic<bool> shakingGated_{false};
  std::atomic<std::int64_t> shakingBackedUntil_{0};
  std::atomic<bool> connected_{false};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::uint64_t> unsent_{0};
  std::atomic<std::uint64_t> connects_{0};
  std::atomic<std::uint64_t> attempts_{0};
  std::atomic<std::uint64_t> discoveries_{0};
  std::atomic<std::uint64_t> droppedSaid_{0};
  std::string peerFilter_;         // set before start()
  MessageHandler peerHandler_;     // set before start()
  std::jthread thread_;  // last: joins before the members above go
};

}  // namespace trv::net
