// Coincidence of two stations' detections in a window that grows with
// their distance, the confirming stations of a detection, travel times
// and the felt radius, and the [Detection] keys of that part.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "detection/coincidence.h"
#include "detection/network_settings.h"
#include "detection/travel_time.h"

namespace trv::detection {
namespace {

constexpr std::int64_t kSecond = 1'000'000;
constexpr std::int64_t kT0 = 1'797'500'000 * kSecond;

Detection at(const std::string& station, double offsetSeconds, std::optional<double> lat = std::nullopt,
             std::optional<double> lon = std::nullopt) {
  Detection d;
  d.station = station;
  d.startMicros = kT0 + static_cast<std::int64_t>(std::llround(offsetSeconds * 1e6));
  d.endMicros = d.startMicros + 10 * kSecond;
  d.latitude = lat;
  d.longitude = lon;
  return d;
}

TEST(Coincidence, WindowGrowsWithDistanceAndIsFixedWithoutCoordinates) {
  const CoincidenceRule rule{.marginSeconds = 10.0, .fixedWindowSeconds = 60.0, .minStations = 2};
  // One degree of latitude is 111.195 km: 37.07 s at 3 km/s, plus 10 s.
  struct Case {
    const char* what;
    Detection other;
    bool expected;
  };
  const Detection own = at("home", 0, 35.0, 139.0);
  const std::vector<Case> cases = {
      {"same place, same second", at("b", 0, 35.0, 139.0), true},
      {"same place, 9.9 s later", at("b", 9.9, 35.0, 139.0), true},
      {"same place, 10.1 s later", at("b", 10.1, 35.0, 139.0), false},
      {"same place, 10.1 s earlier", at("b", -10.1, 35.0, 139.0), false},
      {"111 km away, 47 s later", at("b", 47.0, 36.0, 139.0), true},
      {"111 km away, 47.2 s earlier", at("b", -47.2, 36.0, 139.0), false},
      {"1000 km away, 300 s later", at("b", 300.0, 44.0, 139.0), true},
      {"no coordinates, 59 s later", at("b", 59.0), true},
      {"no coordinates, 61 s later", at("b", 61.0), false},
      {"the other without coordinates, 59 s earlier", at("b", -59.0), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(coincide(own, c.other, rule), c.expected) << c.what << " (window "
                                                       << coincidenceWindowMicros(own, c.other, rule) << " µs)";
  }
  Detection noWhere = own;
  noWhere.latitude.reset();
  EXPECT_TRUE(coincide(noWhere, at("b", 59.0, 35.0, 139.0), rule)) << "own station without coordinates";
  EXPECT_FALSE(coincide(at("a", 0), [] {
    Detection far = at("b", 0);
    far.startMicros = std::numeric_limits<std::int64_t>::max();
    return far;
  }(), rule)) << "a start at the end of time must not overflow into a match";
}

TEST(Coincidence, ConfirmingStationsCountEachStationOnceAndNeedMinStations) {
  struct Case {
    const char* what;
    int minStations;
    std::vector<Detection> peers;
    std::vector<std::string> expected;
  };
  const Detection own = at("home", 0, 35.0, 139.0);
  const std::vector<Case> cases = {
      {"nobody else", 2, {}, {}},
      {"one other in time", 2, {at("b", 3, 35.1, 139.0)}, {"b"}},
      {"one other too late", 2, {at("b", 30, 35.1, 139.0)}, {}},
      {"own echo is no confirmation", 2, {at("home", 0, 35.0, 139.0)}, {}},
      {"one station twice counts once", 3, {at("b", 1, 35.0, 139.0), at("b", 2, 35.0, 139.0)}, {}},
      {"two others, sorted", 3, {at("zeta", 1, 35.0, 139.0), at("alpha", 2, 35.0, 139.0)}, {"alpha", "zeta"}},
      {"two others, one in time, three needed", 3, {at("b", 1, 35.0, 139.0), at("c", 200, 35.0, 139.0)}, {}},
      {"an unnamed peer does not count", 2, {at("", 1, 35.0, 139.0)}, {}},
  };
  for (const auto& c : cases) {
    const CoincidenceRule rule{.marginSeconds = 10.0, .fixedWindowSeconds = 60.0, .minStations = c.minStations};
    EXPECT_EQ(confirmingStations(own, c.peers, rule), c.expected) << c.what;
  }
}

TEST(TravelTime, DistancesTimesAndFeltRadius) {
  // Tokyo to Osaka, about 400 km.
  EXPECT_NEAR(epicentralDistanceKm(35.6812, 139.7671, 34.7025, 135.4959), 403.0, 3.0);
  EXPECT_NEAR(epicentralDistanceKm(0, 0, 1, 0), kKmPerDegree, 0.01);
  EXPECT_DOUBLE_EQ(hypocentralDistanceKm(30, 40), 50.0);
  EXPECT_DOUBLE_EQ(hypocentralDistanceKm(30, -5), 30.0);
  EXPECT_DOUBLE_EQ(pTravelSeconds(30, 40), 50.0 / 6.0);
  EXPECT_DOUBLE_EQ(sTravelSeconds(30, 40), 50.0 / 3.5);
  const std::map<double, double> felt = {{3.0, 30.0}, {5.0, 89.1}, {6.5, 421.7}, {7.3, 966.1}, {10.0, 3000.0}};
  for (const auto& [m, km] : felt) EXPECT_NEAR(feltRadiusKm(m), km, 0.5) << "M" << m;
  EXPECT_EQ(feltRadiusKm(std::nan("")), 30.0);
}

TEST(TravelTime, RoundedCoordinates) {
  EXPECT_DOUBLE_EQ(roundedCoordinate(35.68123, 2), 35.68);
  EXPECT_DOUBLE_EQ(roundedCoordinate(-139.767, 2), -139.77);
  EXPECT_DOUBLE_EQ(roundedCoordinate(35.68123, 0), 36.0);
  EXPECT_DOUBLE_EQ(roundedCoordinate(35.681234, 4), 35.6812);
}

TEST(DetectionNetworkSettings, DefaultsValuesAndClampedProblems) {
  std::map<std::string, std::string> file;
  const DetectionLookup lookup = [&file](const std::string& key) -> std::optional<std::string> {
    const auto it = file.find(key);
    return it == file.end() ? std::nullopt : std::optional(it->second);
  };
  std::vector<std::string> problems;
  auto s = readDetectionNetworkSettings(lookup, problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(s.peerTopic, "trevalo/+/detection");
  EXPECT_EQ(s.minStations, 2);
  EXPECT_EQ(s.coordinateDecimals, 2);
  EXPECT_TRUE(s.catalogUrl.empty());
  EXPECT_EQ(s.alertOn, AlertOn::Intensity);

  file = {{"MinStations", "500"},       {"CoordinatePrecision", "-3"}, {"WindowMarginSeconds", "12.5"},
          {"CatalogTimeout", "abc"},    {"AlertOn", "confirmed"},      {"PeerTopic", "net/+/detection"},
          {"CatalogUrl", "http://127.0.0.1:1/fdsnws/event/1/query"}, {"CatalogFirstDelay", "1e9"}};
  problems.clear();
  s = readDetectionNetworkSettings(lookup, problems);
  EXPECT_EQ(s.minStations, 100);
  EXPECT_EQ(s.coordinateDecimals, 0);
  EXPECT_DOUBLE_EQ(s.windowMarginSeconds, 12.5);
  EXPECT_EQ(s.catalogTimeoutSeconds, 10);
  EXPECT_EQ(s.alertOn, AlertOn::Confirmed);
  EXPECT_EQ(s.peerTopic, "net/+/detection");
  EXPECT_EQ(s.catalogUrl, "http://127.0.0.1:1/fdsnws/event/1/query");
  std::string all;
  for (const auto& p : problems) all += p + "\n";
  EXPECT_NE(all.find("[Detection] MinStations must be 1 to 100; using 100"), std::string::npos) << all;
  EXPECT_NE(all.find("[Detection] CoordinatePrecision must be 0 to 6; using 0"), std::string::npos) << all;
  EXPECT_NE(all.find("[Detection] CatalogTimeout must be 1 to 120; \"abc\" is no number, using 10"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("[Detection] CatalogFirstDelay"), std::string::npos) << all;
  EXPECT_EQ(problems.size(), 4u) << all;

  file = {{"PeerTopic", "a/#/b"}, {"AlertOn", "always"}, {"CatalogUrl", "file:///etc/passwd"}};
  problems.clear();
  s = readDetectionNetworkSettings(lookup, problems);
  EXPECT_EQ(s.peerTopic, "trevalo/+/detection");
  EXPECT_EQ(s.alertOn, AlertOn::Intensity);
  EXPECT_TRUE(s.catalogUrl.empty());
  EXPECT_EQ(problems.size(), 3u);
}

}  // namespace
}  // namespace trv::detection
