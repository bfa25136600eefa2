// The MQTT client and the station's messages against a real mosquitto
// broker started by each test on a free loopback port, with mosquitto_sub
// as the independent subscriber.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <numbers>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "network/mqtt/mqtt_client.h"
#include "network/mqtt/mqtt_messages.h"
#include "network/mqtt/station_messaging.h"
#include "support/frame_stream.h"
#include "assembly/station_state_feed.h"
#include "tests/network/mqtt/test_broker.h"

namespace trv::net {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Child;
using testing::TestBroker;

// Everything the client says, for the test to wait on and read.
class Said {
 public:
  MqttClient::Say sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
  }
  std::string all() const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& l : lines_) text += l + "\n";
    return text;
  }
  std::size_t count(const std::string& what) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& l : lines_) n += l.find(what) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

MqttSettings settingsFor(const TestBroker& broker) {
  MqttSettings s;
  s.enabled = true;
  s.host = "127.0.0.1";
  s.port = broker.port();
  s.station = "test";
  return s;
}

// "topic payload" lines of mosquitto_sub -v, split.
std::map<std::string, std::string> byTopic(const std::vector<std::string>& lines) {
  std::map<std::string, std::string> m;
  for (const auto& l : lines) {
    const auto space = l.find(' ');
    if (space != std::string::npos) m[l.substr(0, space)] = l.substr(space + 1);
  }
  return m;
}

// A subscriber running in the background; ready once the broker has
// confirmed its subscription.
struct BackgroundSubscriber {
  BackgroundSubscriber(const TestBroker& broker, const std::string& topic, const std::string& tag)
      : dir(tag), child(broker.subCommand(topic, "-q 1 -d"), dir.path() / "sub.out") {}
  bool ready() const { return child.waitFor("SUBACK", 10s); }
  // The payloads received on `topic`, in order.
  std::vector<std::string> payloads(const std::string& topic) const {
    std::vector<std::string> out;
    for (const auto& l : testing::splitLines(child.output())) {
      if (l.starts_with(topic + " ")) out.push_back(l.substr(topic.size() + 1));
    }
    return out;
  }
  testing::TempDir dir;
  Child child;
};

TEST(MqttClient, PublishesRetainedStateAvailabilityAndDiscoveryAndRepublishesItForHomeAssistant) {
  TestBroker broker("trv_mqtt_retained");
  ASSERT_TRUE(broker.ok()) << broker.log();
  StationStateBoard board;
  StationState state;
  state.utcMillis = nowMillis();
  state.intensity = 1.27;
  state.intensityClass = 1;
  state.pgaGal = 3.456;
  state.temperatureC = std::nan("");
  state.receiving = false;  // stays as it is however long the test takes
  board.publish(state);
  Said said;
  MqttClient client(settingsFor(broker), board, said.sink());
  client.start();
  ASSERT_TRUE(waitUntil([&] { return client.connected(); })) << said.all();
  EXPECT_NE(said.all().find("MQTT: connected to 127.0.0.1:" + std::to_string(broker.port())), std::string::npos);

  // Retained: a subscriber that comes later gets them at once.
  const auto retained = byTopic(broker.subscribe("trevalo/test/#", 2, 5));
  EXPECT_EQ(retained.at("trevalo/test/availability"), "online");
  EXPECT_EQ(retained.at("trevalo/test/state"), stateJson(board.snapshot(), 3));
  const json shown = json::parse(retained.at("trevalo/test/state"));
  EXPECT_EQ(shown["intensity"], 1.27);
  EXPECT_TRUE(shown["temperature_c"].is_null());

  const auto configs = byTopic(broker.subscribe("homeassistant/#", 8, 5));
  std::vector<std::string> topics;
  for (const auto& [topic, payload] : configs) {
    topics.push_back(topic);
    const json j = json::parse(payload);
    EXPECT_EQ(j["state_topic"], "trevalo/test/state") << topic;
    EXPECT_EQ(j["availability_topic"], "trevalo/test/availability") << topic;
  }
  EXPECT_EQ(topics, (std::vector<std::string>{
                        "homeassistant/binary_sensor/test/shaking/config",
                        "homeassistant/sensor/test/class/config",
                        "homeassistant/sensor/test/humidity/config",
                        "homeassistant/sensor/test/intensity/config",
                        "homeassistant/sensor/test/pga/config",
                        "homeassistant/sensor/test/pgv/config",
                        "homeassistant/sensor/test/pressure/config",
                        "homeassistant/sensor/test/temperature/config",
                    }));

  // Home Assistant restarted (its retained configs lost): its "online"
  // brings them back.
  const std::string pub = "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(broker.port());
  ASSERT_EQ(testing::runCommand(pub + " -r -n -t homeassistant/sensor/test/pga/config").status, 0);
  EXPECT_TRUE(broker.subscribe("homeassistant/sensor/test/pga/config", 1, 1).empty());
  ASSERT_EQ(testing::runCommand(pub + " -t homeassistant/status -m online").status, 0);
  const auto again = broker.subscribe("homeassistant/sensor/test/pga/config", 1, 5);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(json::parse(byTopic(again).begin()->second)["unit_of_measurement"], "Gal");

  // An orderly stop says "offline" itself.
  client.stop();
  EXPECT_EQ(byTopic(broker.subscribe("trevalo/test/availability", 1, 5))["trevalo/test/availability"], "offline");
}

