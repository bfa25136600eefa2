// The [Mqtt] section as the station's messaging takes it: the broker's
// settings and the push messages' keys of the same section. Plain values,
// read through a lookup, so that the settings reader and the messaging share
// them without Qt and without the MQTT client.
#pragma once

#include <string>
#include <vector>

#include "network/mqtt/mqtt_settings.h"
#include "network/push/push_sender.h"

namespace trv::net {

struct MessagingSettings {
  MqttSettings mqtt;
  PushSettings push;
  // Values that could not be used (they keep their defaults), one line
  // each, never quoting a secret; said when the messaging is made.
  std::vector<std::string> problems;
};

// `enabledByDefault`: the service's true, the monitor's false.
MessagingSettings readMessagingSettings(const SettingLookup& lookup, bool enabledByDefault);

}  // namespace trv::net
