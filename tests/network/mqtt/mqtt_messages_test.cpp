// The published payloads byte for byte: what a Home Assistant user or any
// other subscriber parses.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "network/mqtt/mqtt_messages.h"

namespace trv::net {
namespace {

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
  for (const auto& c : cases) EXPECT_EQ(isoUtc(c.millis), c.text) << c.millis;
}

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
  s.humidityPercent = std::nan("");
  s.pressureHpa = 1013.25;
  s.seaLevelPressureHpa = 1020.1;
  s.receiveCount = 100;
  s.receiving = true;
  s.recording = true;
  s.framesLost = 7;
  s.checksumFailures = 126;
  EXPECT_EQ(stateJson(s, 3),
            R"({"accel_x_gal":-10.5,"accel_y_gal":7.25,"accel_z_gal":3.0,"checksum_failures":126,"class":4,)"
            R"("class_label":"4","frames_lost":7,"humidity_percent":null,"intensity":3.57,"pga_gal":25.12,"pgv_cm_s":1.235,"pressure_hpa":1013.25,)"
            R"("receive_count":100,"receiving":true,"recording":true,"scale":"JMA","sea_level_pressure_hpa":1020.1,)"
            R"("shaking":true,"temperature_c":21.5,"time":"2026-12-16T21:15:44.123Z"})");
  s.scale = "MMI";
  s.intensityClass = 5;
  const auto j = nlohmann::json::parse(stateJson(s, 7));
  EXPECT_EQ(j["class_label"], "VI");
  EXPECT_EQ(j["shaking"], false);
}

TEST(MqttMessages, AlertAndEvents) {
  EXPECT_EQ(alertJson({.utcMillis = 1000, .scale = "JMA", .intensity = 5.26, .intensityClass = 6, .alertClass = 3}),
            R"({"alert_class":3,"alert_class_label":"3","class":6,"class_label":"5+","intensity":5.26,)"
            R"("scale":"JMA","time":"1970-01-01T00:00:01.000Z"})");
  EXPECT_EQ(recordingStartedJson({.utcMillis = 2500, .scale = "JMA", .triggerIntensity = -0.83, .file = "a.csv"}),
            R"({"event":"recording_started","file":"a.csv","scale":"JMA","time":"1970-01-01T00:00:02.500Z",)"
            R"("trigger_intensity":-0.83})");
  const ReportReady report{.utcMillis = 0,
                           .record = "20261216120000.csv",
                           .start = "2026-12-16 12:00:00.000",
                           .lengthSeconds = 70.0,
                           .jmaIntensity = 5.1,
                           .jmaClass = 6,
                           .pgaGal = 185.2,
                           .pgvCmPerS = 12.3456,
                           .mmi = 7.0,
                           .mmiClass = 6,
                           .files = {"20261216120000.png", "20261216120000.txt", "events.csv"}};
  EXPECT_EQ(reportReadyJson(report),
            R"({"event":"report_ready","files":["20261216120000.png","20261216120000.txt","events.csv"],)"
            R"("jma_class":"5+","jma_intensity":5.1,"length_s":70.0,"mmi":7.0,"mmi_class":"VII","pga_gal":185.2,)"
            R"("pgv_cm_s":12.346,"record":"20261216120000.csv","start":"2026-12-16 12:00:00.000",)"
            R"("time":"1970-01-01T00:00:00.000Z"})");
  const PushText text = reportPushText("home", report);
  EXPECT_EQ(text.title, "Trevalo home: event report 5+");
  EXPECT_EQ(text.body, "JMA intensity 5.1 (5+), PGA 185.2 gal, PGV 12.35 cm/s, MMI 7.0, 70 s: 20261216120000.csv");
}

TEST(MqttMessages, DiscoveryConfigsDescribeOneDeviceWithUnitsAndDeviceClasses) {
  const auto configs = discoveryConfigs("homeassistant", "home", "trevalo/home");
  ASSERT_EQ(configs.size(), 8u);
  EXPECT_EQ(configs[0].topic, "homeassistant/sensor/home/intensity/config");
  EXPECT_EQ(configs[0].payload,
            R"({"availability_topic":"trevalo/home/availability","device":{"identifiers":["trevalo_home"],)"
            R"("manufacturer":"Halvenor","model":"Trevalo seismometer station","name":"Trevalo home"},)"
            R"("icon":"mdi:pulse","name":"Intensity","object_id":"trevalo_home_intensity",)"
            R"("payload_available":"online","payload_not_available":"offline","state_class":"measurement",)"
            R"("state_topic":"trevalo/home/state","unique_id":"trevalo_home_intensity",)"
            R"("value_template":"{{ value_json.intensity }}"})");
  EXPECT_EQ(configs[7].topic, "homeassistant/binary_sensor/home/shaking/config");
  EXPECT_EQ(configs[7].payload,
            R"({"availability_topic":"trevalo/home/availability","device":{"identifiers":["trevalo_home"],)"
            R"("manufacturer":"Halvenor","model":"Trevalo seismometer station","name":"Trevalo home"},)"
            R"("device_class":"vibration","name":"Shaking","object_id":"trevalo_home_shaking",)"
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
  for (const auto& u : units) {
    const auto j = nlohmann::json::parse(configs[u.index].payload);
    EXPECT_EQ(configs[u.index].topic, std::string("homeassistant/sensor/home/") + u.key + "/config");
    EXPECT_EQ(j["unit_of_measurement"], u.unit) << u.key;
    if (u.deviceClass != nullptr) {
      EXPECT_EQ(j["device_class"], u.deviceClass) << u.key;
    } else {
      EXPECT_FALSE(j.contains("device_class")) << u.key;
    }
  }
}

}  // namespace
}  // namespace trv::net