RefreshRecord refreshOfClass(int intensityClass, double intensity) {
  RefreshRecord r;
  r.intensityClass = intensityClass;
  r.peaks.peakJma = intensity;
  return r;
}

TEST(StationMessaging, AlertsOncePerRiseAndAnnouncesARecording) {
  TestBroker broker("trv_mqtt_alert");
  ASSERT_TRUE(broker.ok()) << broker.log();
  BackgroundSubscriber sub(broker, "trevalo/test/#", "trv_mqtt_alert_sub");
  ASSERT_TRUE(sub.ready()) << sub.child.output();
  const std::map<std::string, std::string> ini{{"Port", std::to_string(broker.port())},
                                               {"Host", "127.0.0.1"},
                                               {"Station", "test"}};
  const auto lookup = [&](const std::string& key) -> std::optional<std::string> {
    const auto it = ini.find(key);
    return it == ini.end() ? std::nullopt : std::optional(it->second);
  };
  StationStateBoard board;
  Said said;
  testing::TempDir dir("trv_mqtt_alert_ini");
  StationMessaging messaging(lookup, false, dir.path() / "none.ini", board, said.sink());
  ASSERT_FALSE(messaging.enabled());  // off unless the file turns it on: the monitor's default
  // Push messages follow PushUrl alone: MQTT off does not turn them off.
  StationMessaging pushOnly(
      [&](const std::string& key) {
        if (key == "Enabled") return std::optional<std::string>("false");
        if (key == "PushUrl") return std::optional<std::string>("http://127.0.0.1:9/secret-topic");
        return lookup(key);
      },
      true, dir.path() / "none.ini", board, said.sink());
  EXPECT_TRUE(pushOnly.enabled());
  EXPECT_EQ(pushOnly.mqtt(), nullptr);
  EXPECT_NE(pushOnly.push(), nullptr);
  StationMessaging on(
      [&](const std::string& key) { return key == "Enabled" ? std::optional<std::string>("true") : lookup(key); },
      false, dir.path() / "none.ini", board, said.sink());
  ASSERT_TRUE(on.enabled());
  on.start();
  ASSERT_TRUE(waitUntil([&] { return on.mqtt()->connected(); })) << said.all();

  // Classes shown at successive refreshes: two rises to 3 or more.
  const std::int64_t t0 = 1'797'000'000'000;
  const std::vector<std::pair<int, double>> shown{{0, 0.2}, {3, 2.6}, {4, 3.7}, {3, 3.1}, {2, 2.2}, {3, 2.9}, {1, 1.0}};
  for (std::size_t i = 0; i < shown.size(); ++i) {
    on.onRefresh(refreshOfClass(shown[i].first, shown[i].second), t0 + 250 * static_cast<std::int64_t>(i));
  }
  on.onRecording(true, "20261216120000.csv", 2.61, t0 + 300);
  on.onRecording(true, "20261216120000.csv", 2.61, t0 + 310);  // still the same recording: the observer filters

  ASSERT_TRUE(waitUntil([&] { return sub.payloads("trevalo/test/alert").size() >= 2; })) << sub.child.output();
  std::this_thread::sleep_for(300ms);  // nothing more comes
  const auto alerts = sub.payloads("trevalo/test/alert");
  ASSERT_EQ(alerts.size(), 2u) << sub.child.output();
  EXPECT_EQ(alerts[0], alertJson({.utcMillis = t0 + 250, .scale = "JMA", .intensity = 2.6, .intensityClass = 3}));
  EXPECT_EQ(json::parse(alerts[1])["time"], isoUtc(t0 + 1250));
  const auto events = sub.payloads("trevalo/test/event");
  ASSERT_GE(events.size(), 1u) << sub.child.output();
  EXPECT_EQ(json::parse(events[0])["event"], "recording_started");
  EXPECT_EQ(json::parse(events[0])["trigger_intensity"], 2.61);
  EXPECT_EQ(json::parse(events[0])["file"], "20261216120000.csv");
  on.stop();
}

