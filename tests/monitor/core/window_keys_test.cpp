#include <gtest/gtest.h>

#include "monitor/core/key_table.h"
#include "monitor/core/language_dialog_logic.h"
#include "monitor/core/trigger_presets.h"
#include "acquisition/monitor_settings.h"

namespace trv::monitor {
namespace {

TEST(MainKeys, TableWithModifiers) {
  struct Case {
    MainKey key;
    bool ctrl, alt;
    KeyAction action;
  };
  const Case cases[] = {
      {MainKey::F2, false, false, KeyAction::ToggleFrame},
      {MainKey::F2, true, true, KeyAction::ToggleFrame},  // modifiers not tested
      {MainKey::F3, false, false, KeyAction::StartReception},
      {MainKey::F4, false, true, KeyAction::StopReception},
      {MainKey::F8, false, false, KeyAction::LanguageDialog},
      {MainKey::F9, true, false, KeyAction::SettingsDialog},
      {MainKey::Escape, false, false, KeyAction::Escape},
      {MainKey::V, true, true, KeyAction::StepTriggerPreset},
      {MainKey::V, true, false, KeyAction::None},
      {MainKey::V, false, true, KeyAction::None},
      {MainKey::V, false, false, KeyAction::None},
      {MainKey::S, true, true, KeyAction::ReportTriggerPreset},
      {MainKey::S, true, false, KeyAction::None},
      {MainKey::S, false, true, KeyAction::None},
      {MainKey::Other, true, true, KeyAction::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mainWindowKeyAction(c.key, c.ctrl, c.alt), c.action)
        << static_cast<int>(c.key) << " ctrl " << c.ctrl << " alt " << c.alt;
  }
}

TEST(TriggerPresets, CycleFromEveryStartingValue) {
  struct Case {
    double from;
    double to;
    const char* message;
  };
  const Case cases[] = {
      {-0.001, 0.013, "波形保存開始速度を、0.013以上に設定"},
      {-5.0, 0.013, "波形保存開始速度を、0.013以上に設定"},
      {0.0, 0.020, "波形保存開始速度を、0.020以上に設定"},
      {0.013, 0.020, "波形保存開始速度を、0.020以上に設定"},
      {0.015, 0.100, "波形保存開始速度を、0.100以上に設定"},
      {0.020, 0.100, "波形保存開始速度を、0.100以上に設定"},
      {0.021, -0.001, "波形保存開始速度は、無効になりました"},
      {0.050, -0.001, "波形保存開始速度は、無効になりました"},
      {0.100, -0.001, "波形保存開始速度は、無効になりました"},
  };
  for (const Case& c : cases) {
    const PresetStep step = nextTriggerPreset(c.from);
    EXPECT_DOUBLE_EQ(step.newValue, c.to) << c.from;
    EXPECT_EQ(step.message, c.message) << c.from;
  }
  // Four presses from the default go round once; the stored forms are the
  // presets' 13, 20, 100 and -1.
  double v = -0.001;
  std::vector<int> stored;
  for (int i = 0; i < 5; ++i) {
    v = nextTriggerPreset(v).newValue;
    stored.push_back(storeScaled(v, 1000.0));
  }
  EXPECT_EQ(stored, (std::vector<int>{13, 20, 100, -1, 13}));
}

TEST(TriggerPresets, Report) {
  EXPECT_EQ(triggerPresetReport(-0.001), "波形保存開始速度は、無効になっています");
  EXPECT_EQ(triggerPresetReport(0.0), "波形保存開始速度は、無効になっています");
  EXPECT_EQ(triggerPresetReport(0.013), "波形保存開始速度は、    0.013以上に設定されています");
  EXPECT_EQ(triggerPresetReport(12345.5), "波形保存開始速度は、12345.500以上に設定されています");
}

TEST(LanguageDialog, OkCancelAndNoSelection) {
  int langNo = 0;
  std::vector<int> applied;
  LanguageDialogLogic dialog(langNo, [&](int n) { applied.push_back(n); });
  EXPECT_EQ(dialog.initialSelection(), 0);
  dialog.selectionChanged(1);
  EXPECT_EQ(langNo, 0);  // only the UI language follows the highlight
  dialog.reject();
  EXPECT_EQ(applied, (std::vector<int>{1, 0}));
  EXPECT_EQ(langNo, 0);

  applied.clear();
  dialog.selectionChanged(2);
  dialog.accept(4);
  EXPECT_EQ(langNo, 4);
  EXPECT_EQ(applied, (std::vector<int>{2, 4}));

  // A negative stored number selects nothing; OK then keeps -1.
  langNo = -1;
  EXPECT_EQ(dialog.initialSelection(), -1);
  dialog.accept(-1);
  EXPECT_EQ(langNo, -1);
  EXPECT_EQ(applied.back(), -1);
}

}  // namespace
}  // namespace trv::monitor
