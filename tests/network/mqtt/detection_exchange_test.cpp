// Detections exchanged between stations: two stations, each with its own
// MQTT client, against a real mosquitto broker started by the test,
// confirm each other's detections; what a peer sends that cannot be used
// is ignored, counted and said once.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "network/mqtt/detection_exchange.h"
#include "network/mqtt/detection_messages.h"
#include "network/mqtt/mqtt_client.h"
#include "tests/network/mqtt/test_broker.h"

namespace trv::net {
namespace {

using namespace std::chrono_literals;
using detection::Detection;
using nlohmann::json;
using testing::TestBroker;

constexpr std::int64_t kSecond = 1'000'000;

std::int64_t nowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// One station's detections table and what it says.
struct Table {
  std::mutex mutex;
  std::map<std::int64_t, Detection> rows;
  std::string said;
  void add(const Detection& d) {
    std::lock_guard lock(mutex);
    rows[d.startMicros] = d;
  }
  DetectionExchange::Update update() {
    return [this](std::int64_t start, const std::function<void(Detection&)>& change) {
      std::lock_guard lock(mutex);
      const auto it = rows.find(start);
      if (it == rows.end()) return false;
      change(it->second);
      return true;
    };
  }
  DetectionExchange::Say say() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex);
      said += line + "\n";
    };
  }
  std::vector<std::string> confirmedBy(std::int64_t start) {
    std::lock_guard lock(mutex);
    return rows.at(start).confirmedBy;
  }
  detection::Verdict verdict(std::int64_t start) {
    std::lock_guard lock(mutex);
    return rows.at(start).verdict;
  }
  std::string text() {
    std::lock_guard lock(mutex);
    return said;
  }
};

// A station: its MQTT client and its exchange, as the assembly wires them.
struct PeerStation {
  PeerStation(const TestBroker& broker, const std::string& name, double lat, double lon,
              const detection::DetectionNetworkSettings& settings) {
    MqttSettings m;
    m.enabled = true;
    m.host = "127.0.0.1";
    m.port = broker.port();
    m.station = name;
    client = std::make_unique<MqttClient>(m, board, table.say());
    exchange = std::make_unique<DetectionExchange>(
        settings, stationId(m), DetectionExchange::Where{lat, lon}, table.update(),
        [c = client.get()](std::string text) { c->publishDetection(std::move(text)); }, table.say());
    client->subscribePeers(settings.peerTopic, [x = exchange.get()](std::string topic, std::string payload) {
      x->peerMessage(std::move(topic), std::move(payload));
    });
    client->start();
  }
  ~PeerStation() {
    client->stop();
    exchange->stop();
  }
  void detect(Detection d) {
    table.add(d);
    exchange->ownDetection(d);
  }
  StationStateBoard board;
  Table table;
  std::unique_ptr<MqttClient> client;
  std::unique_ptr<DetectionExchange> exchange;
};

Detection detectionAt(std::int64_t start) {
  Detection d;
  d.startMicros = start;
  d.endMicros = start + 12 * kSecond;
  d.peakRatio = 8.25;
  d.pgaGal = 3.125;
  d.dominantHz = 2.5;
  d.verdict = detection::Verdict::Earthquake;
  return d;
}

TEST(DetectionExchange, TwoStationsConfirmEachOthersDetectionsThroughTheBroker) {
  TestBroker broker("trv_detnet_two");
  ASSERT_TRUE(broker.ok()) << broker.log();
  detection::DetectionNetworkSettings settings;  // MinStations 2, 0.01°, margin 10 s
  // About 20 km apart: a window of 6.7 + 10 s.
  PeerStation alpha(broker, "alpha", 35.68123, 139.76712, settings);
  PeerStation beta(broker, "beta", 35.86, 139.76, settings);
  ASSERT_TRUE(waitUntil([&] { return alpha.client->connected() && beta.client->connected(); }))
      << alpha.table.text() << beta.table.text();

  // A detection of alpha's alone, long before: never confirmed.
  const std::int64_t t0 = nowMicros() - 120 * kSecond;
  alpha.detect(detectionAt(t0 - 300 * kSecond));
  // One earthquake: alpha first, beta 4 s later; then one of beta's 40 s later, outside the window.
  std::thread watcher;
  std::vector<std::string> seen;
  watcher = std::thread([&] { seen = broker.subscribe("trevalo/alpha/detection", 1, 10); });
  std::this_thread::sleep_for(500ms);
  // Alpha alone could not tell what its shaking was: the confirmation makes
  // it an earthquake; beta's later one, unconfirmed, stays unknown.
  Detection alphaOwn = detectionAt(t0);
  alphaOwn.verdict = detection::Verdict::Unknown;
  Detection betaLater = detectionAt(t0 + 44 * kSecond);
  betaLater.verdict = detection::Verdict::Unknown;
  alpha.detect(alphaOwn);
  beta.detect(detectionAt(t0 + 4 * kSecond));
  beta.detect(betaLater);
  ASSERT_TRUE(waitUntil([&] {
    return !alpha.table.confirmedBy(t0).empty() && !beta.table.confirmedBy(t0 + 4 * kSecond).empty();
  })) << alpha.table.text() << beta.table.text();
  watcher.join();
  EXPECT_EQ(alpha.table.confirmedBy(t0), std::vector<std::string>{"beta"});
  EXPECT_EQ(beta.table.confirmedBy(t0 + 4 * kSecond), std::vector<std::string>{"alpha"});
  alpha.exchange->settle(2s);
  beta.exchange->settle(2s);
  EXPECT_TRUE(alpha.table.confirmedBy(t0 - 300 * kSecond).empty());
  EXPECT_TRUE(beta.table.confirmedBy(t0 + 44 * kSecond).empty());
  EXPECT_EQ(alpha.table.verdict(t0), detection::Verdict::Earthquake);
  EXPECT_EQ(beta.table.verdict(t0 + 44 * kSecond), detection::Verdict::Unknown);
  EXPECT_EQ(alpha.exchange->peersIgnored(), 0u) << alpha.table.text();

  // What alpha published: its name, its coordinates rounded to 0.01°.
  ASSERT_FALSE(seen.empty());
  const auto payload = seen.back().substr(seen.back().find(' ') + 1);
  const json j = json::parse(payload);
  EXPECT_EQ(j["station"], "alpha");
  EXPECT_DOUBLE_EQ(j["latitude"].get<double>(), 35.68) << payload;
  EXPECT_DOUBLE_EQ(j["longitude"].get<double>(), 139.77) << payload;
  // Either of alpha's detections (which one the subscriber sees first is
  // up to the broker's timing), each with the verdict alpha came to alone.
  EXPECT_TRUE(j["verdict"] == "earthquake" || j["verdict"] == "unknown") << payload;
  EXPECT_EQ(j["pga_gal"].get<double>(), 3.125);
}

