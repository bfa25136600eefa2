// The keys of the main window, seen for the window and every control in it.
// Each key runs its action and then goes on to the normal handling: no key
// is swallowed here.
#pragma once

namespace trv::monitor {

enum class MainKey { Other, F2, F3, F4, F8, F9, Escape, V, S };

enum class KeyAction {
  None,
  ToggleFrame,       // F2, as the frame-switch command
  StartReception,    // F3, as the start button
  StopReception,     // F4: stop request, only while reception runs
  LanguageDialog,    // F8, as the "Language" command
  SettingsDialog,    // F9, as the "Setting" command
  Escape,            // Esc: nothing closes the window
  StepTriggerPreset, // Ctrl+Alt+V
  ReportTriggerPreset,  // Ctrl+Alt+S
};

// The function keys and Esc ignore the modifiers; V and S act only with
// both Ctrl and Alt held (Shift is not looked at).
KeyAction mainWindowKeyAction(MainKey key, bool ctrl, bool alt);

}  // namespace trv::monitor
