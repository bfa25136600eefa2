#include "monitor/core/dialog_resources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "monitor/core/commands.h"
#include "monitor/core/language.h"
#include "monitor/core/settings_dialog_logic.h"

namespace trv::monitor {
namespace {

const DialogControl* find(const DialogTemplate& t, int id, ControlKind kind) {
  for (const DialogControl& c : t.controls)
    if (c.id == id && c.kind == kind) return &c;
  return nullptr;
}
const DialogControl* labelOf(const DialogTemplate& t, int box) {
  for (const DialogControl& c : t.controls)
    if (c.kind == ControlKind::Static && c.labelFor == box) return &c;
  return nullptr;
}

ZoneRect toPixels(const DialogControl& c, BaseUnits u) {
  const auto px = [](int du, double base, int div) { return static_cast<int>(std::lround(du * base / div)); };
  return {px(c.x, u.x, 4), px(c.y, u.y, 8), px(c.x + c.width, u.x, 4) - 1, px(c.y + c.height, u.y, 8) - 1};
}

TEST(SettingsTemplate, BothVariantsHoldTheSameFiftySevenControls) {
  const DialogTemplate& jpn = settingsDialogTemplate(0);
  EXPECT_EQ(jpn.width, 277);
  EXPECT_EQ(jpn.height, 326);
  EXPECT_EQ(jpn.font.face, "MS UI Gothic");
  EXPECT_EQ(jpn.title, "設定");
  for (int row = 0; row < kLanguageCount; ++row) {
    const DialogTemplate& t = settingsDialogTemplate(row);
    SCOPED_TRACE(row);
    EXPECT_EQ(t.controls.size(), 57u);
    for (int id : {1013, 1026, 1027, 1028, 1029, 1030, 1031, 1032, 1033, 1034, 1035, 1036, 1037, 1038, 1, 2}) {
      EXPECT_TRUE(std::any_of(t.controls.begin(), t.controls.end(), [&](const DialogControl& c) { return c.id == id; }))
          << id;
    }
    if (row != 0) {
      EXPECT_EQ(t.width, 323);
      EXPECT_EQ(t.height, 301);
      EXPECT_EQ(t.font.face, "MS Shell Dlg");
    }
  }
  EXPECT_EQ(settingsDialogTemplate(-1).title, "Setting");  // English for any other number
  EXPECT_EQ(labelOf(settingsDialogTemplate(1), 1032)->text, "Receice (for 1 sec)");
  EXPECT_EQ(labelOf(settingsDialogTemplate(2), 1017)->text, "Mercalli 地震強度等級 (美國)");
  EXPECT_EQ(find(settingsDialogTemplate(4), 1, ControlKind::DefPushButton)->text, "저장");
  EXPECT_EQ(find(settingsDialogTemplate(3), 1038, ControlKind::PushButton)->text, "重置所有设置");
}

TEST(SettingsTemplate, ZonesCoverTheirBoxesAndLabelsAtNominalUnits) {
  for (int row : {0, 1}) {
    const DialogTemplate& t = settingsDialogTemplate(row);
    const BaseUnits units = nominalBaseUnits(t);
    for (const LabelZone& zone : labelZones()) {
      SCOPED_TRACE(testing::Message() << "row " << row << " box " << zone.box);
      const DialogControl* box = find(t, zone.box, zone.radio ? ControlKind::RadioButton : ControlKind::CheckBox);
      ASSERT_NE(box, nullptr);
      const ZoneRect b = toPixels(*box, units);
      const ZoneRect l = toPixels(*labelOf(t, zone.box), units);
      const int labelMid = (l.top + l.bottom) / 2;
      EXPECT_TRUE(zone.rect.contains(l.left + 2, labelMid)) << "label";
      if (zone.box != 1015) {  // "10 sec": the zone holds the text right of its box
        EXPECT_TRUE(zone.rect.contains(b.left, b.top) && zone.rect.contains(b.right, b.bottom)) << "box";
      }
    }
  }
}

TEST(Menus, ContextMenuPerLanguageAndTrayMenu) {
  const std::vector<int> order{kCmdToggleFrame, kCmdMove, 0, kCmdLanguage, kCmdSettings, 0, kCmdClose};
  for (int row = 0; row < kLanguageCount; ++row) {
    std::vector<int> commands;
    for (const MenuItem& m : contextMenuItems(row)) commands.push_back(m.command);
    EXPECT_EQ(commands, order);
  }
  EXPECT_EQ(contextMenuItems(4)[6].text, "창 닫기");
  EXPECT_EQ(contextMenuItems(1)[0].text, "Switching frame presence/absence");
  EXPECT_EQ(contextMenuItems(0)[3].text, "言語 (Language)");
  ApplyLanguage(3);
  EXPECT_EQ(currentContextMenuItems()[4].text, "设置");
  ApplyLanguage(0);
  ASSERT_EQ(trayMenuItems().size(), 3u);
  EXPECT_EQ(trayMenuItems()[0].text, "メインウインドウを表示");
  EXPECT_EQ(trayMenuItems()[0].command, kCmdTrayShow);
  EXPECT_EQ(trayMenuItems()[1].command, 0);
  EXPECT_EQ(trayMenuItems()[2].text, "終了");
  EXPECT_EQ(trayMenuItems()[2].command, kCmdTrayExit);
}

}  // namespace
}  // namespace trv::monitor