TEST(MqttClient, EventsWhileTheBrokerIsAwayAreKeptBoundedAndSentAfterItsReturn) {
  TestBroker broker("trv_mqtt_away");
  ASSERT_TRUE(broker.ok()) << broker.log();
  StationStateBoard board;
  Said said;
  MqttClient client(settingsFor(broker), board, said.sink(), 3);
  client.start();
  ASSERT_TRUE(waitUntil([&] { return client.connected(); })) << said.all();
  // A persistent session of the subscriber: the broker keeps its QoS 1
  // messages through the restart.
  const std::string session = " -c -i trv-test-sub -q 1";
  broker.subscribe("trevalo/test/event", 1, 1, session);

  broker.stop();
  ASSERT_TRUE(waitUntil([&] { return !client.connected(); })) << said.all();
  // The line follows the state change on the client's thread: wait for it.
  const std::string lost = "MQTT: connection to 127.0.0.1:" + std::to_string(broker.port()) + " lost";
  ASSERT_TRUE(waitUntil([&] { return said.count(lost) >= 1; })) << said.all();
  EXPECT_EQ(said.count(lost), 1u) << said.all();
  for (int i = 1; i <= 5; ++i) client.publishEvent("{\"n\":" + std::to_string(i) + "}");
  EXPECT_EQ(client.dropped(), 2u);  // a queue of 3: the two oldest go

  ASSERT_TRUE(broker.start()) << broker.log();
  ASSERT_TRUE(waitUntil([&] { return client.connects() == 2; }, 15s)) << said.all();
  const auto lines = broker.subscribe("trevalo/test/event", 3, 5, session);
  EXPECT_EQ(lines, (std::vector<std::string>{"trevalo/test/event {\"n\":3}", "trevalo/test/event {\"n\":4}",
                                             "trevalo/test/event {\"n\":5}"}))
      << said.all();
  EXPECT_EQ(said.count("oldest dropped (2 in all)"), 1u) << said.all();
}

