// The monitor's own per-language dialog and menu resources: the settings
// dialog (template 152, a Japanese variant and one that the four other
// languages share), the language dialog (template 151, one copy), the
// context menu 150 and the tray menu 154 (Japanese only).
//
// Positions are dialog units. One dialog unit is a quarter of the average
// character width and an eighth of the character height of the template's
// font; the settings dialog's label zones are given in pixels at the
// nominal base units below, which both variants of 152 share: their boxes
// and labels sit on the same pixels there.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace trv::monitor {

enum class ControlKind {
  DefPushButton,
  PushButton,
  DropDownList,
  Edit,          // bordered, right-aligned, auto-scrolling
  Static,        // a label or the title of a group box
  GroupBox,
  RadioButton,   // automatic; `groupStart` begins a group
  CheckBox,      // automatic
};

inline constexpr int kStaticId = -1;

struct DialogControl {
  int id;             // kStaticId for labels, titles and group boxes
  ControlKind kind;
  int x, y, width, height;  // dialog units
  std::string_view text;    // empty for controls without text
  int labelFor = 0;         // a label: the control it names; a group title: -1
  bool groupStart = false;
};

struct DialogFont {
  std::string_view face;  // the face the template names
  int points;
};

struct DialogTemplate {
  int id;
  int width, height;  // dialog units
  std::string_view title;
  DialogFont font;
  std::vector<DialogControl> controls;
};

// Nominal base units (pixels per 4 x 8 dialog units) at which the label
// zones of template 152 are given.
struct BaseUnits {
  double x = 0, y = 0;  // average character width, character height
};
BaseUnits nominalBaseUnits(const DialogTemplate& tmpl);

// Template 152 in a language-table row (every other number: English), and
// in the current UI language.
const DialogTemplate& settingsDialogTemplate(int languageRow);
const DialogTemplate& currentSettingsDialogTemplate();
const DialogTemplate& languageDialogTemplate();

struct MenuItem {
  int command;  // 0: separator
  std::string_view text;
};

// Menu 150, the main window's context menu, in a language-table row and in
// the current UI language (looked up anew at every opening).
std::span<const MenuItem> contextMenuItems(int languageRow);
std::span<const MenuItem> currentContextMenuItems();
// Menu 154, the tray icon's menu.
std::span<const MenuItem> trayMenuItems();

}  // namespace trv::monitor
