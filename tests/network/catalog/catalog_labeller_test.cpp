// The catalog's answer read, the event that explains a detection chosen,
// and the labeller asking a small HTTP server of the test's own (Beast,
// on a free loopback port) that answers the bundled records' earthquakes,
// a 500, garbage, a body too large, or nothing at all.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "detection/travel_time.h"
#include "network/catalog/catalog_labeller.h"
#include "network/catalog/fdsn_events.h"
#include "tests/network/catalog/catalog_server.h"
#include "tests/network/catalog/jma_record_events.h"

namespace trv::net::catalog {
namespace {

using namespace std::chrono_literals;
using detection::Detection;
using testing::RecordEvent;

constexpr std::int64_t kSecond = 1'000'000;

RecordEvent kumamoto() { return testing::kumamotoEvent(); }
RecordEvent tottori() { return testing::tottoriEvent(); }

std::string catalogAnswer() { return testing::catalogAnswer(); }

// A detection at the record's station at the predicted S arrival (plus
// `lateSeconds`), as the station's detector would date it.
Detection detectionAtS(const RecordEvent& e, double lateSeconds) {
  const double distance =
      detection::epicentralDistanceKm(e.latitude, e.longitude, e.stationLatitude, e.stationLongitude);
  Detection d;
  d.station = "uki";
  d.startMicros = e.originMicros +
                  static_cast<std::int64_t>((detection::sTravelSeconds(distance, e.depthKm) + lateSeconds) * 1e6);
  d.endMicros = d.startMicros + 40 * kSecond;
  d.latitude = e.stationLatitude;
  d.longitude = e.stationLongitude;
  return d;
}

TEST(FdsnText, ReadsEventsAndCountsLinesThatAreNone) {
  const auto answer = readFdsnText(catalogAnswer() + "\n  \nnot|an|event\n1|2016-13-01T00:00:00|1|2|3|a|b|c|d|M|5|x|y\r\n");
  ASSERT_EQ(answer.events.size(), 4u);
  EXPECT_EQ(answer.badLines, 2u);
  const CatalogEvent& k = answer.events[2];
  EXPECT_EQ(k.eventId, "kumamoto2016");
  EXPECT_EQ(k.place, "Kumamoto Prefecture, Japan");
  EXPECT_DOUBLE_EQ(k.magnitude, 6.5);
  EXPECT_EQ(k.magnitudeType, "Mj");
  EXPECT_DOUBLE_EQ(k.depthKm, 11.0);
  // 2016-04-14 21:26:34 JST: the record's header says 42474.8934491 days.
  EXPECT_EQ(isoUtcText(k.originMicros), "2016-04-14T12:26:34");
  EXPECT_EQ(isoUtcMicros("2016-04-14T12:26:34.4Z"), isoUtcMicros("2016-04-14T12:26:34") .value() + 400'000);
  EXPECT_FALSE(isoUtcMicros("2016-04-14 12:26"));
  EXPECT_FALSE(isoUtcMicros("2016-04-14T12:26:34.x"));
}

TEST(FdsnText, QueryAsksForOriginsBeforeTheDetectionAroundTheStation) {
  Detection d;
  d.startMicros = *isoUtcMicros("2016-04-14T12:26:40");
  EXPECT_EQ(eventQueryUrl("http://127.0.0.1:9/fdsnws/event/1/query", d, 32.65, 130.68),
            "http://127.0.0.1:9/fdsnws/event/1/query?starttime=2016-04-14T12:11:59&endtime=2016-04-14T12:26:40"
            "&latitude=32.6500&longitude=130.6800&maxradius=26.98&format=text&orderby=time");
  EXPECT_NE(eventQueryUrl("http://h/q?catalog=JMA", d, 0, 0).find("?catalog=JMA&starttime="), std::string::npos);
}

TEST(FdsnText, ExplainingEventMatchesPOrSArrivalWithinTolerance) {
  const auto events = readFdsnText(catalogAnswer()).events;
  const RecordEvent k = kumamoto();
  struct Case {
    const char* what;
    Detection d;
    const char* expectedId;  // nullptr: none
    char phase;
  };
  Detection beforeOrigin = detectionAtS(k, 0);
  beforeOrigin.startMicros = k.originMicros - 5 * kSecond;
  Detection farStation = detectionAtS(k, 0);
  farStation.latitude = 45.0;  // 1400 km away: outside the felt radius of M6.5
  const std::vector<Case> cases = {
      {"at the S arrival", detectionAtS(k, 0), "kumamoto2016", 'S'},
      {"20 s after the S arrival", detectionAtS(k, 20), "kumamoto2016", 'S'},
      {"at the P arrival", detectionAtS(k, -2.3), "kumamoto2016", 'P'},
      {"40 s after the S arrival", detectionAtS(k, 40), nullptr, ' '},
      {"before the origin", beforeOrigin, nullptr, ' '},
      {"a station outside the felt radius", farStation, nullptr, ' '},
      {"the Tottori record", detectionAtS(tottori(), 1), "tottori2000", 'S'},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.d.latitude && c.d.longitude) << c.what;
    const auto label = explainingEvent(c.d, *c.d.latitude, *c.d.longitude, events, 30.0);
    if (c.expectedId == nullptr) {
      EXPECT_FALSE(label) << c.what << ": got " << label->eventId;
      continue;
    }
    ASSERT_TRUE(label) << c.what;
    EXPECT_EQ(label->eventId, c.expectedId) << c.what;
    EXPECT_EQ(label->phase, c.phase) << c.what;
  }
}

// ------------------------------------------------------------ the labeller

// The station's table as the labeller sees it: the updates it makes.
struct Table {
  std::mutex mutex;
  std::map<std::int64_t, Detection> rows;
  std::string said;
  CatalogLabeller::Update update() {
    return [this](std::int64_t start, const std::function<void(Detection&)>& change) {
      std::lock_guard lock(mutex);
      const auto it = rows.find(start);
      if (it == rows.end()) return false;
      change(it->second);
      return true;
    };
  }
  CatalogLabeller::Say say() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex);
      said += line + "\n";
    };
  }
  Detection row(std::int64_t start) {
    std::lock_guard lock(mutex);
    return rows.at(start);
  }
  std::string text() {
    std::lock_guard lock(mutex);
    return said;
  }
};