// Events and alerts handed out just before the broker died (never
// acknowledged) are sent again after the reconnect; the ones that came
// while the broker was away, and those handed in while the resent ones wait
// for their acknowledgement, must follow them: one station's events and
// alerts in the order they happened, none lost, none twice.
TEST(MqttClient, EventsInFlightWhenTheBrokerDiesStayAheadOfLaterOnes) {
  TestBroker broker("trv_mqtt_order");
  ASSERT_TRUE(broker.ok()) << broker.log();
  StationStateBoard board;
  Said said;
  MqttClient client(settingsFor(broker), board, said.sink());
  client.start();
  ASSERT_TRUE(waitUntil([&] { return client.connected(); })) << said.all();
  // A persistent session of the subscriber, saved by an orderly restart so
  // that it outlives the broker's death below.
  const std::string session = " -c -i trv-test-order -q 1 -t trevalo/test/alert";
  broker.subscribe("trevalo/test/event", 1, 1, session);
  broker.stop();
  ASSERT_TRUE(broker.start()) << broker.log();
  ASSERT_TRUE(waitUntil([&] { return client.connects() == 2; }, 15s)) << said.all();

  // n is the order in which they happened; odd ones are alerts.
  int n = 0;
  const auto hand = [&](int count) {
    for (int i = 0; i < count; ++i) {
      ++n;
      const std::string json = "{\"n\":" + std::to_string(n) + "}";
      if (n % 2 == 1) {
        client.publishAlert(json);
      } else {
        client.publishEvent(json);
      }
    }
  };
  broker.pause();  // they reach the socket; no acknowledgement comes
  hand(4);
  std::this_thread::sleep_for(500ms);
  broker.kill();
  ASSERT_TRUE(waitUntil([&] { return !client.connected(); }, 15s)) << said.all();
  hand(3);  // while the broker is away
  ASSERT_TRUE(broker.start()) << broker.log();
  ASSERT_TRUE(waitUntil([&] { return client.connects() == 3; }, 15s)) << said.all();
  hand(3);  // just after the reconnect, while the resent ones may still wait for their acknowledgement
  // One more than were sent, within a few seconds: a message sent twice shows.
  const auto lines = broker.subscribe("trevalo/test/event", n + 1, 4, session);
  std::vector<std::string> expected;
  for (int i = 1; i <= n; ++i) {
    expected.push_back(std::string(i % 2 == 1 ? "trevalo/test/alert" : "trevalo/test/event") + " {\"n\":" +
                       std::to_string(i) + "}");
  }
  EXPECT_EQ(lines, expected) << said.all();
}

// Two stations whose names are written in Japanese share one broker: each
// keeps its own client id (neither takes the other's session), its own
// topics and its own Home Assistant device.
TEST(MqttClient, StationsNamedInJapaneseKeepTheirOwnSessionsTopicsAndDevices) {
  TestBroker broker("trv_mqtt_names");
  ASSERT_TRUE(broker.ok()) << broker.log();
  StationStateBoard board;
  Said said;
  const std::string names[] = {"東京", "大阪"};
  std::vector<std::unique_ptr<MqttClient>> clients;
  for (const auto& name : names) {
    MqttSettings s = settingsFor(broker);
    s.station = name;
    clients.push_back(std::make_unique<MqttClient>(s, board, said.sink()));
    clients.back()->start();
  }
  for (const auto& c : clients) ASSERT_TRUE(waitUntil([&] { return c->connected(); })) << said.all();
  std::this_thread::sleep_for(3s);  // two that shared a client id would take turns throwing each other off
  for (const auto& c : clients) {
    EXPECT_TRUE(c->connected()) << said.all();
    EXPECT_EQ(c->connects(), 1u) << c->prefix() << "\n" << said.all();
  }
  ASSERT_NE(clients[0]->prefix(), clients[1]->prefix());
  // Each station's retained availability under its own prefix, and one
  // device per station, named as written.
  const auto retained = byTopic(broker.subscribe("trevalo/+/availability", 2, 5));
  EXPECT_EQ(retained.size(), 2u);
  std::set<std::string> devices;
  for (const auto& [topic, payload] : byTopic(broker.subscribe("homeassistant/sensor/+/intensity/config", 2, 5))) {
    devices.insert(json::parse(payload)["device"]["name"].get<std::string>());
  }
  EXPECT_EQ(devices, (std::set<std::string>{"Trevalo 東京", "Trevalo 大阪"}));
}

