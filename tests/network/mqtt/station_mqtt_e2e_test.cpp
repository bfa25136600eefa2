// trevalo-station end to end with a real broker: the board simulator plays
// the strong part of a real record on a pseudo-terminal, the station
// publishes, mosquitto_sub listens with its own receive times.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/network/mqtt/test_broker.h"

namespace trv::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A line of mosquitto_sub -F '%U %t %p': receive time (Unix seconds with
// nanoseconds), topic, payload.
struct Received {
  double unixSeconds = 0.0;
  std::string topic;
  std::string payload;
};

std::vector<Received> received(const std::string& output, const std::string& topic) {
  std::vector<Received> out;
  for (const auto& line : splitLines(output)) {
    const auto first = line.find(' ');
    if (first == std::string::npos || line.compare(first + 1, topic.size() + 1, topic + " ") != 0) continue;
    out.push_back({std::stod(line.substr(0, first)), topic, line.substr(first + topic.size() + 2)});
  }
  return out;
}

// Seconds since 1970 of "YYYY-MM-DDThh:mm:ss.mmmZ".
double unixSecondsOf(const std::string& iso) {
  std::tm tm{};
  int millis = 0;
  std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
              &tm.tm_sec, &millis);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<double>(::timegm(&tm)) + millis / 1000.0;
}

// Seconds since 1970 of "YYYY-MM-DDThh:mm:ss.mmm+hh:mm" (the reports' local
// time with its offset from UTC).
double unixSecondsOfLocal(const std::string& iso) {
  std::tm tm{};
  int millis = 0, offsetHours = 0, offsetMinutes = 0;
  char sign = '+';
  std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d.%d%c%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
              &tm.tm_min, &tm.tm_sec, &millis, &sign, &offsetHours, &offsetMinutes);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const int offsetSeconds = (sign == '-' ? -1 : 1) * (offsetHours * 3600 + offsetMinutes * 60);
  return static_cast<double>(::timegm(&tm) - offsetSeconds) + millis / 1000.0;
}

// Every time a payload carries: ISO 8601 in UTC with milliseconds and Z.
bool isUtcIso(const json& value) {
  if (!value.is_string()) return false;
  const std::string text = value.get<std::string>();
  return text.size() == 24 && text[10] == 'T' && text[19] == '.' && text.back() == 'Z';
}

