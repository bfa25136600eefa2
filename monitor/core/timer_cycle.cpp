#include "monitor/core/timer_cycle.h"

#include <utility>

namespace trv::monitor {

FieldTexts FieldTextsFrom(const LiveTexts& t) {
  return {t.peakXText,   t.peakYText,    t.peakZText,            t.pgaText, t.temperatureText,
          t.humidityText, t.pressureText, t.seaLevelPressureText, t.pgvText, t.intensityText};
}

void TimerCycle::tick(const CycleSettings& settings) {
  settings_ = settings;
  // 1, 2: the observation line of this minute. A file that cannot be opened
  // costs this line only.
  const LocalTime now = clock_.now();
  const ObservationTick obs =
      ObservationLog::tick(now, previousSecond_, settings_.obsWrite, live_.logTexts(), dataRoot_);
  if (obs != ObservationTick::NotDue) {
    lastObservation_ = obs;
    if (obs == ObservationTick::Written) ++linesWritten_;
  }

  // 3, 4: the texts are always copied, shown only while reception runs.
  fieldTexts_ = FieldTextsFrom(live_.snapshot());
  if (host_.receptionRunning()) host_.showFields(fieldTexts_);

  // 5, 6: both can redraw in the same tick.
  if (live_.takeIconRedraw()) host_.redrawIntensityIcon();
  if (std::exchange(iconRedrawRequest_, false)) host_.redrawIntensityIcon();

  // 7
  runStartupStep();

  // 8
  host_.completeStop();

  // 9
  if (drag_.dragging()) host_.applyPlacement(drag_.follow(host_.cursorPos()));

  // 10: repeated on every tick while the window stays minimised.
  if (host_.minimised()) {
    tray_.hiddenWhileMinimised();
    host_.hideWindow();
  }

  // 11
  previousSecond_ = now.second;
}

void TimerCycle::runStartupStep() {
  // The next step is stored before the action: an action that opens a
  // message box re-enters the cycle, which then goes on with the next step.
  const int step = startupStep_;
  if (step < kFinalStep) startupStep_ = step + 1;
  switch (step) {
    case 0:
      host_.repaintAll();
      break;
    case 1:
      if (settings_.onTop == 1) host_.makeTopmost();
      host_.redrawIntensityIcon();
      host_.startReceiveRateCounter();
      break;
    case 2:
      if (settings_.autoStart == 1) host_.startReception();
      break;
    case 3:
      if (settings_.minStart == 1) host_.minimise();
      break;
    default:
      break;
  }
}

}  // namespace trv::monitor
