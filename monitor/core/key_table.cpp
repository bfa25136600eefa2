/*
 * Maps a main-window key and the Ctrl and Alt states to its action. The function keys and Esc
 * ignore modifiers, while V and S need both Ctrl and Alt.
 */
#include "monitor/core/key_table.h"

namespace trv::monitor {

KeyAction mainWindowKeyAction(MainKey key, bool ctrl, bool alt) {
  switch (key) {
    case MainKey::F2: return KeyAction::ToggleFrame;
    case MainKey::F3: return KeyAction::StartReception;
    case MainKey::F4: return KeyAction::StopReception;
    case MainKey::F8: return KeyAction::LanguageDialog;
    case MainKey::F9: return KeyAction::SettingsDialog;
    case MainKey::Escape: return KeyAction::Escape;
    // Ctrl+V or Alt+V alone gives None.
    case MainKey::V: return ctrl && alt ? KeyAction::StepTriggerPreset : KeyAction::None;
    case MainKey::S: return ctrl && alt ? KeyAction::ReportTriggerPreset : KeyAction::None;
    // Other, like any value outside the enumeration, leaves the switch and ends in None.
    case MainKey::Other: break;
  }
  return KeyAction::None;
}

}  // namespace trv::monitor
