// The station's messages to people and home systems: the MQTT client and
// the push sender, built from the [Mqtt] section, and the observers that
// feed them from the receive thread. One owner for the service and the
// monitor alike:
//
//   StationMessaging messaging(lookup, true, settingsFile, board, say);  // or the section read
//   attachStationState(station, &board, ...);   // first: the board is fresh
//   messaging.attach(station);                  // then: class changes, alerts
//   reportWorkerSink -> messaging.reportMade(outcome)
//   messaging.start(); ... messaging.stop();
//
// The receive-thread observers only compare a few numbers and, on a class
// change, a rise to the alert class or the start of a recording, hand a
// short text to a bounded queue. They never wait on a broker or a URL.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/station.h"
#include "detection/detection.h"
#include "detection/network_settings.h"
#include "network/core/station_state.h"
#include "network/mqtt/messaging_settings.h"
#include "network/mqtt/mqtt_client.h"
#include "network/mqtt/mqtt_messages.h"
#include "network/mqtt/mqtt_settings.h"
#include "network/push/push_sender.h"
#include "reports/event_report.h"

namespace trv::net {

class StationMessaging {
 public:
  using Say = std::function<void(const std::string&)>;

  // `lookup` reads the [Mqtt] keys; `settingsFile` is made private (0600)
  // when it holds a password or a push token. `say` is called from the
  // client's and the sender's threads (and here): it must be thread-safe.
  StationMessaging(const SettingLookup& lookup, bool enabledByDefault, const std::filesystem::path& settingsFile,
                   const StationStateBoard& board, Say say);
  // The same from the section as already read (its problems are said here).
  StationMessaging(MessagingSettings section, const std::filesystem::path& settingsFile,
                   const StationStateBoard& board, Say say);
  ~StationMessaging();
  StationMessaging(const StationMessaging&) = delete;
  StationMessaging& operator=(const StationMessaging&) = delete;

  // MQTT ([Mqtt] Enabled) or push messages (PushUrl set): each goes on
  // without the other.
  bool enabled() const { return mqtt_ != nullptr || push_ != nullptr; }
  const MqttSettings& settings() const { return settings_; }
  MqttClient* mqtt() { return mqtt_.get(); }
  PushSender* push() { return push_.get(); }

  // Adds the receive-thread observers; call after attachStationState and
  // before reception starts. Does nothing when neither MQTT nor push is on.
  void attach(Station& station);
  void start();
  // "offline" and the MQTT queue's last sends, the client's thread joined;
  // push messages still queued get about two seconds.
  void stop();

  // The report worker's sink (its thread): "report_ready" and a push message.
  void reportMade(const reports::ReportOutcome& outcome);

  // What raises an alert ([Detection] AlertOn). Intensity, the default:
  // the shown class reaching the alert class, at once. Confirmed or
  // Earthquake: that alert is held until a detection around its time is
  // confirmed by other stations (or named earthquake, by the verdict or a
  // catalog); then it goes, with the detection's verdict in its text. A
  // held alert that no detection backs within kHeldAlertMillis is
  // dropped. Call before start().
  // The Home Assistant "shaking" sensor follows: on for a minute when a
  // held alert goes (MqttClient::backShaking).
  void setAlertOn(detection::AlertOn alertOn) {
    alertOn_ = alertOn;
    if (mqtt_ && alertOn != detection::AlertOn::Intensity) mqtt_->gateShaking();
  }
  static constexpr std::int64_t kHeldAlertMillis = 10 * 60 * 1000;

  // A detection of the station's table, new (`added`) or changed
  // (confirmed, named): <prefix>/event "detection" / "detection_updated"
  // with its verdict, confirmations and catalog name; a push message when
  // it was confirmed or named; a held alert that it backs. Any thread.
  void detectionChanged(const detection::Detection& d, bool added);

  // The receive thread's steps, public for tests that drive them without a
  // board.
  void onRefresh(const RefreshRecord& record, std::int64_t utcMillis);
  void onRecording(bool recording, const std::string& file, double displayIntensity, std::int64_t utcMillis);

 private:
  MqttSettings settings_;
  std::string station_;
  std::unique_ptr<MqttClient> mqtt_;
  std::unique_ptr<PushSender> push_;

  void sendAlert(const AlertNotice& alert, const std::string& why);
  bool backs(const detection::Detection& d) const;

  detection::AlertOn alertOn_ = detection::AlertOn::Intensity;
  std::mutex heldMutex_;
  std::optional<AlertNotice> held_;  // an alert waiting for a detection to back it

  // Receive thread only.
  int lastClass_ = -1;
  bool alerted_ = false;
  bool wasRecording_ = false;
  std::string scale_ = "JMA";
};

// The report's values as the event message carries them.
ReportReady reportReadyOf(const reports::ReportOutcome& outcome, std::int64_t utcMillis);

}  // namespace trv::net
