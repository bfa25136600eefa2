// The [Mqtt] section: defaults, values that cannot be used, the settings
// file kept private when it holds a secret.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "network/mqtt/mqtt_settings.h"
#include "network/push/push_sender.h"
#include "tools/replay/replay_process.h"

namespace trv::net {
namespace {

SettingLookup lookupOf(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const std::string& key) -> std::optional<std::string> {
    const auto it = values.find(key);
    return it == values.end() ? std::nullopt : std::optional(it->second);
  };
}

TEST(MqttSettings, DefaultsAreTheLocalBrokerAndTheStationsOwnPrefix) {
  std::vector<std::string> problems;
  const MqttSettings s = loadMqttSettings(lookupOf({{"Station", "my house/1"}}), true, problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.host, "localhost");
  EXPECT_EQ(s.port, 1883);
  EXPECT_EQ(s.alertClass, 3);
  // Safe in a topic and a Home Assistant id; the hash of the name keeps it
  // apart from "my house_1" and "my_house/1".
  EXPECT_EQ(stationId(s), "my_house_1-047d9293");
  EXPECT_EQ(topicPrefix(s), "trevalo/my_house_1-047d9293");
  EXPECT_EQ(clientId(s), "trevalo-my_house_1-047d9293");
  EXPECT_FALSE(loadMqttSettings(lookupOf({}), false, problems).enabled);
  EXPECT_FALSE(stationId(loadMqttSettings(lookupOf({}), false, problems)).empty());  // the host name
}

TEST(MqttSettings, UnusableValuesKeepTheirDefaultsAndAreSaid) {
  const struct {
    const char* key;
    const char* value;
    const char* problem;
  } cases[] = {
      {"Port", "0", "[Mqtt] Port must be a whole number from 1 to 65535; using 1883"},
      {"Port", "18x3", "[Mqtt] Port must be a whole number from 1 to 65535; using 1883"},
      {"Qos", "3", "[Mqtt] Qos must be a whole number from 0 to 2; using 0"},
      {"AlertClass", "0", "[Mqtt] AlertClass must be a whole number from 1 to 9; using 3"},
      {"Enabled", "maybe", "[Mqtt] Enabled must be true or false; using true"},
      {"Host", "", "[Mqtt] Host is empty; using localhost"},
      {"CertFile", "/c.pem", "[Mqtt] CertFile and KeyFile go together; logging in without a client certificate"},
      {"TopicPrefix", "home/#", "[Mqtt] topic prefix \"home/#\" may not hold + or # or end in /; using the default"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> problems;
    const MqttSettings s = loadMqttSettings(lookupOf({{c.key, c.value}, {"Password", "s3cret"}}), true, problems);
    ASSERT_EQ(problems.size(), 1u) << c.key << "=" << c.value;
    EXPECT_EQ(problems[0], c.problem);
    EXPECT_EQ(s.port, 1883);
    EXPECT_EQ(topicPrefix(s).rfind("trevalo/", 0), 0u) << c.key;
    EXPECT_TRUE(s.certFile.empty());
  }
}

TEST(MqttSettings, PushSettingsAndTheUrlAsShown) {
  std::vector<std::string> problems;
  const PushSettings p = loadPushSettings(
      lookupOf({{"PushUrl", "https://ntfy.example/alerts"}, {"PushFormat", "json"}, {"PushTimeout", "5"}}), problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(p.format, PushSettings::Format::Json);
  EXPECT_EQ(p.timeoutSeconds, 5);
  const PushSettings bad = loadPushSettings(lookupOf({{"PushUrl", "file:///etc/passwd"}, {"PushFormat", "xml"}}), problems);
  EXPECT_TRUE(bad.url.empty());
  EXPECT_EQ(problems, (std::vector<std::string>{"[Mqtt] PushFormat must be ntfy or json; using ntfy",
                                                "[Mqtt] PushUrl is not an http or https URL; no push messages"}));
  // Only scheme, host and port are ever said: a path, a query or a login
  // may hold a secret.
  const struct {
    const char* url;
    const char* shown;
  } urls[] = {
      {"https://ntfy.sh/my-secret-topic", "https://ntfy.sh"},
      {"http://user:pw@127.0.0.1:8080/hook?token=abc", "http://127.0.0.1:8080"},
      {"not a url", "(bad URL)"},
      {"ftp://host/x", "(bad URL)"},
  };
  for (const auto& u : urls) EXPECT_EQ(pushUrlForDisplay(u.url), u.shown) << u.url;
}

TEST(MqttSettings, TheSettingsFileIsMadePrivate) {
  testing::TempDir dir("trv_mqtt_private");
  const auto file = dir.path() / "Trevalo.ini";
  std::ofstream(file) << "[Mqtt]\nPassword=s3cret\n";
  ::chmod(file.c_str(), 0644);
  std::string error;
  ASSERT_TRUE(keepSettingsFilePrivate(file, error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(keepSettingsFilePrivate(dir.path(), error));  // a folder is left alone
  EXPECT_FALSE(keepSettingsFilePrivate(dir.path() / "missing.ini", error));
}

}  // namespace
}  // namespace trv::net