// A flood of "online" on the status topic: the configs go out again, but
// not once per message.
TEST(MqttClient, AFloodOfHomeAssistantOnlineRepublishesTheConfigsOnlyNowAndThen) {
  TestBroker broker("trv_mqtt_flood");
  ASSERT_TRUE(broker.ok()) << broker.log();
  StationStateBoard board;
  Said said;
  MqttClient client(settingsFor(broker), board, said.sink());
  client.start();
  ASSERT_TRUE(waitUntil([&] { return client.connected(); })) << said.all();
  ASSERT_TRUE(waitUntil([&] { return client.discoveries() == 1; })) << said.all();
  // 300 messages in one mosquitto_pub run (-l: a message per line).
  const std::string pub = "yes online | head -n 300 | mosquitto_pub -h 127.0.0.1 -p " + std::to_string(broker.port()) +
                          " -t homeassistant/status -l";
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(testing::runCommand(pub).status, 0);
  // The flood is answered, once, within the interval.
  ASSERT_TRUE(waitUntil([&] { return client.discoveries() >= 2; }, 8s)) << said.all();
  std::this_thread::sleep_for(1s);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // At connect, then at most one burst per 5 s.
  EXPECT_LE(client.discoveries(), 2u + static_cast<std::uint64_t>(seconds / 5.0)) << seconds << " s";
}

// The state goes out once a second, the board is refreshed four times a
// second: the state carries the largest PGA and PGV since the previous one.
TEST(MqttClient, TheStateCarriesThePeaksSinceThePreviousState) {
  TestBroker broker("trv_mqtt_peaks");
  ASSERT_TRUE(broker.ok()) << broker.log();
  BackgroundSubscriber sub(broker, "trevalo/test/state", "trv_mqtt_peaks_sub");
  ASSERT_TRUE(sub.ready()) << sub.child.output();
  StationStateBoard board;
  Said said;
  MqttClient client(settingsFor(broker), board, said.sink());
  client.start();
  ASSERT_TRUE(waitUntil([&] { return client.connected(); })) << said.all();
  // Four refreshes between two states: the peak is in the second.
  const struct {
    double pga, pgv, x;
  } refreshes[] = {{12.0, 0.5, 3.0}, {285.2, 9.75, -160.5}, {40.0, 2.0, 20.0}, {5.0, 0.25, 1.0}};
  for (const auto& r : refreshes) {
    StationState s;
    s.utcMillis = nowMillis();
    s.receiving = true;
    s.intensity = 4.0;
    s.intensityClass = 4;
    s.pgaGal = r.pga;
    s.pgvCmPerS = r.pgv;
    s.accelXGal = r.x;
    board.publish(s);
  }
  ASSERT_TRUE(waitUntil([&] { return sub.payloads("trevalo/test/state").size() >= 2; })) << sub.child.output();
  double pga = 0.0, pgv = 0.0, x = 0.0;
  for (const auto& p : sub.payloads("trevalo/test/state")) {
    const json j = json::parse(p);
    if (j["pga_gal"].is_null()) continue;
    pga = std::max(pga, j["pga_gal"].get<double>());
    pgv = std::max(pgv, j["pgv_cm_s"].get<double>());
    if (std::abs(j["accel_x_gal"].get<double>()) > std::abs(x)) x = j["accel_x_gal"].get<double>();
  }
  EXPECT_EQ(pga, 285.2) << sub.child.output();
  EXPECT_EQ(pgv, 9.75);
  EXPECT_EQ(x, -160.5);
}

