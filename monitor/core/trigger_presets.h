// The hidden waveform-trigger keys of the main window: Ctrl+Alt+V steps the
// start velocity (cm/s) through its presets and off, Ctrl+Alt+S reports it.
// The announcements are Japanese in every interface language.
#pragma once

#include <string>

namespace trv::monitor {

struct PresetStep {
  double newValue = 0.0;  // cm/s; -0.001 switches the velocity trigger off
  std::string message;    // shown before the value changes
};

// off (v < 0) -> 0.013 -> 0.020 -> 0.100 -> off; the limits 0.014 and 0.021
// sit just above the presets so that every preset reaches the next one.
PresetStep nextTriggerPreset(double current);
// "...%9.3f以上に設定されています" for a positive value, else the "off" text.
std::string triggerPresetReport(double current);

}  // namespace trv::monitor
