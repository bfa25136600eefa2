// The station's detections out in the world, as the assembly wires them:
// a real detections table, real MQTT messaging against a mosquitto broker
// started by the test, and a catalog of the test's own on 127.0.0.1 that
// knows the bundled records' earthquakes. A detection dated at the
// Kumamoto record's S arrival at its station gets that earthquake's name;
// a peer's detection through the broker confirms it; both reach the table,
// the MQTT events and the alert that AlertOn=earthquake held back.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "assembly/station_detection_network.h"
#include "detection/travel_time.h"
#include "tests/network/catalog/catalog_server.h"
#include "tests/network/mqtt/test_broker.h"

namespace trv::assembly {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds limit = 15s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

struct Said {
  std::mutex mutex;
  std::string text;
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex);
      text += line + "\n";
    };
  }
  std::string all() {
    std::lock_guard lock(mutex);
    return text;
  }
};

TEST(StationDetectionNetwork, ADetectionGetsItsEarthquakesNameAndAPeersConfirmation) {
  testing::TestBroker broker("trv_detnet_assembly");
  ASSERT_TRUE(broker.ok()) << broker.log();
  testing::CatalogServer catalog(testing::CatalogServer::Mode::Events);
  testing::TempDir dir("trv_detnet_assembly_data");
  Said said;

  const testing::RecordEvent k = testing::kumamotoEvent();
  feed::NetworkSettings where;
  where.latitudeDegrees = k.stationLatitude;
  where.longitudeDegrees = k.stationLongitude;
  detection::DetectionNetworkSettings settings;
  settings.catalogUrl = catalog.url();
  settings.catalogFirstDelaySeconds = 0;
  settings.catalogSecondDelaySeconds = 1;
  settings.catalogTimeoutSeconds = 2;
  settings.alertOn = detection::AlertOn::Earthquake;
  net::MessagingSettings messagingSettings;
  messagingSettings.mqtt.enabled = true;
  messagingSettings.mqtt.host = "127.0.0.1";
  messagingSettings.mqtt.port = broker.port();
  messagingSettings.mqtt.station = "uki";
  net::StationStateBoard board;
  const auto csv = dir.path() / "Detections" / "detections.csv";
  detection::DetectionBook book(csv, said.sink());
  net::StationMessaging messaging(messagingSettings, dir.path() / "settings.ini", board, said.sink());
  StationDetectionNetwork network(settings, where, messaging, book, said.sink());
  ASSERT_NE(network.exchange(), nullptr);
  ASSERT_NE(network.catalog(), nullptr);
  messaging.start();
  ASSERT_TRUE(waitUntil([&] { return messaging.mqtt()->connected(); })) << said.all();
  testing::Child subscriber(broker.subCommand("trevalo/uki/#", "-q 1 -d"), dir.path() / "sub.out");
  ASSERT_TRUE(subscriber.waitFor("SUBACK", 10s));

  // The shaking rises past the alert class: held, as AlertOn asks for an
  // earthquake; so is Home Assistant's "shaking".
  const auto shake = [&board] {
    net::StationState st;
    st.utcMillis = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    st.intensity = 5.7;
    st.intensityClass = 7;
    st.receiving = true;
    board.publish(st);
    return st.utcMillis;
  };
  shake();
  ASSERT_TRUE(subscriber.waitFor("\"shaking\":false", 5s)) << subscriber.output();
  EXPECT_EQ(subscriber.output().find("\"shaking\":true"), std::string::npos) << "class 7, but no backed alert yet";
  const double distance = detection::epicentralDistanceKm(k.latitude, k.longitude, k.stationLatitude, k.stationLongitude);
  detection::Detection d;
  d.startMicros = k.originMicros + static_cast<std::int64_t>((detection::sTravelSeconds(distance, k.depthKm) + 1.5) * 1e6);
  d.endMicros = d.startMicros + 45'000'000;
  d.peakRatio = 40.0;
  d.pgaGal = 480.0;
  d.dominantHz = 2.0;
  RefreshRecord rising;
  rising.intensityClass = messagingSettings.mqtt.alertClass + 2;
  rising.peaks.peakJma = 5.7;
  messaging.onRefresh(rising, d.startMicros / 1000 + 3000);
  book.add(d);

  ASSERT_TRUE(waitUntil([&] {
    const auto r = book.recent(1);
    return !r.empty() && r[0].catalog.has_value();
  })) << said.all();
  const detection::Detection named = book.recent(1)[0];
  EXPECT_EQ(named.catalog->eventId, "kumamoto2016");
  EXPECT_EQ(named.catalog->place, "Kumamoto Prefecture, Japan");
  EXPECT_EQ(named.verdict, detection::Verdict::Earthquake);
  ASSERT_EQ(catalog.targets().size(), 1u);
  // The catalog is asked with the coordinates rounded to 0.01°.
  EXPECT_NE(catalog.targets()[0].find("latitude=32.6500&longitude=130.6800"), std::string::npos)
      << catalog.targets()[0];

  // A peer 3 km away saw it 2 s later.
  json peer = {{"type", "detection"},  {"station", "neighbour"}, {"start_us", d.startMicros + 2'000'000},
               {"end_us", d.endMicros}, {"latitude", 32.67},      {"longitude", 130.70},
               {"verdict", "earthquake"}};
  ASSERT_EQ(testing::runCommand("mosquitto_pub -h 127.0.0.1 -p " + std::to_string(broker.port()) +
                                " -q 1 -t trevalo/neighbour/detection -m '" + peer.dump() + "'")
                .status,
            0);
  ASSERT_TRUE(waitUntil([&] { return !book.recent(1)[0].confirmedBy.empty(); })) << said.all();
  EXPECT_EQ(book.recent(1)[0].confirmedBy, std::vector<std::string>{"neighbour"});
  const std::string table = testing::readFile(csv);
  EXPECT_NE(table.find("Kumamoto Prefecture"), std::string::npos) << table;
  EXPECT_NE(table.find("neighbour"), std::string::npos) << table;

  // What the broker carried: the detection for the peers, the events, the alert once backed.
  ASSERT_TRUE(subscriber.waitFor("confirmed_by\":[\"neighbour\"]", 10s)) << subscriber.output();
  ASSERT_TRUE(subscriber.waitFor("trevalo/uki/alert", 10s)) << subscriber.output();
  shake();
  ASSERT_TRUE(subscriber.waitFor("\"shaking\":true", 5s)) << "the backed alert turns it on\n" << subscriber.output();
  const std::string out = subscriber.output();
  EXPECT_NE(out.find("trevalo/uki/detection {"), std::string::npos) << out;
  EXPECT_NE(out.find("\"latitude\":32.65"), std::string::npos) << out;
  EXPECT_NE(out.find("\"type\":\"detection_updated\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"event_id\":\"kumamoto2016\""), std::string::npos) << out;
  EXPECT_EQ(network.exchange()->peersIgnored(), 0u) << said.all();

  network.stop();
  messaging.stop();
}

}  // namespace
}  // namespace trv::assembly