detection::DetectionNetworkSettings quickSettings(const std::string& url) {
  detection::DetectionNetworkSettings s;
  s.catalogUrl = url;
  s.catalogFirstDelaySeconds = 0;
  s.catalogSecondDelaySeconds = 1;
  s.catalogTimeoutSeconds = 1;
  return s;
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

TEST(CatalogLabeller, NamesADetectionAfterItsEarthquake) {
  testing::CatalogServer server(testing::CatalogServer::Mode::Events);
  Table table;
  const RecordEvent k = kumamoto();
  const Detection d = detectionAtS(k, 1.5);
  table.rows[d.startMicros] = d;
  CatalogLabeller labeller(quickSettings(server.url()), *d.latitude, *d.longitude, table.update(), table.say());
  labeller.detected(d);
  ASSERT_TRUE(waitUntil([&] { return labeller.labelled() == 1; })) << table.text() << labeller.queries() << " queries, " << labeller.failures() << " failures, " << server.targets().size() << " asked";
  const Detection named = table.row(d.startMicros);
  ASSERT_TRUE(named.catalog);
  EXPECT_EQ(named.catalog->eventId, "kumamoto2016");
  EXPECT_EQ(named.catalog->place, "Kumamoto Prefecture, Japan");
  EXPECT_NEAR(named.catalog->distanceKm, 15.6, 0.5);
  EXPECT_EQ(named.verdict, detection::Verdict::Earthquake);
  ASSERT_EQ(server.targets().size(), 1u) << "no second query once named";
  EXPECT_NE(server.targets()[0].find("latitude=32.6476&longitude=130.6842"), std::string::npos)
      << server.targets()[0];
  EXPECT_EQ(table.text(), "");
}

TEST(CatalogLabeller, AsksAgainLaterWhenTheFirstAnswerNamesNothing) {
  testing::CatalogServer server(testing::CatalogServer::Mode::Events);
  Table table;
  Detection d = detectionAtS(kumamoto(), 0);
  d.startMicros += 3600 * kSecond;  // nothing in the catalog explains it
  table.rows[d.startMicros] = d;
  CatalogLabeller labeller(quickSettings(server.url()), *d.latitude, *d.longitude, table.update(), table.say());
  labeller.detected(d);
  ASSERT_TRUE(waitUntil([&] { return server.targets().size() == 2 && labeller.pending() == 0; }));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(server.targets().size(), 2u) << "two queries, no more";
  EXPECT_FALSE(table.row(d.startMicros).catalog);
  EXPECT_EQ(table.row(d.startMicros).verdict, detection::Verdict::Unknown);
}

TEST(CatalogLabeller, ACatalogThatFailsGivesNoLabelSaysItOnceAndHoldsNothingUp) {
  struct Case {
    testing::CatalogServer::Mode mode;
    const char* said;
  };
  const std::vector<Case> cases = {
      {testing::CatalogServer::Mode::Error500, "HTTP status 500"},
      {testing::CatalogServer::Mode::Garbage, "the answer is no FDSN event text"},
      {testing::CatalogServer::Mode::Huge, "the answer is larger than 1 MiB"},
      {testing::CatalogServer::Mode::Hang, "no answer within 1 s"},
  };
  for (const auto& c : cases) {
    testing::CatalogServer server(c.mode);
    Table table;
    const Detection d = detectionAtS(kumamoto(), 0);
    Detection other = d;
    other.startMicros += 100 * kSecond;
    table.rows[d.startMicros] = d;
    table.rows[other.startMicros] = other;
    auto settings = quickSettings(server.url());
    CatalogLabeller labeller(settings, *d.latitude, *d.longitude, table.update(), table.say());
    const auto handedIn = std::chrono::steady_clock::now();
    labeller.detected(d);
    labeller.detected(other);
    EXPECT_LT(std::chrono::steady_clock::now() - handedIn, 100ms) << c.said << ": detected() must not wait";
    ASSERT_TRUE(waitUntil([&] { return labeller.failures() >= 2; }, 30s)) << c.said << "\n" << table.text();
    EXPECT_EQ(labeller.labelled(), 0u) << c.said;
    EXPECT_FALSE(table.row(d.startMicros).catalog) << c.said;
    const std::string said = table.text();
    std::size_t times = 0;
    for (auto at = said.find(c.said); at != std::string::npos; at = said.find(c.said, at + 1)) ++times;
    EXPECT_EQ(times, 1u) << c.said << ": said once\n" << said;
    EXPECT_EQ(said.find("/fdsnws/event"), std::string::npos) << "the URL's path is not said\n" << said;
    const auto stopping = std::chrono::steady_clock::now();
    labeller.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 1500ms) << c.said << ": stop abandons what is in hand";
  }
}

TEST(CatalogLabeller, AFullQueueDropsAndCounts) {
  testing::CatalogServer server(testing::CatalogServer::Mode::Hang);
  Table table;
  auto settings = quickSettings(server.url());
  settings.catalogFirstDelaySeconds = 3600;  // nothing leaves the queue
  CatalogLabeller labeller(settings, 32.6, 130.6, table.update(), table.say());
  Detection d = detectionAtS(kumamoto(), 0);
  for (std::size_t i = 0; i < CatalogLabeller::kQueueCapacity + 5; ++i) {
    d.startMicros += kSecond;
    labeller.detected(d);
  }
  EXPECT_EQ(labeller.dropped(), 5u);
  EXPECT_EQ(labeller.pending(), CatalogLabeller::kQueueCapacity);
}

}  // namespace
}  // namespace trv::net::catalog
