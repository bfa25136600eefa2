#include "network/mqtt/mqtt_client.h"
#include "platform/thread_name.h"

#include <fcntl.h>
#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <utility>

#include "network/mqtt/mqtt_messages.h"

namespace trv::net {
namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the loop waits in select() for the socket: the longest delay of
// an alert handed in while the socket is quiet.
constexpr int kLoopTimeoutMs = 100;
// A connection (TCP, TLS and the broker's CONNACK) that takes longer is
// given up and tried again after the back-off.
constexpr auto kConnectTimeout = 10s;
// stop(): how long the last "offline" and the queued events may take.
constexpr auto kFinishTimeout = 2s;
// The discovery configs go out again on Home Assistant's "online" at most
// this often: a flood of "online" (a loop of restarts, a misbehaving client)
// costs one burst of eight retained configs per period, not one per message.
constexpr auto kDiscoveryInterval = 5s;

std::once_flag libraryInit;

std::int64_t utcMillisNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// EMFILE or ENFILE when the process (or the system) has no descriptor
// left, else 0: found by asking for one.
int descriptorShortage() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return 0;
  }
  return errno == EMFILE || errno == ENFILE ? errno : 0;
}

// The reason of a failed libmosquitto call, with errno where it says one.
std::string reasonOf(int rc, int savedErrno) {
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(savedErrno);
  if (rc == MOSQ_ERR_TLS) return "TLS handshake failed (check [Mqtt] CaFile, CertFile, KeyFile and the broker's certificate)";
  // The resolver fails as well when it cannot open /etc/hosts or a socket
  // (libmosquitto then keeps only its code): that is no unknown host.
  if (rc == MOSQ_ERR_EAI) {
    const int shortage = descriptorShortage();
    return shortage != 0 ? std::strerror(shortage) : "host name not found";
  }
  std::string text = mosquitto_strerror(rc);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

MqttClient::MqttClient(MqttSettings settings, const StationStateBoard& board, Say say, std::size_t queueCapacity)
    : settings_(std::move(settings)),
      board_(board),
      say_(std::move(say)),
      capacity_(std::max<std::size_t>(queueCapacity, 1)),
      prefix_(topicPrefix(settings_)),
      station_(stationId(settings_)) {}

MqttClient::~MqttClient() { stop(); }

std::string MqttClient::endpoint() const { return settings_.host + ":" + std::to_string(settings_.port); }

std::size_t MqttClient::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void MqttClient::start() {
  if (thread_.joinable()) return;
  std::call_once(libraryInit, [] { mosquitto_lib_init(); });
  mosq_ = mosquitto_new(clientId(settings_).c_str(), true, this);
  if (mosq_ == nullptr) {
    say_("MQTT: cannot create the client (out of memory); not publishing");
    return;
  }
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_connect_callback_set(mosq_, &MqttClient::onConnect);
  mosquitto_disconnect_callback_set(mosq_, &MqttClient::onDisconnect);
  mosquitto_message_callback_set(mosq_, &MqttClient::onMessage);
  mosquitto_publish_callback_set(mosq_, &MqttClient::onPublish);
  const std::string availability = prefix_ + "/availability";
  mosquitto_will_set(mosq_, availability.c_str(), 7, "offline", 1, true);
  if (!settings_.user.empty()) {
    mosquitto_username_pw_set(mosq_, settings_.user.c_str(),
                              settings_.password.empty() ? nullptr : settings_.password.c_str());
  }
  nextAttempt_ = Steady::now();
  thread_ = std::jthread([this](std::stop_token stop) {
    platform::nameCurrentThread("trv-mqtt");
    run(stop);
  });
}

void MqttClient::stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    wake_.notify_all();
    thread_.join();
  }
  if (mosq_ != nullptr) {
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
  }
}

void MqttClient::publishEvent(std::string json) { enqueue(prefix_ + "/event", std::move(json)); }
void MqttClient::publishAlert(std::string json) { enqueue(prefix_ + "/alert", std::move(json)); }
void MqttClient::publishDetection(std::string json) { enqueue(prefix_ + "/detection", std::move(json)); }

void MqttClient::subscribePeers(std::string topicFilter, MessageHandler handler) {
  peerFilter_ = std::move(topicFilter);
  peerHandler_ = std::move(handler);
}