TEST(StationMqtt, StrongRecordGivesStateAlertEventsReportAndTheLastWillAfterSigkill) {
  TestBroker broker("trv_mqtt_e2e", {.user = "station", .password = "pw-e2e-9"});
  ASSERT_TRUE(broker.ok()) << broker.log();
  Child sub(broker.subCommand("trevalo/e2e/#", "-q 1 -d -F '%U %t %p'"), broker.dir() / "sub.out");
  ASSERT_TRUE(sub.waitFor("SUBACK", 10s)) << sub.output();

  TempDir dir("trv_mqtt_e2e_run");
  const auto config = dir.path() / "config" / "Halvenor";
  std::filesystem::create_directories(config / "ports");
  std::filesystem::create_directories(dir.path() / "runtime");
  const auto ini = config / "Trevalo.ini";
  std::ofstream(ini) << "[WaveRec]\nwaveRecStopSec=10\n[Mqtt]\nHost=127.0.0.1\nPort=" << broker.port()
                     << "\nStation=e2e\nUser=station\nPassword=pw-e2e-9\n"
                     << "[Web]\nenabled=0\n[Network]\nArchive=0\nSeedLink=0\n";  // only MQTT here
  ::chmod(ini.c_str(), 0644);
  // A zone east of Greenwich: the reports' local times carry +09:00, every
  // time the station publishes must still be UTC.
  const std::string env =
      "env TZ=Asia/Tokyo XDG_CONFIG_HOME=" + (dir / "config") + " XDG_RUNTIME_DIR=" + (dir / "runtime") + " ";

  // 10 s of quiet, then 10 s of the record's strong part.
  const std::string record = std::string(STATION_SOURCE_DIR) + "/tests/tools/replay/data/AA06EA01_1100_2100.csv";
  std::FILE* sim = ::popen(
      (env + bin("trevalo-boardsim") + " --port 83 --wait-reader --frames 2000 --record " + record + " 2>/dev/null")
          .c_str(),
      "r");
  ASSERT_NE(sim, nullptr);
  char device[256] = {};
  ASSERT_NE(std::fgets(device, sizeof device, sim), nullptr);
  Child station(env + bin("trevalo-station") + " --port COM83 --data-dir " + (dir / "data") +
                    " --block-name /trv_mqtt_e2e_" + std::to_string(::getpid()),
                dir.path() / "station.out");
  ASSERT_EQ(::pclose(sim), 0);
  ASSERT_TRUE(station.waitFor("the line has gone after 2000 frames", 60s)) << station.output();
  ASSERT_TRUE(sub.waitFor("report_ready", 30s)) << sub.output() << station.output();

  const std::string said = station.output();
  EXPECT_NE(said.find("MQTT: connected to 127.0.0.1:" + std::to_string(broker.port())), std::string::npos) << said;
  EXPECT_EQ(said.find("pw-e2e-9"), std::string::npos) << "the password was said";
  struct stat st {};
  ASSERT_EQ(::stat(ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a settings file with a password stays private";

  // One alert for the one rise, at the broker within a second of the
  // refresh that showed the class (itself at most 250 ms after the frame).
  const auto out = sub.output();
  const auto alerts = received(out, "trevalo/e2e/alert");
  ASSERT_EQ(alerts.size(), 1u) << out;
  const json alert = json::parse(alerts[0].payload);
  EXPECT_GE(alert["class"].get<int>(), 3) << alerts[0].payload;
  const double delay = alerts[0].unixSeconds - unixSecondsOf(alert["time"]);
  RecordProperty("alert_delay_ms", static_cast<int>(delay * 1000.0));
  EXPECT_LT(delay, 1.0) << alerts[0].payload;
  EXPECT_GT(delay, -0.05) << alerts[0].payload;

  // The events: the recording, then its report with the values of the
  // report's own events.csv row.
  const auto events = received(out, "trevalo/e2e/event");
  ASSERT_EQ(events.size(), 2u) << out;
  const json started = json::parse(events[0].payload);
  const json report = json::parse(events[1].payload);
  EXPECT_EQ(started["event"], "recording_started");
  EXPECT_EQ(report["event"], "report_ready");
  EXPECT_EQ(started["file"], report["record"]);
  const auto rows = splitLines(readFile(dir.path() / "data" / "Accelerogram" / "events.csv"));
  ASSERT_EQ(rows.size(), 2u);
  const auto fields = splitFields(rows[1], ',');  // file,start,length_s,..,pgv_cm_s,jma_a_gal,jma_intensity,jma_class,..
  EXPECT_EQ(fields[0] + ".csv", report["record"].get<std::string>());
  EXPECT_DOUBLE_EQ(std::stod(fields[9]), report["jma_intensity"].get<double>()) << rows[1];
  EXPECT_EQ(fields[10], report["jma_class"].get<std::string>()) << rows[1];
  EXPECT_NEAR(std::stod(fields[6]), report["pga_gal"].get<double>(), 0.005) << rows[1];
  EXPECT_NEAR(std::stod(fields[2]), report["length_s"].get<double>(), 0.005) << rows[1];
  ASSERT_TRUE(isUtcIso(report["start"])) << events[1].payload;
  EXPECT_NEAR(unixSecondsOf(report["start"]), unixSecondsOfLocal(fields[1]), 0.0005) << rows[1] << "\n" << events[1].payload;

  // The state: retained, and reception over now that the line has gone.
  const auto latestState = [&] { return json::parse(received(sub.output(), "trevalo/e2e/state").back().payload); };
  const auto stateUntil = std::chrono::steady_clock::now() + 5s;
  while (latestState()["receiving"] != false && std::chrono::steady_clock::now() < stateUntil) {
    std::this_thread::sleep_for(50ms);
  }
  // The line went in the middle of the shaking: the state no longer says
  // shaking, recording or an intensity, until frames come again.
  const json gone = latestState();
  EXPECT_EQ(gone["receiving"], false) << gone;
  EXPECT_EQ(gone["receive_count"], 0) << gone;
  EXPECT_EQ(gone["receive_rate"], 0) << gone;
  EXPECT_EQ(gone["shaking"], false) << gone;
  EXPECT_EQ(gone["recording"], false) << gone;
  for (const char* key : {"intensity", "class", "class_label", "pga_gal", "pgv_cm_s"}) {
    EXPECT_TRUE(gone[key].is_null()) << key << ": " << gone;
  }
  EXPECT_GE(gone["frames_received"].get<int>(), 1900) << gone;
  json lastReceiving;
  for (const auto& r : received(sub.output(), "trevalo/e2e/state")) {
    const json j = json::parse(r.payload);
    if (j["receiving"] == true) lastReceiving = j;
  }
  EXPECT_EQ(lastReceiving["shaking"], true) << "the line did not go while shaking: " << lastReceiving;

  // Every time in every payload: UTC with Z.
  for (const auto& topic : {"trevalo/e2e/state", "trevalo/e2e/alert", "trevalo/e2e/event"}) {
    for (const auto& r : received(sub.output(), topic)) {
      const json j = json::parse(r.payload);
      for (const char* key : {"time", "start"}) {
        if (j.contains(key) && !j[key].is_null()) {
          EXPECT_TRUE(isUtcIso(j[key])) << topic << " " << key << ": " << r.payload;
        }
      }
    }
  }

  // Killed without a word: the broker says "offline" by the last will.
  station.kill(SIGKILL);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (received(sub.output(), "trevalo/e2e/availability").size() < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  const auto availability = received(sub.output(), "trevalo/e2e/availability");
  ASSERT_EQ(availability.size(), 2u) << sub.output();
  EXPECT_EQ(availability[0].payload, "online");
  EXPECT_EQ(availability[1].payload, "offline");
}

}  // namespace
}  // namespace trv::testing
