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

namespace trv::ui {

// Text column of a language number: 0 Japanese, 1 English, 2 Traditional
// Chinese, 3 Simplified Chinese, 4 Korean; every other number is English.
int resourceColumn(int langNo);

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

const DialogTemplate& settingsDialogTemplate(int langNo);
const DialogTemplate& languageDialogTemplate();

struct MenuItem {
  int command;  // 0: separator
  std::string_view text;
};

// Menu 150, the main window's context menu, in the language's column.
std::span<const MenuItem> contextMenuItems(int langNo);
// Menu 154, the tray icon's menu.
std::span<const MenuItem> trayMenuItems();

inline constexpr int kCmdMove = 32771;
inline constexpr int kCmdToggleFrame = 32772;
inline constexpr int kCmdClose = 32773;
inline constexpr int kCmdLanguage = 32774;
inline constexpr int kCmdSetting = 32775;
inline constexpr int kCmdTrayExit = 32776;
inline constexpr int kCmdTrayShow = 32777;

}  // namespace trv::ui