void MqttClient::enqueue(std::string topic, std::string payload) {
  std::lock_guard lock(mutex_);
  if (queue_.size() >= capacity_) {
    queue_.pop_front();  // the newest news matters most to whoever reads it later
    dropped_.fetch_add(1, std::memory_order_relaxed);
  }
  queue_.push_back({std::move(topic), std::move(payload)});
}

void MqttClient::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    const std::uint64_t lost = dropped_.load(std::memory_order_relaxed);
    if (lost != droppedSaid_.load(std::memory_order_relaxed)) {
      droppedSaid_.store(lost, std::memory_order_relaxed);
      say_("MQTT: event queue full while the broker is away: the oldest dropped (" + std::to_string(lost) +
           " in all)");
    }
    const auto now = Steady::now();
    if (phase_ == Phase::Idle && now >= nextAttempt_) attempt();
    if (phase_ == Phase::Idle) {
      std::unique_lock lock(mutex_);
      const auto until = std::min(nextAttempt_, Steady::now() + std::chrono::milliseconds(kLoopTimeoutMs));
      wake_.wait_until(lock, stop, until, [] { return false; });
      continue;
    }
    const int rc = mosquitto_loop(mosq_, kLoopTimeoutMs, 1);
    const int savedErrno = errno;
    if (rc != MOSQ_ERR_SUCCESS && phase_ != Phase::Idle) {
      if (phase_ == Phase::Connected) {
        // Said before the flag falls, so that whoever sees it fallen finds the line said.
        say_("MQTT: connection to " + endpoint() + " lost: " + reasonOf(rc, savedErrno));
        connected_.store(false);
        lastFailure_.clear();
        backoffStep_ = 0;
        phase_ = Phase::Idle;
        scheduleRetry();
      } else {
        failed(connectFailure(rc, savedErrno), true);
      }
      continue;
    }
    if (phase_ == Phase::Connecting && Steady::now() >= connectDeadline_) {
      mosquitto_disconnect(mosq_);
      failed("no answer within " + std::to_string(kConnectTimeout.count()) + " s", true);
      continue;
    }
    if (phase_ == Phase::Connected) flush(false);
  }
  finish();
}

// Why a connection attempt failed. TLS 1.3: the broker checks the client's
// certificate after the handshake and closes the connection; whether the
// client sees the close or first reads the broker's alert (EPROTO, "Protocol
// error"), during the connect call or in the loop, depends on timing.
std::string MqttClient::connectFailure(int rc, int savedErrno) const {
  std::string reason = reasonOf(rc, savedErrno);
  const bool closedOrAlert = rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_PROTOCOL ||
                             (rc == MOSQ_ERR_ERRNO && savedErrno == EPROTO);
  // One text for both, so that the same refusal is said once.
  if (closedOrAlert && !settings_.caFile.empty()) {
    return "the broker closed the TLS connection after the handshake, as a TLS broker does when it refuses a missing "
           "or unknown client certificate: check [Mqtt] CertFile and KeyFile";
  }
  return reason;
}

void MqttClient::attempt() {
  attempts_.fetch_add(1, std::memory_order_relaxed);
  if (!configureTls()) return;
  errno = 0;
  const int rc = mosquitto_connect_async(mosq_, settings_.host.c_str(), settings_.port, settings_.keepAliveSeconds);
  const int savedErrno = errno;
  if (rc != MOSQ_ERR_SUCCESS) {
    failed(connectFailure(rc, savedErrno), true);
    return;
  }
  phase_ = Phase::Connecting;
  connectDeadline_ = Steady::now() + kConnectTimeout;
}

bool MqttClient::configureTls() {
  if (settings_.caFile.empty()) return true;
  const char* cert = settings_.certFile.empty() ? nullptr : settings_.certFile.c_str();
  const char* key = settings_.keyFile.empty() ? nullptr : settings_.keyFile.c_str();
  int rc = mosquitto_tls_set(mosq_, settings_.caFile.c_str(), nullptr, cert, key, nullptr);
  // Verify the broker. Once per handle: libmosquitto keeps the strings of
  // an earlier call when the options are set again.
  if (rc == MOSQ_ERR_SUCCESS && !tlsOptionsSet_) {
    rc = mosquitto_tls_opts_set(mosq_, 1, nullptr, nullptr);
    tlsOptionsSet_ = rc == MOSQ_ERR_SUCCESS;
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    failed("TLS set-up failed (" + std::string(mosquitto_strerror(rc)) + "): check that [Mqtt] CaFile " +
               settings_.caFile + (cert != nullptr ? ", CertFile and KeyFile" : "") + " can be read",
           true);
    return false;
  }
  return true;
}

