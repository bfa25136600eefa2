// The [Mqtt] section of the settings file: where the broker is, how to log
// in, what to call the station, when to alert. One plain struct with its
// defaults; the loader reads the keys through a lookup so that this library
// needs no Qt (the programs pass their QSettings in).
//
// The password (and the push token) live only in the settings file; the
// programs keep that file at mode 0600 and never print either.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace trv::net {

struct MqttSettings {
  bool enabled = false;  // the service turns it on when the file says nothing
  std::string host = "localhost";
  int port = 1883;
  // TLS: on when caFile is set. certFile and keyFile (PEM) log the client in
  // by certificate; both or neither.
  std::string caFile;
  std::string certFile;
  std::string keyFile;
  std::string user;      // empty: no login
  std::string password;  // secret: never printed
  // The station's name in topics and in Home Assistant; letters, digits,
  // '_' and '-' (anything else becomes '_', and a hash of the name is
  // added so that names that differ stay apart, the whole within 64
  // bytes). Default: the host name.
  std::string station;
  std::string clientId;     // empty: "trevalo-<station>"
  std::string topicPrefix;  // empty: "trevalo/<station>"
  std::string discoveryPrefix = "homeassistant";
  int qos = 0;         // of the state; events and alerts always go with QoS 1 at least
  int alertClass = 3;  // index of the shown class (common/intensity.h) that raises an alert
  int keepAliveSeconds = 30;
};

// A key of the [Mqtt] section ("Host", "Port", ...); nullopt when absent.
using SettingLookup = std::function<std::optional<std::string>(const std::string& key)>;

// Reads the section. `enabledByDefault`: the service's true, the monitor's
// false. Values that cannot be used keep their default, with one line each
// in `problems` (never quoting the password).
MqttSettings loadMqttSettings(const SettingLookup& lookup, bool enabledByDefault, std::vector<std::string>& problems);

// The names the client uses, with the defaults filled in. stationName: as
// the settings give it (for people: Home Assistant's device name);
// stationId: its safe form (topics, ids), e.g. "home", "my_house-3f2a09c1".
std::string stationName(const MqttSettings& s);
std::string stationId(const MqttSettings& s);
std::string topicPrefix(const MqttSettings& s);
std::string clientId(const MqttSettings& s);

// Makes the settings file readable by its owner only (0600) when it grants
// anything to group or others. False, with the reason, when it could not.
bool keepSettingsFilePrivate(const std::filesystem::path& file, std::string& error);

}  // namespace trv::net
