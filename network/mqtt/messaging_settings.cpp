#include "network/mqtt/messaging_settings.h"

namespace trv::net {

MessagingSettings readMessagingSettings(const SettingLookup& lookup, bool enabledByDefault) {
  MessagingSettings s;
  s.mqtt = loadMqttSettings(lookup, enabledByDefault, s.problems);
  s.push = loadPushSettings(lookup, s.problems);
  return s;
}

}  // namespace trv::net