// The board went away in the middle of shaking: the retained state says
// so, not "shaking" for as long as the board is away.
TEST(MqttClient, WhenReceptionStopsTheStateSaysNoShakingNoRecordingAndNoIntensity) {
  TestBroker broker("trv_mqtt_stale");
  ASSERT_TRUE(broker.ok()) << broker.log();
  StationStateBoard board;
  StationState last;
  last.utcMillis = nowMillis() - 5000;  // the last refresh, 5 s ago
  last.intensity = 5.7;
  last.intensityClass = 6;
  last.pgaGal = 282.59;
  last.receiving = true;
  last.recording = true;
  last.receiveCount = 100;
  board.publish(last);
  Said said;
  MqttClient client(settingsFor(broker), board, said.sink());
  client.start();
  ASSERT_TRUE(waitUntil([&] { return client.connected(); })) << said.all();
  const auto retained = byTopic(broker.subscribe("trevalo/test/state", 1, 5));
  const json j = json::parse(retained.at("trevalo/test/state"));
  EXPECT_EQ(j["receiving"], false) << j;
  EXPECT_EQ(j["shaking"], false) << j;
  EXPECT_EQ(j["recording"], false) << j;
  EXPECT_TRUE(j["intensity"].is_null()) << j;
  EXPECT_TRUE(j["class"].is_null()) << j;
  EXPECT_TRUE(j["pga_gal"].is_null()) << j;
}

TEST(MqttClient, WrongPasswordIsSaidClearlyAndRetriedWithABackoff) {
  TestBroker broker("trv_mqtt_login", {.user = "station", .password = "right-pass"});
  ASSERT_TRUE(broker.ok()) << broker.log();
  StationStateBoard board;
  struct Case {
    const char* user;
    const char* password;
    bool connects;
    const char* said;
  };
  const Case cases[] = {
      {"station", "wrong-pass", false, "refused the login of user \"station\": wrong user name or password"},
      {"", "", false, "it wants a user name and password"},
      {"station", "right-pass", true, "MQTT: connected to"},
  };
  for (const Case& c : cases) {
    MqttSettings s = settingsFor(broker);
    s.user = c.user;
    s.password = c.password;
    Said said;
    MqttClient client(s, board, said.sink());
    client.start();
    if (c.connects) {
      EXPECT_TRUE(waitUntil([&] { return client.connected(); })) << said.all();
    } else {
      // The first retry comes 1 s after the refusal, the next 2 s later:
      // three attempts, one line.
      EXPECT_TRUE(waitUntil([&] { return client.attempts() >= 3; }, 8s)) << said.all();
      EXPECT_FALSE(client.connected());
      EXPECT_EQ(said.count("MQTT: cannot connect"), 1u) << said.all();
    }
    EXPECT_EQ(said.count(c.said), 1u) << c.user << "/" << c.password << ":\n" << said.all();
    client.stop();
    if (!std::string(c.password).empty()) {
      EXPECT_EQ(said.all().find(c.password), std::string::npos) << "the password was said:\n" << said.all();
    }
  }
}

TEST(MqttClient, ConnectsByTlsWithTheTrustedCaAndAClientCertificateAndSaysWhyNot) {
  TestBroker broker("trv_mqtt_tls", {.tls = true, .user = "", .password = ""});
  ASSERT_TRUE(broker.ok()) << broker.log();
  StationStateBoard board;
  const std::string ca = (broker.dir() / "ca.crt").string();
  const std::string cert = (broker.dir() / "client.crt").string();
  const std::string key = (broker.dir() / "client.key").string();
  for (const bool withCertificate : {false, true}) {
    MqttSettings s = settingsFor(broker);
    s.port = withCertificate ? broker.clientCertPort() : broker.tlsPort();
    s.caFile = ca;
    if (withCertificate) {
      s.certFile = cert;
      s.keyFile = key;
    }
    s.station = withCertificate ? "cert" : "test";
    Said said;
    MqttClient client(s, board, said.sink());
    client.start();
    ASSERT_TRUE(waitUntil([&] { return client.connected(); })) << said.all() << broker.log();
    // What came in over TLS is there for the plain listener's subscriber.
    EXPECT_EQ(broker.subscribe("trevalo/" + s.station + "/availability", 1, 5),
              std::vector<std::string>{"trevalo/" + s.station + "/availability online"});
  }
  struct Case {
    const char* name;
    std::string caFile;
    int port;
    const char* said;
  };
  const Case cases[] = {
      {"a CA that did not sign the broker", (broker.dir() / "other-ca.crt").string(), broker.tlsPort(),
       "TLS handshake failed"},
      {"no CA file", (broker.dir() / "missing.crt").string(), broker.tlsPort(), "TLS set-up failed"},
      {"no client certificate where the broker wants one", ca, broker.clientCertPort(),
       "refuses a missing or unknown client certificate"},
  };
  for (const Case& c : cases) {
    MqttSettings s = settingsFor(broker);
    s.port = c.port;
    s.caFile = c.caFile;
    Said said;
    MqttClient client(s, board, said.sink());
    client.start();
    EXPECT_TRUE(waitUntil([&] { return client.attempts() >= 2; }, 8s)) << c.name << "\n" << said.all();
    EXPECT_FALSE(client.connected()) << c.name;
    EXPECT_EQ(said.count(c.said), 1u) << c.name << "\n" << said.all();
  }
}