// A connection attempt failed (or the broker refused it): said unless it is
// the same failure as the last one said, then retried after the back-off.
void MqttClient::failed(const std::string& reason, bool quietIfRepeated) {
  phase_ = Phase::Idle;
  connected_.store(false);
  const int wait = kBackoffSeconds[std::min(backoffStep_, std::size(kBackoffSeconds) - 1)];
  if (!quietIfRepeated || reason != lastFailure_) {
    say_("MQTT: cannot connect to " + endpoint() + ": " + reason + "; retrying with a back-off (next in " +
         std::to_string(wait) + " s)");
    lastFailure_ = reason;
  }
  scheduleRetry();
}

void MqttClient::scheduleRetry() {
  const int wait = kBackoffSeconds[std::min(backoffStep_, std::size(kBackoffSeconds) - 1)];
  ++backoffStep_;
  nextAttempt_ = Steady::now() + std::chrono::seconds(wait);
}

void MqttClient::onConnect(mosquitto*, void* self, int rc) {
  auto* c = static_cast<MqttClient*>(self);
  if (rc == 0) {
    c->onConnected();
    return;
  }
  std::string reason;
  if (rc == 4 || rc == 5) {
    reason = c->settings_.user.empty()
                 ? "the broker refused the login: it wants a user name and password ([Mqtt] User, Password)"
                 : "the broker refused the login of user \"" + c->settings_.user +
                       "\": wrong user name or password, or the user is not allowed";
  } else {
    reason = std::string("the broker refused the connection: ") + mosquitto_connack_string(rc);
  }
  c->failed(reason, true);  // the loop's error for the same refusal finds the phase idle
}

void MqttClient::onDisconnect(mosquitto*, void* self, int) {
  auto* c = static_cast<MqttClient*>(self);
  if (c->phase_ != Phase::Connected) return;
  c->phase_ = Phase::Idle;
  c->lastFailure_.clear();
  c->backoffStep_ = 0;
  c->say_("MQTT: connection to " + c->endpoint() + " lost");
  c->connected_.store(false);
  c->scheduleRetry();
}

// The broker has acknowledged an event or an alert (QoS 1 PUBACK, QoS 2
// PUBCOMP); the state and the configs are not tracked.
void MqttClient::onPublish(mosquitto*, void* self, int mid) {
  auto* c = static_cast<MqttClient*>(self);
  c->inFlight_.erase(mid);
  if (c->inFlight_.empty()) c->holdEvents_ = false;
}

void MqttClient::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* c = static_cast<MqttClient*>(self);
  bool peer = false;
  if (c->peerHandler_ && message->topic != nullptr) {
    mosquitto_topic_matches_sub(c->peerFilter_.c_str(), message->topic, &peer);
  }
  if (peer) {
    const auto* bytes = static_cast<const char*>(message->payload);
    c->peerHandler_(message->topic, std::string(bytes, bytes + std::max(message->payloadlen, 0)));
    return;
  }
  if (message->payloadlen == 6 && std::memcmp(message->payload, "online", 6) == 0) c->discoveryAgain_ = true;
}

void MqttClient::onConnected() {
  phase_ = Phase::Connected;
  backoffStep_ = 0;
  lastFailure_.clear();
  // Said before the flag rises, so that whoever sees it risen finds the line said.
  say_("MQTT: connected to " + endpoint() + " as " + clientId(settings_) + ", publishing under " + prefix_ + "/");
  connected_.store(true);
  connects_.fetch_add(1, std::memory_order_release);
  const std::string status = settings_.discoveryPrefix + "/status";
  mosquitto_subscribe(mosq_, nullptr, status.c_str(), 1);
  if (peerHandler_) mosquitto_subscribe(mosq_, nullptr, peerFilter_.c_str(), 1);
  send(prefix_ + "/availability", "online", 1, true);
  publishDiscovery();
  // Events and alerts handed to libmosquitto before the connection broke,
  // and not acknowledged, are sent again by libmosquitto after this
  // callback: newer ones wait until those are acknowledged, so that
  // subscribers get them in the order they happened.
  holdEvents_ = !inFlight_.empty();
  holdUntil_ = Steady::now() + kConnectTimeout;  // should libmosquitto never send them again
  flush(true);
}