TEST(DetectionExchange, APeerThatFloodsOrSendsBadDetectionsIsIgnoredCountedAndSaidOnce) {
  Table table;
  detection::DetectionNetworkSettings settings;
  std::vector<std::string> published;
  const std::int64_t now = nowMicros();
  DetectionExchange exchange(settings, "home", {35.0, 139.0}, table.update(), {}, table.say(), [now] { return now; });
  const Detection own = detectionAt(now - 60 * kSecond);
  table.add(own);
  exchange.ownDetection(own);

  const auto message = [&](std::string station, std::int64_t start, double lat = 35.01) {
    Detection d = detectionAt(start);
    d.station = std::move(station);
    d.latitude = lat;
    d.longitude = 139.0;
    return detectionJson(d);
  };
  struct Case {
    const char* what;
    std::string payload;
    const char* said;
  };
  const std::vector<Case> cases = {
      {"no JSON", "{not json", "not a JSON object"},
      {"a name with a slash", message("../x", now - 60 * kSecond), "no usable station name"},
      {"a far-future start", message("liar", now + 3600 * kSecond), "it starts in the future"},
      {"a latitude of 95°", message("bent", now - 60 * kSecond, 95.0), "a number out of its range"},
      {"an end before its start", R"({"station":"odd","start_us":100,"end_us":50})", "duration"},
      {"a huge message", std::string(20000, ' '), "larger than 16 KiB"},
  };
  for (const auto& c : cases) exchange.peerMessage("trevalo/x/detection", c.payload);
  // Its own message back from the broker: no peer, nothing said.
  exchange.peerMessage("trevalo/home/detection", message("home", now - 60 * kSecond));
  ASSERT_TRUE(exchange.settle(5s));
  EXPECT_EQ(exchange.peersIgnored(), cases.size());
  EXPECT_EQ(exchange.peersAccepted(), 0u);
  EXPECT_TRUE(table.confirmedBy(own.startMicros).empty());
  for (const auto& c : cases) EXPECT_NE(table.text().find(c.said), std::string::npos) << c.what << "\n" << table.text();

  // A flood: the first kPeerBurst in a minute count, the rest are ignored
  // (said once); the same trouble again is not said again.
  for (int i = 0; i < 3 * DetectionExchange::kPeerBurst; ++i) {
    exchange.peerMessage("trevalo/flood/detection", message("flood", now - (600 + i) * kSecond));
  }
  for (int i = 0; i < 3; ++i) exchange.peerMessage("trevalo/x/detection", message("liar", now + 3600 * kSecond));
  ASSERT_TRUE(exchange.settle(5s));
  EXPECT_EQ(exchange.dropped(), 0u);
  EXPECT_EQ(exchange.peersAccepted(), static_cast<std::uint64_t>(DetectionExchange::kPeerBurst));
  const std::string said = table.text();
  std::size_t floods = 0, liars = 0;
  for (auto at = said.find("of flood ignored"); at != std::string::npos; at = said.find("of flood ignored", at + 1)) ++floods;
  for (auto at = said.find("of liar ignored"); at != std::string::npos; at = said.find("of liar ignored", at + 1)) ++liars;
  EXPECT_EQ(floods, 1u) << said;
  EXPECT_EQ(liars, 1u) << said;
  EXPECT_TRUE(table.confirmedBy(own.startMicros).empty()) << "the flood's detections are far from the own one";

  // A good peer still confirms.
  exchange.peerMessage("trevalo/good/detection", message("good", now - 58 * kSecond));
  ASSERT_TRUE(exchange.settle(5s));
  EXPECT_EQ(table.confirmedBy(own.startMicros), std::vector<std::string>{"good"});
}

}  // namespace
}  // namespace trv::net
