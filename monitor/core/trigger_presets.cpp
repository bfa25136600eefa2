#include "monitor/core/trigger_presets.h"

#include <cstdio>

namespace trv::monitor {

PresetStep nextTriggerPreset(double current) {
  if (current < 0.0) return {0.013, "波形保存開始速度を、0.013以上に設定"};
  if (current < 0.014) return {0.020, "波形保存開始速度を、0.020以上に設定"};
  if (current < 0.021) return {0.100, "波形保存開始速度を、0.100以上に設定"};
  return {-0.001, "波形保存開始速度は、無効になりました"};
}

std::string triggerPresetReport(double current) {
  if (!(current > 0.0)) return "波形保存開始速度は、無効になっています";
  char number[64];
  std::snprintf(number, sizeof number, "%9.3f", current);
  return std::string("波形保存開始速度は、") + number + "以上に設定されています";
}

}  // namespace trv::monitor