// A 2 Hz shaking of `gal` on every axis: classes rise within a second or two.
FrameBytes shakingFrame(int i, double gal) {
  const auto a = static_cast<float>(gal * std::sin(2.0 * std::numbers::pi * 2.0 * i / 100.0));
  return test::axesFrame(a, a, a);
}

TEST(StationMessaging, ReceptionGoesOnWhileTheBrokerHangsAndTheAlertFollowsItsReturn) {
  TestBroker broker("trv_mqtt_hang");
  ASSERT_TRUE(broker.ok()) << broker.log();
  BackgroundSubscriber sub(broker, "trevalo/test/alert", "trv_mqtt_hang_sub");
  ASSERT_TRUE(sub.ready()) << sub.child.output();
  const auto lookup = [&](const std::string& key) -> std::optional<std::string> {
    if (key == "Port") return std::to_string(broker.port());
    if (key == "Host") return "127.0.0.1";
    if (key == "Station") return "test";
    return std::nullopt;
  };
  StationStateBoard board;
  Said said;
  testing::TempDir dir("trv_mqtt_hang_ini");
  StationMessaging messaging(lookup, true, dir.path() / "none.ini", board, said.sink());
  AcquisitionSettings settings;
  Station station(settings);
  std::atomic<int> frames{0};
  station.addFrameObserver([&](const Station&) { ++frames; });
  assembly::attachStationState(station, &board, nullptr);
  messaging.attach(station);
  messaging.start();
  ASSERT_TRUE(waitUntil([&] { return messaging.mqtt()->connected(); })) << said.all();

  broker.pause();  // the socket stays open, nothing answers
  constexpr int kFrames = 1500;  // 15 s of board time, as fast as the station takes them
  for (int i = 0; i < kFrames; ++i) station.acceptFrame(shakingFrame(i, i < 200 ? 0.0 : 400.0));
  EXPECT_EQ(frames.load(), kFrames);
  // The last refresh was frame 1476 (index 1475): a count, not a rate.
  EXPECT_EQ(board.snapshot().framesReceived, 1476u);
  EXPECT_GE(board.snapshot().intensityClass, 3);
  EXPECT_TRUE(sub.payloads("trevalo/test/alert").empty());
  broker.resume();

  ASSERT_TRUE(waitUntil([&] { return sub.payloads("trevalo/test/alert").size() == 1; })) << sub.child.output();
  EXPECT_GE(json::parse(sub.payloads("trevalo/test/alert")[0])["class"].get<int>(), 3);
  EXPECT_EQ(messaging.mqtt()->dropped(), 0u);
  const auto state = broker.subscribe("trevalo/test/state", 1, 5);
  ASSERT_EQ(state.size(), 1u);
  EXPECT_GE(json::parse(byTopic(state).begin()->second)["class"].get<int>(), 3) << state[0];
}

}  // namespace
}  // namespace trv::net
