// The [Web] section: values as read, malformed ones keeping their defaults,
// and the refusal to serve beyond loopback without a token.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "network/web/web_settings.h"

namespace trv::net::web {
namespace {

SettingLookup from(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const std::string& key) -> std::optional<std::string> {
    const auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// A malformed value keeps its default and is named, with the value used.
TEST(WebSettings, ValuesAsReadAndMalformedOnesKeepTheirDefaultsAndAreNamed) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> file;
    bool enabledByDefault;
    bool enabled;
    std::string address;
    int port;
    int maxConnections;
    std::string said;  // the one problem said, or empty
    bool metrics = true;
  };
  const std::string portRange = "[Web] port must be a whole number from 0 to 65535; using 8088";
  const Case cases[] = {
      {"empty section, service", {}, true, true, "127.0.0.1", 8088, 64, ""},
      {"empty section, monitor", {}, false, false, "127.0.0.1", 8088, 64, ""},
      {"monitor switched on", {{"enabled", "1"}}, false, true, "127.0.0.1", 8088, 64, ""},
      {"service switched off", {{"enabled", "0"}}, true, false, "127.0.0.1", 8088, 64, ""},
      {"enabled not 0/1", {{"enabled", "yes"}}, true, true, "127.0.0.1", 8088, 64, "[Web] enabled must be 0 or 1; using 1"},
      {"all given", {{"address", "0.0.0.0"}, {"port", "9000"}, {"maxConnections", "8"}}, true, true, "0.0.0.0", 9000, 8, ""},
      {"port out of range", {{"port", "70000"}}, true, true, "127.0.0.1", 8088, 64, portRange},
      {"port negative", {{"port", "-1"}}, true, true, "127.0.0.1", 8088, 64, portRange},
      {"port not a number", {{"port", "abc"}}, true, true, "127.0.0.1", 8088, 64, portRange},
      {"port with junk", {{"port", "80x"}}, true, true, "127.0.0.1", 8088, 64, portRange},
      {"port 0 (any free one)", {{"port", "0"}}, true, true, "127.0.0.1", 0, 64, ""},
      {"no connections at all", {{"maxConnections", "0"}}, true, true, "127.0.0.1", 8088, 64,
       "[Web] maxConnections must be a whole number from 1 to 10000; using 64"},
      {"time-out too long", {{"timeoutSeconds", "9999"}}, true, true, "127.0.0.1", 8088, 64,
       "[Web] timeoutSeconds must be a whole number from 1 to 3600; using 15"},
      {"metrics off", {{"metrics", "0"}}, true, true, "127.0.0.1", 8088, 64, "", false},
      {"metrics not 0/1", {{"metrics", "on"}}, true, true, "127.0.0.1", 8088, 64,
       "[Web] metrics must be 0 or 1; using 1", true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> problems;
    const WebSettings s = readWebSettings(from(c.file), c.enabledByDefault, problems);
    EXPECT_EQ(s.enabled, c.enabled) << c.what;
    EXPECT_EQ(s.address, c.address) << c.what;
    EXPECT_EQ(s.port, c.port) << c.what;
    EXPECT_EQ(s.maxConnections, c.maxConnections) << c.what;
    EXPECT_EQ(s.timeoutSeconds, 15) << c.what;
    EXPECT_EQ(s.metrics, c.metrics) << c.what;
    EXPECT_EQ(problems, c.said.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.said}) << c.what;
  }
}

TEST(WebSettings, HostNamesAreAListInLowerCase) {
  struct Case {
    std::string text;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"station.lan", {"station.lan"}},
      {"Station.LAN, seismo.example,,", {"station.lan", "seismo.example"}},
      {"", {}},
  };
  std::vector<std::string> problems;
  for (const auto& c : cases) {
    EXPECT_EQ(readWebSettings(from({{"hostNames", c.text}}), true, problems).hostNames, c.names) << "'" << c.text << "'";
  }
  EXPECT_TRUE(readWebSettings(from({}), true, problems).hostNames.empty());
  EXPECT_TRUE(problems.empty());
}

TEST(WebSettings, BeyondLoopbackNeedsATokenAndNoMessageShowsIt) {
  struct Case {
    std::string address;
    std::string token;
    bool servable;
  };
  const Case cases[] = {
      {"127.0.0.1", "", true},      {"127.0.0.5", "", true},           {"::1", "", true},
      {"0.0.0.0", "", false},       {"192.168.1.20", "", false},       {"::", "", false},
      {"0.0.0.0", "k3y-x", true},   {"not-an-address", "k3y-x", false}, {"localhost", "", false},
  };
  for (const auto& c : cases) {
    WebSettings s;
    s.address = c.address;
    s.token = c.token;
    const std::string why = checkWebSettings(s);
    EXPECT_EQ(why.empty(), c.servable) << c.address << " token '" << c.token << "': " << why;
    if (!c.token.empty()) EXPECT_EQ(why.find(c.token), std::string::npos) << why;
  }
}

TEST(WebSettings, ASettingsFileOthersMayReadIsNoticed) {
  const std::string file = ::testing::TempDir() + "trv_web_settings_" + std::to_string(::getpid()) + ".ini";
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  for (const auto& [mode, readable] : {std::pair{0600, false}, {0640, true}, {0604, true}, {0700, false}}) {
    ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(mode)), 0);
    EXPECT_EQ(readableByOthers(file), readable) << std::oct << mode;
  }
  EXPECT_FALSE(readableByOthers(file + ".missing"));
  std::remove(file.c_str());
}

}  // namespace
}  // namespace trv::net::web
