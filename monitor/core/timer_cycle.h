// The main window's 10 ms heartbeat without the window: one call of tick()
// is one timer tick, in this order:
//
//   1  the local time (Clock)
//   2  the observation line, at the first tick of each minute
//   3  the ten field texts copied from LiveValues (one consistent snapshot)
//   4  shown in the fields only while reception runs
//   5  one pending icon redraw taken from LiveValues
//   6  the icon redraw request of the last paint
//   7  one step of the start-up sequence (the step advanced before its action)
//   8  CompleteStop of a requested stop
//   9  the drag, at the tick's pace
//   10 a minimised window hidden into the tray
//   11 the time kept for the next tick's minute check
//
// The window implements TimerCycleHost; the tests implement it with a fake.
// A host action may open a modal message box whose event loop ticks again
// (the failing automatic start): the re-entered tick goes on with the next
// start-up step, so no action runs twice.
#pragma once

#include <array>
#include <filesystem>
#include <string>

#include "acquisition/clock.h"
#include "acquisition/live_values.h"
#include "acquisition/observation_log.h"
#include "monitor/core/tray_state.h"
#include "monitor/core/window_drag.h"

namespace trv::monitor {

// The ten texts of fields 1001..1010, in that order.
using FieldTexts = std::array<std::string, 10>;
FieldTexts FieldTextsFrom(const LiveTexts& texts);

class TimerCycleHost {
 public:
  virtual ~TimerCycleHost() = default;
  virtual bool receptionRunning() const = 0;
  // Step 4: the fields take these texts (a field whose text is unchanged is
  // not rewritten).
  virtual void showFields(const FieldTexts& texts) = 0;
  virtual void redrawIntensityIcon() = 0;
  // Start-up step 0: repaint of the whole window.
  virtual void repaintAll() = 0;
  // Start-up step 1 with "Ontop" 1.
  virtual void makeTopmost() = 0;
  // Start-up step 1: ChooseTimerPeriod and StartCounter of the receive-rate counter.
  virtual void startReceiveRateCounter() = 0;
  // Start-up step 2 with "AutoStart" 1 (may show a message box).
  virtual void startReception() = 0;
  // Start-up step 3 with "MinStart" 1.
  virtual void minimise() = 0;
  // Step 8.
  virtual void completeStop() = 0;
  // Step 9.
  virtual PixelPoint cursorPos() const = 0;
  virtual void applyPlacement(const WindowPlacement& placement) = 0;
  // Step 10.
  virtual bool minimised() const = 0;
  virtual void hideWindow() = 0;
};

// The settings the cycle reads (the in-memory copy; the dialogs may change
// them between ticks).
struct CycleSettings {
  int onTop = 1;
  int autoStart = 0;
  int minStart = 0;
  int obsWrite = 1;
};

class TimerCycle {
 public:
  static constexpr int kFinalStep = 10;

  TimerCycle(TimerCycleHost& host, Clock& clock, LiveValues& live, std::filesystem::path dataRoot)
      : host_(host), clock_(clock), live_(live), dataRoot_(std::move(dataRoot)) {}

  void tick(const CycleSettings& settings);

  // Set by every paint of the window that covered the icon.
  void requestIconRedraw() { iconRedrawRequest_ = true; }
  bool iconRedrawRequested() const { return iconRedrawRequest_; }
  int startupStep() const { return startupStep_; }
  const FieldTexts& fieldTexts() const { return fieldTexts_; }
  TrayState& tray() { return tray_; }
  WindowDrag& drag() { return drag_; }
  // What the last minute's observation line came to.
  ObservationTick lastObservation() const { return lastObservation_; }
  int observationLinesWritten() const { return linesWritten_; }

 private:
  void runStartupStep();

  TimerCycleHost& host_;
  Clock& clock_;
  LiveValues& live_;  // pending icon redraws are taken from it
  std::filesystem::path dataRoot_;
  CycleSettings settings_;
  int previousSecond_ = 0;  // zero before the first tick
  int startupStep_ = 0;
  bool iconRedrawRequest_ = false;
  FieldTexts fieldTexts_;
  TrayState tray_;
  WindowDrag drag_;
  ObservationTick lastObservation_ = ObservationTick::NotDue;
  int linesWritten_ = 0;
};

}  // namespace trv::monitor
