// The published payloads byte for byte: what a Home Assistant user or any
// other subscriber parses.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

#include "network/mqtt/mqtt_messages.h"
#include "network/mqtt/mqtt_settings.h"
#include "network/mqtt/station_messaging.h"
#include "station_version.h"

namespace trv::net {
namespace {

// Each time must print to the millisecond with a trailing Z. The case of -1 ms has to land on the
// last millisecond of 1969, so negative times need flooring rather than truncation toward zero.
// The leap day of 2000 checks the calendar arithmetic.
TEST(MqttMessages, IsoUtcHasMillisecondsAndHandlesTimesBefore1970) {
  const struct {
    std::int64_t millis;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1'797'455'744'123, "2026-12-16T21:15:44.123Z"},
      {951'782'400'999, "2000-02-29T00:00:00.999Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
  };
  // The millisecond value is streamed on failure so the failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(isoUtc(c.millis), c.text) << c.millis;
}

// Every key is always present in the state, and a value the board did not send (a NaN here)
// becomes null rather than being left out.
TEST(MqttMessages, StateCarriesEveryValueWithNullForWhatTheBoardDidNotSend) {
  StationState s;
  s.utcMillis = 1'797'455'744'123;
  s.scale = "JMA";
  s.intensity = 3.5678;
  s.intensityClass = 4;
  s.pgaGal = 25.1234;
  s.pgvCmPerS = 1.23456;
  s.accelXGal = -10.5;
  s.accelYGal = 7.25;
  s.accelZGal = 3.0;
  s.temperatureC = 21.5;
  // NaN is the "not sent" marker, and the expected payload shows it as "humidity_percent":null.
  s.humidityPercent = std::nan("");
  s.pressureHpa = 1013.25;
  s.seaLevelPressureHpa = 1020.1;
  s.receiveCount = 100;
  s.framesReceived = 123456;
  s.receiving = true;
  s.recording = true;
  s.framesLost = 7;
  s.checksumFailures = 126;
  // The keys come out in alphabetical order. Values are rounded per field: intensity 3.5678 to
  // 3.57, pga 25.1234 to 25.12, pgv 1.23456 to 1.235, while 3.0 keeps its ".0". With the second
  // argument 3, class 4 counts as shaking, and a receive count of 100 gives a receive_rate of 100.
  EXPECT_EQ(stateJson(s, 3),
            R"({"accel_x_gal":-10.5,"accel_y_gal":7.25,"accel_z_gal":3.0,"checksum_failures":126,"class":4,)"
            R"("class_label":"4","frames_lost":7,"frames_received":123456,"humidity_percent":null,"intensity":3.57,)"
            R"("pga_gal":25.12,"pgv_cm_s":1.235,"pressure_hpa":1013.25,)"
            R"("receive_count":100,"receive_rate":100,"receiving":true,"recording":true,"scale":"JMA","sea_level_pressure_hpa":1020.1,)"
            R"("shaking":true,"temperature_c":21.5,"time":"2026-12-16T21:15:44.123Z"})");
  // The label follows the scale. JMA class 4 reads "4", while MMI class 5 reads "VI".
  s.scale = "MMI";
  s.intensityClass = 5;
  // With 7 as the second argument, class 5 no longer counts as shaking.
  const auto j = nlohmann::json::parse(stateJson(s, 7));
  EXPECT_EQ(j["class_label"], "VI");
  EXPECT_EQ(j["shaking"], false);
}

// With a miniSEED feed the state says how well its samples are timed: the
// clock's synchronisation and error, the board's rate and the arrival
// spread; without one (nothing measured) those keys are absent.
TEST(MqttMessages, StateSaysTheClockAndTheFitWhenAFeedRuns) {
  StationState s;
  s.utcMillis = 1'797'455'744'123;
  // A default state has timingKnown unset, so none of the clock keys may appear at all (not even
  // as null).
  EXPECT_FALSE(nlohmann::json::parse(stateJson(s, 3)).contains("clock_synchronised"));
  struct Case {
    bool synchronised;
    double errorSeconds;
    nlohmann::json errorMs;
  } cases[] = {{true, 0.0004, 0.4}, {false, -1.0, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.synchronised ? "synchronised" : "not synchronised");
    s.timingKnown = true;
    s.clockSynchronised = c.synchronised;
    s.clockErrorSeconds = c.errorSeconds;
    s.boardRatePpm = -212.34;
    s.timingSpreadSeconds = 0.0081234;
    const auto j = nlohmann::json::parse(stateJson(s, 3));
    EXPECT_EQ(j["clock_synchronised"], c.synchronised);
    EXPECT_EQ(j["clock_error_ms"], c.errorMs);
    // The board rate keeps one decimal (-212.34 to -212.3). The spread goes from seconds to
    // milliseconds with three decimals (0.0081234 s to 8.123 ms).
    EXPECT_EQ(j["board_rate_ppm"], -212.3);
    EXPECT_EQ(j["timing_spread_ms"], 8.123);
  }
}

// The board went away in the middle of shaking: the last record said class
// 5-, intensity 5.7 and an open recording. Once reception has stopped none
// of that holds: no shaking, no recording, no intensity or class.
TEST(MqttMessages, StateWithoutReceptionSaysNoShakingNoRecordingAndNoIntensity) {
  StationState s;
  s.utcMillis = 1'797'455'744'123;
  s.intensity = 5.7;
  s.intensityClass = 6;
  s.pgaGal = 280.0;
  s.receiveCount = 100;
  s.receiving = true;
  s.recording = true;
  s.temperatureC = 21.5;
  s.framesReceived = 5000;
  // withoutReception is applied to a state that still carries the last shaking values, and its
  // result is serialised the same way as any other state.
  const auto j = nlohmann::json::parse(stateJson(withoutReception(s), 3));
  EXPECT_EQ(j["receiving"], false);
  EXPECT_EQ(j["recording"], false);
  EXPECT_EQ(j["shaking"], false);
  // Each measured quantity from the last record must become null, and the label must go with the
  // class.
  for (const char* key : {"intensity", "class", "class_label", "pga_gal", "pgv_cm_s", "accel_x_gal"}) {
    EXPECT_TRUE(j[key].is_null()) << key << ": " << j;
  }
  // The rate drops to 0 even though receiveCount is still 100, so the rate is not read from that
  // count once reception stops.
  EXPECT_EQ(j["receive_rate"], 0);
  EXPECT_EQ(j["frames_received"], 5000) << "a count since the start stays";
  EXPECT_EQ(j["temperature_c"], 21.5) << "the last weather stays";
}

TEST(MqttMessages, AlertAndEvents) {
  // JMA class 6 reads "5+" and alert class 3 reads "3". 1000 ms prints as one second past the
  // epoch.
  EXPECT_EQ(alertJson({.utcMillis = 1000, .scale = "JMA", .intensity = 5.26, .intensityClass = 6, .alertClass = 3}),
            R"({"alert_class":3,"alert_class_label":"3","class":6,"class_label":"5+","intensity":5.26,)"
            R"("scale":"JMA","time":"1970-01-01T00:00:01.000Z"})");
  // A negative trigger intensity (-0.83) keeps its sign and two decimals. The event name is
  // written into the payload itself.
  EXPECT_EQ(recordingStartedJson({.utcMillis = 2500, .scale = "JMA", .triggerIntensity = -0.83, .file = "a.csv"}),
            R"({"event":"recording_started","file":"a.csv","scale":"JMA","time":"1970-01-01T00:00:02.500Z",)"
            R"("trigger_intensity":-0.83})");
  const ReportReady report{.utcMillis = 0,
                           .record = "20261216120000.csv",
                           .startUtcMillis = 1'797'422'400'000,
                           .lengthSeconds = 70.0,
                           .jmaIntensity = 5.1,
                           .jmaClass = 6,
                           .pgaGal = 185.2,
                           .pgvCmPerS = 12.3456,
                           .mmi = 7.0,
                           .mmiClass = 6,
                           .files = {"20261216120000.png", "20261216120000.txt", "events.csv"}};
  // The start is given as UTC text: 1'797'422'400'000 ms is noon UTC on 2026-12-16. PGV keeps
  // three decimals (12.346), and MMI class 6 reads "VII".
  EXPECT_EQ(reportReadyJson(report),
            R"({"event":"report_ready","files":["20261216120000.png","20261216120000.txt","events.csv"],)"
            R"("jma_class":"5+","jma_intensity":5.1,"length_s":70.0,"mmi":7.0,"mmi_class":"VII","pga_gal":185.2,)"
            R"("pgv_cm_s":12.346,"record":"20261216120000.csv","start":"2026-12-16T12:00:00.000Z",)"
            R"("time":"1970-01-01T00:00:00.000Z"})");
  // The push text is for people, not parsers. It carries the station name and the JMA label in the
  // title. In the body PGV is rounded to two decimals (12.35, not the JSON's 12.346) and the
  // length is shown whole (70 s).
  const PushText text = reportPushText("home", report);
  EXPECT_EQ(text.title, "Trevalo home: event report 5+");
  EXPECT_EQ(text.body, "JMA intensity 5.1 (5+), PGA 185.2 gal, PGV 12.35 cm/s, MMI 7.0, 70 s: 20261216120000.csv");
}

// The report gives its first sample in local time with the offset of its
// zone; the event says it in UTC like every other time it carries.
TEST(MqttMessages, ReportStartIsUtcWhateverTheReportsZone) {
  const struct {
    LocalTime local;
    int offsetMinutes;
    const char* utc;
  } cases[] = {
      {{2026, 12, 17, 14, 47, 16, 960}, 540, "2026-12-17T05:47:16.960Z"},   // Tokyo
      {{2027, 1, 1, 2, 30, 0, 5}, 540, "2026-12-31T17:30:00.005Z"},         // across the year
      {{2026, 7, 1, 20, 0, 0, 0}, -420, "2026-07-02T03:00:00.000Z"},        // west of Greenwich
      {{2026, 3, 1, 0, 0, 0, 0}, 0, "2026-03-01T00:00:00.000Z"},
  };
  // Each case subtracts the offset from the local time: 14:47 at +540 minutes gives 05:47Z, and
  // 20:00 at -420 gives 03:00Z the next day. The second case carries the subtraction back across a
  // year boundary.
  for (const auto& c : cases) {
    reports::ReportOutcome outcome;
    outcome.ok = true;
    outcome.record = "/data/Accelerogram/20261217-144716.csv";
    outcome.summary.emplace();
    outcome.summary->start = c.local;
    outcome.summary->utcOffsetMinutes = c.offsetMinutes;
    const auto j = nlohmann::json::parse(reportReadyJson(reportReadyOf(outcome, 0)));
    EXPECT_EQ(j["start"], c.utc) << "offset " << c.offsetMinutes;
  }
  // A summary with nothing filled in must give a null start rather than an epoch time.
  reports::ReportOutcome none;
  none.ok = true;
  none.summary.emplace();
  EXPECT_TRUE(nlohmann::json::parse(reportReadyJson(reportReadyOf(none, 0)))["start"].is_null());
}

// Names that differ give topics, ids and Home Assistant entities that
// differ; a name that is safe already keeps its id; the device shows the
// name as written.
TEST(MqttMessages, StationNamesThatDifferStayApartAndSafeNamesKeepTheirIds) {
  // Only the station name is set, so the id depends on nothing else in the settings.
  const auto idOf = [](const std::string& name) {
    MqttSettings s;
    s.station = name;
    return stationId(s);
  };
  // Names made only of letters, digits, '_' and '-' pass through unchanged.
  EXPECT_EQ(idOf("home"), "home");
  EXPECT_EQ(idOf("Station-2_b"), "Station-2_b");
  // The last two: 21 characters of three bytes each, alike but for the
  // last one.
  const std::string names[] = {"地震計", "観測所", "東京", "大阪", "my house", "my_house", "my/house",
                               "東京都千代田区霞が関一丁目地震観測所第一号", "東京都千代田区霞が関一丁目地震観測所第二号"};
  std::set<std::string> ids;
  for (const auto& name : names) {
    const std::string id = idOf(name);
    // Computing the id twice must give the same result, so topics and entities survive a restart.
    EXPECT_EQ(id, idOf(name)) << name << ": stable";
    // Every id must use only ASCII letters, digits, '_' and '-', whatever bytes the name has.
    EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-"),
              std::string::npos)
        << name << " -> " << id;
    // The peers take a station name of 64 bytes at most in a detection.
    EXPECT_LE(id.size(), 64u) << name << " -> " << id;
    ids.insert(id);
  }
  // A short non-ASCII name is not shortened: its id has exactly the length stated here.
  EXPECT_EQ(idOf("東京").size(), 6u + 9u) << "a short name keeps its whole safe form: " << idOf("東京");
  // The set holds one entry per distinct id, so a size equal to the name count means no two names
  // share an id. "my house", "my_house" and "my/house" must stay apart too.
  EXPECT_EQ(ids.size(), std::size(names)) << "two names share an id";
  MqttSettings tokyo;
  tokyo.station = "東京";
  // The topic prefix and the client id are both built from the same id.
  EXPECT_EQ(topicPrefix(tokyo), "trevalo/" + idOf("東京"));
  EXPECT_EQ(clientId(tokyo), "trevalo-" + idOf("東京"));
  // The display name is passed separately from the id, so the device shows "Trevalo 東京" while
  // unique_id uses the safe id.
  const auto configs = discoveryConfigs("homeassistant", stationId(tokyo), topicPrefix(tokyo), stationName(tokyo));
  const auto j = nlohmann::json::parse(configs[0].payload);
  EXPECT_EQ(j["device"]["name"], "Trevalo 東京");
  EXPECT_EQ(j["unique_id"], "trevalo_" + idOf("東京") + "_intensity");
}

TEST(MqttMessages, DiscoveryConfigsDescribeOneDeviceWithUnitsAndDeviceClasses) {
  const auto configs = discoveryConfigs("homeassistant", "home", "trevalo/home");
  // Eight entities are announced. The intensity sensor comes first, and the shaking binary_sensor
  // is last at index 7.
  ASSERT_EQ(configs.size(), 8u);
  EXPECT_EQ(configs[0].topic, "homeassistant/sensor/home/intensity/config");
  // Each config points at the shared availability topic with online/offline payloads and reads its
  // value from the one state topic through a template. The device block is the same in every
  // config, which makes all of them one device.
  EXPECT_EQ(configs[0].payload,
            R"({"availability_topic":"trevalo/home/availability","default_entity_id":"sensor.trevalo_home_intensity",)"
            R"("device":{"identifiers":["trevalo_home"],)"
            R"("manufacturer":"Halvenor","model":"Trevalo seismometer station","name":"Trevalo home"},)"
            R"("icon":"mdi:pulse","name":"Intensity",)"
            R"("origin":{"name":"Trevalo","sw_version":")" + std::string(kStationVersion) + R"("},)"
            R"("payload_available":"online","payload_not_available":"offline","state_class":"measurement",)"
            R"("state_topic":"trevalo/home/state","unique_id":"trevalo_home_intensity",)"
            R"("value_template":"{{ value_json.intensity }}"})");
  EXPECT_EQ(configs[7].topic, "homeassistant/binary_sensor/home/shaking/config");
  // The binary sensor turns the JSON boolean into "ON"/"OFF", matching its payload_on and
  // payload_off.
  EXPECT_EQ(configs[7].payload,
            R"({"availability_topic":"trevalo/home/availability","default_entity_id":"binary_sensor.trevalo_home_shaking",)"
            R"("device":{"identifiers":["trevalo_home"],)"
            R"("manufacturer":"Halvenor","model":"Trevalo seismometer station","name":"Trevalo home"},)"
            R"("device_class":"vibration","name":"Shaking",)"
            R"("origin":{"name":"Trevalo","sw_version":")" + std::string(kStationVersion) + R"("},)"
            R"("payload_available":"online","payload_not_available":"offline","payload_off":"OFF",)"
            R"("payload_on":"ON","state_topic":"trevalo/home/state","unique_id":"trevalo_home_shaking",)"
            R"("value_template":"{{ 'ON' if value_json.shaking else 'OFF' }}"})");
  const struct {
    std::size_t index;
    const char* key;
    const char* unit;
    const char* deviceClass;
  } units[] = {
      {2, "pga", "Gal", nullptr},          {3, "pgv", "cm/s", nullptr},
      {4, "temperature", "°C", "temperature"}, {5, "humidity", "%", "humidity"},
      {6, "pressure", "hPa", "pressure"},
  };
  // Home Assistant makes entity ids of lower case letters, digits and '_':
  // the ids that object_id gave before stay the same.
  const auto mixed = discoveryConfigs("homeassistant", "My-Station", "trevalo/My-Station");
  // "My-Station" becomes "my_station" in the entity id: lower case, with '-' turned into '_'.
  EXPECT_EQ(nlohmann::json::parse(mixed[2].payload)["default_entity_id"], "sensor.trevalo_my_station_pga");
  // No config may carry object_id; default_entity_id takes its place.
  for (const auto& config : mixed) {
    EXPECT_FALSE(nlohmann::json::parse(config.payload).contains("object_id")) << config.topic;
  }
  // The sensors at indexes 2 to 6 each have their own topic and unit.
  for (const auto& u : units) {
    const auto j = nlohmann::json::parse(configs[u.index].payload);
    EXPECT_EQ(configs[u.index].topic, std::string("homeassistant/sensor/home/") + u.key + "/config");
    EXPECT_EQ(j["unit_of_measurement"], u.unit) << u.key;
    // PGA and PGV have a unit but no device class, so the key must be absent rather than null.
    if (u.deviceClass != nullptr) {
      EXPECT_EQ(j["device_class"], u.deviceClass) << u.key;
    } else {
      EXPECT_FALSE(j.contains("device_class")) << u.key;
    }
  }
}

}  // namespace
}  // namespace trv::net