void MqttClient::publishDiscovery() {
  discoveryAgain_ = false;
  nextDiscovery_ = Steady::now() + kDiscoveryInterval;
  for (const auto& config : discoveryConfigs(settings_.discoveryPrefix, station_, prefix_, stationName(settings_))) {
    send(config.topic, config.payload, 1, true);
  }
  discoveries_.fetch_add(1, std::memory_order_relaxed);
}

bool MqttClient::send(const std::string& topic, const std::string& payload, int qos, bool retain, int* mid) {
  const int rc = mosquitto_publish(mosq_, mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                                   qos, retain);
  return rc == MOSQ_ERR_SUCCESS;
}

// The state when it is due (or `force`), then every queued event, oldest
// first. An event that libmosquitto does not take stays at the front.
void MqttClient::flush(bool force) {
  const auto now = Steady::now();
  if (discoveryAgain_ && now >= nextDiscovery_) publishDiscovery();
  if (force || stateNow_.exchange(false, std::memory_order_relaxed) || now >= nextState_) {
    publishState();
    nextState_ = now + 1s;
  }
  if (holdEvents_ && now < holdUntil_) return;  // the resent ones first
  holdEvents_ = false;
  std::deque<Outgoing> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
  }
  const int qos = std::max(settings_.qos, 1);
  while (!batch.empty()) {
    int mid = 0;
    if (!send(batch.front().topic, batch.front().payload, qos, false, &mid)) break;
    inFlight_.insert(mid);
    batch.pop_front();
  }
  if (batch.empty()) return;
  std::lock_guard lock(mutex_);  // put back before what came in meanwhile
  queue_.insert(queue_.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
  while (queue_.size() > capacity_) {
    queue_.pop_front();
    dropped_.fetch_add(1, std::memory_order_relaxed);
  }
}

void MqttClient::publishState() {
  StationState s = board_.takeWithPeaks();
  const std::int64_t now = utcMillisNow();
  if (board_.version() == 0) {  // no refresh yet: no values either
    s.utcMillis = now;
    s.temperatureC = s.humidityPercent = s.pressureHpa = s.seaLevelPressureHpa = std::nan("");
  }
  // The receive thread publishes four times a second while frames arrive:
  // an older record means reception has stopped, and what it said of the
  // motion holds no longer.
  if (now - s.utcMillis > kStateStaleMillis) s = withoutReception(std::move(s));
  if (shakingGated_.load()) {
    // "shaking" means a backed alert here: on while it lasts, whatever the class.
    const bool backed = now <= shakingBackedUntil_.load();
    send(prefix_ + "/state", stateJson(s, backed ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max()),
         settings_.qos, true);
    return;
  }
  send(prefix_ + "/state", stateJson(s, settings_.alertClass), settings_.qos, true);
}

void MqttClient::finish() {
  if (phase_ == Phase::Connected) {
    flush(true);
    send(prefix_ + "/availability", "offline", 1, true);
    phase_ = Phase::Idle;  // the disconnect that follows is no loss
    mosquitto_disconnect(mosq_);
    const auto until = Steady::now() + kFinishTimeout;
    // Runs until the DISCONNECT has gone out (the loop then reports no
    // connection) or the time is up.
    while (Steady::now() < until && mosquitto_loop(mosq_, kLoopTimeoutMs, 1) == MOSQ_ERR_SUCCESS) {
    }
  }
  connected_.store(false);
  std::size_t left = 0;
  {
    std::lock_guard lock(mutex_);
    left = queue_.size();
    queue_.clear();
  }
  unsent_.store(left);
  if (left != 0) say_("MQTT: " + std::to_string(left) + " events and alerts not sent: the broker was away");
  if (!inFlight_.empty()) {
    say_("MQTT: " + std::to_string(inFlight_.size()) +
         " events and alerts sent but not acknowledged by the broker: they may not have arrived");
  }
}

}  // namespace trv::net
