#include "network/mqtt/mqtt_settings.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <system_error>

namespace trv::net {
namespace {

std::optional<int> parseInt(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::optional<bool> parseBool(const std::string& text) {
  if (text == "1" || text == "true" || text == "yes" || text == "on") return true;
  if (text == "0" || text == "false" || text == "no" || text == "off") return false;
  return std::nullopt;
}

// ASCII letters, digits, '_' and '-' only: safe in a topic level and in a
// Home Assistant id. When that loses characters (a space, a '/', every byte
// of a name in Japanese), "-" and the name's hash in 8 hex digits follow, so
// that "地震計" and "観測所" do not both become "_________"; a name that is
// safe already stays as it is. The safe part is then cut to keep the id
// within kMaxHashedIdBytes: every character of a name in Japanese takes three
// bytes, and the peers take a station name of 64 bytes at most in a
// detection (the hash still tells such names apart).
constexpr std::size_t kMaxHashedIdBytes = 64;
std::string sanitized(const std::string& text) {
  std::string out = text;
  bool lost = false;
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '_' && c != '-') {
      c = '_';
      lost = true;
    }
  }
  if (!lost) return out;
  // FNV-1a, 32 bits, over the name's bytes (UTF-8 as the settings file
  // gives it): the same name gives the same id on every start and machine.
  std::uint32_t hash = 2166136261u;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  char suffix[16];
  const int suffixBytes = std::snprintf(suffix, sizeof suffix, "-%08x", static_cast<unsigned>(hash));
  out.resize(std::min(out.size(), kMaxHashedIdBytes - static_cast<std::size_t>(suffixBytes)));
  return out + suffix;
}

std::string hostName() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') return "station";
  return name.data();
}

}  // namespace

MqttSettings loadMqttSettings(const SettingLookup& lookup, bool enabledByDefault, std::vector<std::string>& problems) {
  MqttSettings s;
  s.enabled = enabledByDefault;
  const auto text = [&](const char* key, std::string& into) {
    if (auto v = lookup(key)) into = *v;
  };
  const auto number = [&](const char* key, int& into, int low, int high) {
    const auto v = lookup(key);
    if (!v) return;
    const auto n = parseInt(*v);
    if (n && *n >= low && *n <= high) {
      into = *n;
    } else {
      problems.push_back("[Mqtt] " + std::string(key) + " must be a whole number from " + std::to_string(low) +
                         " to " + std::to_string(high) + "; using " + std::to_string(into));
    }
  };
  if (const auto v = lookup("Enabled")) {
    if (const auto b = parseBool(*v)) {
      s.enabled = *b;
    } else {
      problems.push_back("[Mqtt] Enabled must be true or false; using " + std::string(s.enabled ? "true" : "false"));
    }
  }
  text("Host", s.host);
  number("Port", s.port, 1, 65535);
  text("CaFile", s.caFile);
  text("CertFile", s.certFile);
  text("KeyFile", s.keyFile);
  text("User", s.user);
  text("Password", s.password);
  text("Station", s.station);
  text("ClientId", s.clientId);
  text("TopicPrefix", s.topicPrefix);
  text("DiscoveryPrefix", s.discoveryPrefix);
  number("Qos", s.qos, 0, 2);
  number("AlertClass", s.alertClass, 1, 9);
  number("KeepAlive", s.keepAliveSeconds, 5, 3600);
  if (s.host.empty()) {
    problems.push_back("[Mqtt] Host is empty; using localhost");
    s.host = "localhost";
  }
  if (s.certFile.empty() != s.keyFile.empty()) {
    problems.push_back("[Mqtt] CertFile and KeyFile go together; logging in without a client certificate");
    s.certFile.clear();
    s.keyFile.clear();
  }
  // A wildcard in a topic we publish to makes every publish fail.
  for (std::string* topic : {&s.topicPrefix, &s.discoveryPrefix}) {
    if (topic->find_first_of("+#") != std::string::npos || (!topic->empty() && topic->back() == '/')) {
      problems.push_back("[Mqtt] topic prefix \"" + *topic + "\" may not hold + or # or end in /; using the default");
      *topic = topic == &s.discoveryPrefix ? "homeassistant" : "";
    }
  }
  if (s.discoveryPrefix.empty()) s.discoveryPrefix = "homeassistant";
  return s;
}

std::string stationName(const MqttSettings& s) { return s.station.empty() ? hostName() : s.station; }

std::string stationId(const MqttSettings& s) { return sanitized(stationName(s)); }

std::string topicPrefix(const MqttSettings& s) {
  return s.topicPrefix.empty() ? "trevalo/" + stationId(s) : s.topicPrefix;
}

std::string clientId(const MqttSettings& s) { return s.clientId.empty() ? "trevalo-" + stationId(s) : s.clientId; }

bool keepSettingsFilePrivate(const std::filesystem::path& file, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto status = fs::symlink_status(file, ec);
  if (ec || !fs::is_regular_file(status)) {
    error = file.string() + " is not a regular file";
    return false;
  }
  constexpr auto kOthers = fs::perms::group_all | fs::perms::others_all;
  if ((status.permissions() & kOthers) == fs::perms::none) return true;
  fs::permissions(file, kOthers, fs::perm_options::remove, ec);
  if (ec) {
    error = "cannot make " + file.string() + " private: " + ec.message();
    return false;
  }
  return true;
}

}  // namespace trv::net
