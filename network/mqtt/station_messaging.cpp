#include "network/mqtt/station_messaging.h"

#include <chrono>
#include <ctime>
#include <utility>
#include <vector>

#include "network/mqtt/detection_messages.h"

namespace trv::net {
namespace {

std::int64_t utcMillisNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

StationMessaging::StationMessaging(const SettingLookup& lookup, bool enabledByDefault,
                                   const std::filesystem::path& settingsFile, const StationStateBoard& board,
                                   Say say)
    : StationMessaging(readMessagingSettings(lookup, enabledByDefault), settingsFile, board, std::move(say)) {}

StationMessaging::StationMessaging(MessagingSettings section, const std::filesystem::path& settingsFile,
                                   const StationStateBoard& board, Say say)
    : settings_(std::move(section.mqtt)) {
  PushSettings push = std::move(section.push);
  station_ = stationId(settings_);
  for (const auto& p : section.problems) say(p);
  if (!settings_.password.empty() || !push.token.empty()) {
    std::string error;
    if (!keepSettingsFilePrivate(settingsFile, error)) say("settings: " + error + " (it holds a password)");
  }
  // Push messages follow PushUrl alone: [Mqtt] Enabled=false turns off the
  // broker, not them.
  if (settings_.enabled) mqtt_ = std::make_unique<MqttClient>(settings_, board, say);
  if (!push.url.empty()) {
    say("push messages to " + pushUrlForDisplay(push.url) +
        (push.format == PushSettings::Format::Json ? " (JSON webhook)" : " (ntfy)"));
    push_ = std::make_unique<PushSender>(std::move(push), say);
  }
}

StationMessaging::~StationMessaging() {
  stop();
  push_.reset();  // abandons a request still in hand
}

void StationMessaging::attach(Station& station) {
  if (!enabled()) return;
  station.addRefreshObserver([this](const RefreshRecord& record) { onRefresh(record, utcMillisNow()); });
  station.addFrameObserver([this](const Station& s) {
    const WaveRecorder* recorder = s.recorder();
    const bool recording = recorder != nullptr && recorder->isRecording();
    if (recording == wasRecording_) return;  // the common case: one load and a compare
    onRecording(recording, recording ? recorder->currentFile().filename().string() : std::string(),
                s.measures().displayIntensity, utcMillisNow());
  });
}

void StationMessaging::start() {
  if (mqtt_) mqtt_->start();
}

// The push sender stays until the destructor: the report worker may still
// hand it a report (the monitor waits for the worker only so long).
void StationMessaging::stop() {
  if (mqtt_) mqtt_->stop();
  if (push_) push_->drainFor(std::chrono::seconds(2));
}

void StationMessaging::onRefresh(const RefreshRecord& record, std::int64_t utcMillis) {
  scale_ = record.scale == Scale::Mmi ? "MMI" : "JMA";
  const int shown = record.intensityClass;
  if (shown != lastClass_) {
    lastClass_ = shown;
    if (mqtt_) mqtt_->publishStateNow();
  }
  if (shown < settings_.alertClass) {
    alerted_ = false;
    return;
  }
  if (alerted_) return;
  alerted_ = true;
  const AlertNotice alert{.utcMillis = utcMillis,
                          .scale = scale_,
                          .intensity = record.scale == Scale::Mmi ? record.peaks.peakMmi : record.peaks.peakJma,
                          .intensityClass = shown,
                          .alertClass = settings_.alertClass};
  if (alertOn_ != detection::AlertOn::Intensity) {
    std::lock_guard lock(heldMutex_);
    held_ = alert;  // until a detection backs it
    return;
  }
  sendAlert(alert, {});
}

void StationMessaging::sendAlert(const AlertNotice& alert, const std::string& why) {
  std::string json = alertJson(alert);
  if (push_) {
    PushText text = alertPushText(station_, alert);
    if (!why.empty()) text.body += "; " + why;
    push_->push(PushMessage{.title = text.title, .text = text.body, .priority = 5, .tags = {"warning"}, .eventJson = json});
  }
  if (mqtt_) mqtt_->publishAlert(std::move(json));
}

bool StationMessaging::backs(const detection::Detection& d) const {
  const bool earthquake = d.verdict == detection::Verdict::Earthquake || d.catalog.has_value();
  if (alertOn_ == detection::AlertOn::Earthquake) return earthquake;
  return !d.confirmedBy.empty();
}

void StationMessaging::detectionChanged(const detection::Detection& d, bool added) {
  if (!enabled()) return;
  std::string json = detectionJson(d, added ? "detection" : "detection_updated");
  std::optional<AlertNotice> release;
  if (alertOn_ != detection::AlertOn::Intensity && backs(d)) {
    // The alert came while this detection's shaking went on (the detector
    // declares a detection only after some seconds above its threshold).
    std::lock_guard lock(heldMutex_);
    const std::int64_t from = d.startMicros / 1000 - 60'000;
    const std::int64_t to = d.endMicros / 1000 + 60'000;
    if (held_ && held_->utcMillis >= from && held_->utcMillis <= to) {
      release = held_;
      held_.reset();
    }
  }
  if (release) {
    sendAlert(*release, detectionSummary(d));
    if (mqtt_) mqtt_->backShaking(utcMillisNow());
  }
  {
    std::lock_guard lock(heldMutex_);
    if (held_ && d.endMicros / 1000 - held_->utcMillis > kHeldAlertMillis) held_.reset();
  }
  if (push_ && !added && (!d.confirmedBy.empty() || d.catalog)) {
    const DetectionPushText text = detectionPushText(station_, d);
    push_->push(PushMessage{.title = text.title, .text = text.body, .priority = 3, .tags = {"globe_with_meridians"},
                            .eventJson = json});
  }
  if (mqtt_) mqtt_->publishEvent(std::move(json));
}

void StationMessaging::onRecording(bool recording, const std::string& file, double displayIntensity,
                                   std::int64_t utcMillis) {
  wasRecording_ = recording;
  if (!recording || !mqtt_) return;
  mqtt_->publishEvent(recordingStartedJson(
      {.utcMillis = utcMillis, .scale = scale_, .triggerIntensity = displayIntensity, .file = file}));
}

void StationMessaging::reportMade(const reports::ReportOutcome& outcome) {
  if (!enabled() || !outcome.ok || !outcome.summary) return;
  const ReportReady report = reportReadyOf(outcome, utcMillisNow());
  std::string json = reportReadyJson(report);
  if (push_) {
    const PushText text = reportPushText(station_, report);
    push_->push(PushMessage{.title = text.title, .text = text.body, .priority = 4, .tags = {"bar_chart"}, .eventJson = json});
  }
  if (mqtt_) mqtt_->publishEvent(std::move(json));
}

ReportReady reportReadyOf(const reports::ReportOutcome& outcome, std::int64_t utcMillis) {
  ReportReady r;
  r.utcMillis = utcMillis;
  r.record = outcome.record.filename().string();
  if (!outcome.summary) return r;
  const reports::EventSummary& s = *outcome.summary;
  if (s.start) {
    // The report's local time and its offset from UTC, as milliseconds UTC.
    std::tm tm{};
    tm.tm_year = s.start->year - 1900;
    tm.tm_mon = s.start->month - 1;
    tm.tm_mday = s.start->day;
    tm.tm_hour = s.start->hour;
    tm.tm_min = s.start->minute;
    tm.tm_sec = s.start->second;
    const auto asIfUtc = static_cast<std::int64_t>(::timegm(&tm));
    r.startUtcMillis = (asIfUtc - std::int64_t{60} * s.utcOffsetMinutes) * 1000 + s.start->millisecond;
  }
  r.lengthSeconds = s.lengthSeconds;
  r.jmaIntensity = s.jma.intensity;
  r.jmaClass = s.jma.intensityClass;
  r.pgaGal = s.peakVectorGal;
  r.pgvCmPerS = s.peakVelocityCmS;
  r.mmi = s.mmi;
  r.mmiClass = s.mmiClass;
  for (const auto& f : outcome.written) r.files.push_back(f.filename().string());
  return r;
}

}  // namespace trv::net
