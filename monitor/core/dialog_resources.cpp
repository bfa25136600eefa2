/*
 * Builds the settings dialog 152 for each language column from one text table and one pixel
 * layout. The layout is converted into the dialog units of one of two variants: column 0 uses the
 * Japanese font and size, and columns 1 to 4 share the other font. The five templates are built
 * together on the first request and kept for the life of the process. Lookups by language number
 * go through LanguageRowFor, so any number outside 0 to 4 gets the English column. The language
 * dialog, the context menu and the tray menu are fixed tables handed out as they are.
 */
#include "monitor/core/dialog_resources.h"

#include <array>
#include <cmath>

#include "monitor/core/commands.h"
#include "monitor/core/language.h"
#include "monitor/core/localized.h"

namespace trv::monitor {
namespace {

// The column index equals the language number of kLanguageTable, so column 0 is Japanese and
// column 1 is English.
constexpr int kColumns = 5;
using Texts = std::array<std::string_view, kColumns>;

// Template 152's texts, one row per text, columns by language number.
enum Row {
  // The enumerators index kSettingsTexts by position. A row added here needs its texts at the same
  // position there; otherwise the following rows shift, or the missing trailing rows stay as empty
  // strings.
  kCaption, kSave, kCancel, kReset, kGroupComm, kLabelPort, kGroupWave, kLabelStart, kLabelStop, kLabelSeconds,
  kGroupColor, kLabelBack, kLabelText, kLabelText2, kGroupLive, kLabelReceive, kLabelGal, kGroupWindow,
  kLabel1Minute, kLabel10Sec, kGroupOperation, kLabelAutoStart, kLabelMinStart, kLabelObsWrite, kGroupScale,
  kLabelJma, kLabelMercalli, kGroupOther, kLabelOnTop, kLabelSiGal, kLabelVelocity, kRowCount
};

// Indexed [row][column]. Each row lists Japanese, English, Traditional Chinese, Simplified Chinese
// and Korean, in language-number order.
constexpr std::array<Texts, kRowCount> kSettingsTexts{{
    {"設定", "Setting", "設定", "设置", "설정"},
    {"保存する", "Save", "保持", "保持", "저장"},
    {"キャンセル", "Cancel", "取消", "取消", "취소"},
    {"全ての設定をリセットする", "Reset all settings", "重置所有設定", "重置所有设置", "모든 설정 재설정"},
    {" 通信設定", " Communication settings", "  通訊設定", "  通讯设置", " 통신 설정"},
    {"Port 番号", "Port No.", "連接埠號", "端口号", "포트 번호"},
    {" 地震波形記録の設定", " Setting up seismic waveform recording", "  設定地震波形紀錄", "  设置地震波形记录", " 지진 파형 기록 설정"},
    {"波形記録開始震度", "Wave recoad start SI", "波形記錄起始震度", "波形记录起始地震烈度", "파형 기록 개시 진도"},
    {"波形記録終了震度", "Wave recoad stop SI", "波形記錄結束震度", "波形记录结束地震烈度", "파형 기록 종료 진도"},
    {"波形記録最短秒数", "Wave rec num of sec", "波形記錄最小秒數", "波形记录的最小秒数", "파형 기록 최단 초수"},
    {" 画面表示色", " Display color", " 螢幕顯示顏色", " 屏幕显示颜色", " 화면 표시 색"},
    {"背景色", "Background color", "背景顏色", "背景颜色", "배경색"},
    {"テキスト色 (有効時)", "Text color (Enabled)", "文字顏色 (啟用時)", "文本颜色 (启用时)", "텍스트 색상 (활성)"},
    {"テキスト色 (無効時)", "Text color (Disabled)", "文字顏色 (禁用時)", "文本颜色 (禁用时)", "텍스트 색상 (비활성)"},
    {" 各種モニタ表示", " Various monitor displays", "  各種監控顯示", "  各种监控显示", " 각종 모니터 표시"},
    {"受信数 (1秒間)", "Receice (for 1 sec)", "接收次數 (1秒鐘)", "接待次数 (1秒钟)", "수신 수 (1초간)"},
    {"震度計算 gal", "SI based gal", "震度計算 gal", "地震烈度计算 gal", "진도 계산 gal"},
    {" 震度計算時間 (JMA 震度階級)", " Seismic intensity calculation time (JMA)", "  震度計算時間 (JMA 地震強度等級)", "  地震烈度计算时间 (JMA 地震烈度)", " 진도 계산 시간 (JMA 진도 계급)"},
    {"1分長", "1 minute", "1分鐘", "1分钟", "1분간"},
    {"10秒長", "10 sec", "10秒鐘", "10秒钟", "10초간"},
    {" アプリケーションの動作設定", " Application operation settings", "  應用程式操作設定", "  应用程序操作设置", " 애플리케이션 동작 설정"},
    {"起動時、自動受信を開始", "Auto receve start at startup", "啟動時自動開始接收數據", "启动时自动开始接收数据", "시작시 자동으로 수신 시작"},
    {"起動時、最小化", "Auto minimize at startup", "啟動時自動最小化", "启动时自动最小化", "시작 시 자동으로 최소화"},
    {"観測データを保存", "Save observation data", "保存觀察數據", "保存观察数据", "관측 데이터 저장"},
    {" 震度階級の表示形式", " Seismic intensity scale format", "  地震強度等級顯示格式", "  地震烈度等级显示格式", " 진도 계급의 표시 형식"},
    {"JMA 震度階級 (日本)", "JMA intensity scale (Japan)", "JMA 地震強度等級 (日本)", "JMA 地震烈度等级 (日本)", "JMA 진도 계급 (일본)"},
    {"メルカリ 震度階級 (アメリカ)", "Mercalli intensity scale (USA)", "Mercalli 地震強度等級 (美國)", "Mercalli 地震烈度等级 (美国)", "메르칼리 진도 계급 (미국)"},
    {" その他", " Other", "  其他設定", "  其他设置", " 기타"},
    {"常に手前に表示", "Display always in top.", "總在最前面", "总在最前面", "항상 맨 위에 화면 표시"},
    {"受信データを使用 (震度gal)", "Use received data. (SI gal)", "使用接收到的資料 (震度gal)", "使用接收到的数据 (烈度gal)", "수신 데이터 사용 (진도 gal)"},
    {"受信データを使用 (速度)", "Use received data. (velocity)", "使用接收到的資料 (速度)", "使用接收到的数据 (速度)", "수신 데이터 사용 (속도)"},
}};

// Both variants of 152 put every control on the same pixels at their
// nominal base units; the layout is kept here in those pixels and turned
// into each variant's dialog units.
struct PixelControl {
  // A real control id, or kStaticId for labels, titles and group boxes.
  int id;
  ControlKind kind;
  int x, y, width, height;
  int row;  // text row, or -1
  // For a label, the id of the control it names; for a group title, kGroupTitle; 0 for all other
  // controls.
  int labelFor = 0;
  // Set only on the first radio button of each pair (1014 and 1016).
  bool groupStart = false;
};

// Both constants are -1 but fill different fields: kNoText fills row, and kGroupTitle fills
// labelFor.
constexpr int kNoText = -1;
constexpr int kGroupTitle = -1;

// Each group title sits 7 pixels above its box so that it overlaps the box's top edge. The labels
// of the radio buttons carry their own ids (1034 to 1037), while every other label uses kStaticId.
constexpr PixelControl kSettingsLayout[] = {
    // Left column: communication, waveform recording, colours, live values.
    {kStaticId, ControlKind::GroupBox, 8, 14, 252, 42, kNoText},
    {kStaticId, ControlKind::Static, 14, 7, 240, 14, kGroupComm, kGroupTitle},
    {kStaticId, ControlKind::Static, 20, 30, 104, 14, kLabelPort, 1013},
    {1013, ControlKind::DropDownList, 130, 27, 118, 20, kNoText},
    {kStaticId, ControlKind::GroupBox, 8, 70, 252, 96, kNoText},
    {kStaticId, ControlKind::Static, 14, 63, 240, 14, kGroupWave, kGroupTitle},
    {kStaticId, ControlKind::Static, 20, 90, 142, 14, kLabelStart, 1026},
    {1026, ControlKind::Edit, 168, 87, 80, 20, kNoText},
    {kStaticId, ControlKind::Static, 20, 116, 142, 14, kLabelStop, 1027},
    {1027, ControlKind::Edit, 168, 113, 80, 20, kNoText},
    {kStaticId, ControlKind::Static, 20, 142, 142, 14, kLabelSeconds, 1028},
    {1028, ControlKind::Edit, 168, 139, 80, 20, kNoText},
    {kStaticId, ControlKind::GroupBox, 8, 182, 252, 96, kNoText},
    {kStaticId, ControlKind::Static, 14, 175, 240, 14, kGroupColor, kGroupTitle},
    {kStaticId, ControlKind::Static, 20, 202, 142, 14, kLabelBack, 1029},
    {1029, ControlKind::Edit, 168, 199, 80, 20, kNoText},
    {kStaticId, ControlKind::Static, 20, 228, 142, 14, kLabelText, 1030},
    {1030, ControlKind::Edit, 168, 225, 80, 20, kNoText},
    {kStaticId, ControlKind::Static, 20, 254, 142, 14, kLabelText2, 1031},
    {1031, ControlKind::Edit, 168, 251, 80, 20, kNoText},
    {kStaticId, ControlKind::GroupBox, 8, 294, 252, 70, kNoText},
    {kStaticId, ControlKind::Static, 14, 287, 240, 14, kGroupLive, kGroupTitle},
    {kStaticId, ControlKind::Static, 20, 314, 142, 14, kLabelReceive, 1032},
    {1032, ControlKind::Edit, 168, 311, 80, 20, kNoText},
    {kStaticId, ControlKind::Static, 20, 340, 142, 14, kLabelGal, 1033},
    {1033, ControlKind::Edit, 168, 337, 80, 20, kNoText},
    // Right column: intensity window, operation, scale, other. The boxes and
    // their labels lie in the label zones of the dialog logic.
    {kStaticId, ControlKind::GroupBox, 264, 14, 216, 42, kNoText},
    {kStaticId, ControlKind::Static, 268, 7, 210, 14, kGroupWindow, kGroupTitle},
    {1014, ControlKind::RadioButton, 283, 34, 12, 12, kNoText, 0, true},
    {1034, ControlKind::Static, 303, 35, 68, 14, kLabel1Minute, 1014},
    {1015, ControlKind::RadioButton, 380, 34, 12, 12, kNoText},
    {1035, ControlKind::Static, 397, 35, 68, 14, kLabel10Sec, 1015},
    {kStaticId, ControlKind::GroupBox, 264, 84, 216, 96, kNoText},
    {kStaticId, ControlKind::Static, 268, 77, 210, 14, kGroupOperation, kGroupTitle},
    {1021, ControlKind::CheckBox, 283, 107, 12, 12, kNoText},
    {kStaticId, ControlKind::Static, 300, 106, 170, 14, kLabelAutoStart, 1021},
    {1022, ControlKind::CheckBox, 283, 135, 12, 12, kNoText},
    {kStaticId, ControlKind::Static, 300, 134, 170, 14, kLabelMinStart, 1022},
    {1039, ControlKind::CheckBox, 283, 159, 12, 12, kNoText},
    {kStaticId, ControlKind::Static, 300, 158, 170, 14, kLabelObsWrite, 1039},
    {kStaticId, ControlKind::GroupBox, 264, 212, 216, 72, kNoText},
    {kStaticId, ControlKind::Static, 268, 205, 210, 14, kGroupScale, kGroupTitle},
    {1016, ControlKind::RadioButton, 283, 235, 12, 12, kNoText, 0, true},
    {1036, ControlKind::Static, 300, 234, 170, 14, kLabelJma, 1016},
    {1017, ControlKind::RadioButton, 283, 260, 12, 12, kNoText},
    {1037, ControlKind::Static, 300, 259, 170, 14, kLabelMercalli, 1017},
    {kStaticId, ControlKind::GroupBox, 264, 336, 216, 102, kNoText},
    {kStaticId, ControlKind::Static, 268, 329, 210, 14, kGroupOther, kGroupTitle},
    {1023, ControlKind::CheckBox, 283, 359, 12, 12, kNoText},
    {kStaticId, ControlKind::Static, 300, 358, 170, 14, kLabelOnTop, 1023},
    {1024, ControlKind::CheckBox, 283, 386, 12, 12, kNoText},
    {kStaticId, ControlKind::Static, 300, 385, 170, 14, kLabelSiGal, 1024},
    {1025, ControlKind::CheckBox, 283, 414, 12, 12, kNoText},
    {kStaticId, ControlKind::Static, 300, 413, 170, 14, kLabelVelocity, 1025},
    // Buttons.
    {1038, ControlKind::PushButton, 8, 452, 180, 26, kReset},
    {1, ControlKind::DefPushButton, 300, 452, 84, 26, kSave},
    {2, ControlKind::PushButton, 392, 452, 84, 26, kCancel},
};

// "MS Shell Dlg" 8 points: 6 x 13 pixels; "MS UI Gothic" 9 points: 7 x 12.
constexpr BaseUnits kShellDlgUnits{6, 13};
// x is the average character width and y the character height, in pixels.
constexpr BaseUnits kUiGothicUnits{7, 12};

// pixels * divisor is computed in int and then divided by the double base. Example: 252 pixels at
// an x base of 6 gives 252*4/6 = 168 units, and at 7 it gives 144.
int toUnits(int pixels, double base, int divisor) {
  return static_cast<int>(std::lround(pixels * divisor / base));
}

DialogTemplate buildSettingsTemplate(int column, bool japaneseVariant) {
  // The sizes are in each variant's own units and both come to about the same pixels: 277*7/4 ≈
  // 484 by 326*12/8 = 489, against 323*6/4 ≈ 484 by 301*13/8 ≈ 489.
  DialogTemplate t{152, japaneseVariant ? 277 : 323, japaneseVariant ? 326 : 301, kSettingsTexts[kCaption][column],
                   japaneseVariant ? DialogFont{"MS UI Gothic", 9} : DialogFont{"MS Shell Dlg", 8}, {}};
  // The variant, not the column, picks the base units, so columns 1 to 4 get identical geometry
  // and differ only in their texts.
  const BaseUnits units = japaneseVariant ? kUiGothicUnits : kShellDlgUnits;
  for (const PixelControl& c : kSettingsLayout) {
    // Each position and size is rounded on its own. Example: in the Japanese variant, y 87 becomes
    // 87*8/12 = 58 units. A control with no text row gets an empty string_view.
    t.controls.push_back({c.id, c.kind, toUnits(c.x, units.x, 4), toUnits(c.y, units.y, 8),
                          toUnits(c.width, units.x, 4), toUnits(c.height, units.y, 8),
                          c.row == kNoText ? std::string_view{} : kSettingsTexts[static_cast<std::size_t>(c.row)][column],
                          c.labelFor, c.groupStart});
  }
  return t;
}

const std::array<DialogTemplate, kColumns>& settingsTemplates() {
  // A function-local static is initialised once, even if the first calls run concurrently, and the
  // reference returned stays valid for the rest of the program.
  static const std::array<DialogTemplate, kColumns> templates{
      buildSettingsTemplate(0, true), buildSettingsTemplate(1, false), buildSettingsTemplate(2, false),
      buildSettingsTemplate(3, false), buildSettingsTemplate(4, false)};
  return templates;
}

using Menu = std::array<MenuItem, 7>;
// Five menus in language-number order. Items 2 and 5 of each are separators (command 0, empty
// text).
constexpr Localized<Menu> kMenu150{{{
    Menu{{{kCmdToggleFrame, "フレーム枠の表示切り替え"}, {kCmdMove, "移動"}, {0, ""}, {kCmdLanguage, "言語 (Language)"},
      {kCmdSettings, "設定"}, {0, ""}, {kCmdClose, "終了"}}},
    Menu{{{kCmdToggleFrame, "Switching frame presence/absence"}, {kCmdMove, "Move"}, {0, ""}, {kCmdLanguage, "Language"},
      {kCmdSettings, "Setting"}, {0, ""}, {kCmdClose, "Close"}}},
    Menu{{{kCmdToggleFrame, "切換框架存在/不存在"}, {kCmdMove, "移動"}, {0, ""}, {kCmdLanguage, "語言 (Language)"},
      {kCmdSettings, "設定"}, {0, ""}, {kCmdClose, "關閉視窗"}}},
    Menu{{{kCmdToggleFrame, "切换框架存在/不存在"}, {kCmdMove, "移动"}, {0, ""}, {kCmdLanguage, "语言 (Language)"},
      {kCmdSettings, "设置"}, {0, ""}, {kCmdClose, "关闭视窗"}}},
    Menu{{{kCmdToggleFrame, "프레임 유무 전환"}, {kCmdMove, "이동"}, {0, ""}, {kCmdLanguage, "언어 (Language)"},
      {kCmdSettings, "설정"}, {0, ""}, {kCmdClose, "창 닫기"}}},
}}};

// There is only one copy, so every UI language shows these Japanese texts.
constexpr std::array<MenuItem, 3> kTrayMenu{{{kCmdTrayShow, "メインウインドウを表示"}, {0, ""}, {kCmdTrayExit, "終了"}}};

}  // namespace

BaseUnits nominalBaseUnits(const DialogTemplate& tmpl) {
  // The choice rests on the face name alone, so any template not in "MS UI Gothic", template 151
  // included, gets the Shell Dlg units.
  return tmpl.font.face == "MS UI Gothic" ? kUiGothicUnits : kShellDlgUnits;
}

const DialogTemplate& settingsDialogTemplate(int languageRow) {
  // Example: a languageRow of 7 or -1 maps to column 1, the English template.
  return settingsTemplates()[static_cast<std::size_t>(LanguageRowFor(languageRow))];
}

// The current row is read at each call, so a reference kept from an earlier call stays in the
// language it had then.
const DialogTemplate& currentSettingsDialogTemplate() { return settingsDialogTemplate(CurrentLanguageRow()); }

const DialogTemplate& languageDialogTemplate() {
  // A single English template, already in dialog units, built on first call. Its drop-down height
  // of 30 units includes the room for the open list.
  static const DialogTemplate t{151, 227, 63, "Langage Select", {"MS Shell Dlg", 8},
                                {
                                    {1, ControlKind::DefPushButton, 48, 42, 50, 14, "OK"},
                                    {2, ControlKind::PushButton, 134, 42, 50, 14, "Cancel"},
                                    {1013, ControlKind::DropDownList, 128, 14, 81, 30, {}},
                                    {1018, ControlKind::Static, 19, 17, 105, 8, "Langage Select"},
                                    {kStaticId, ControlKind::GroupBox, 9, 4, 208, 31, {}},
                                }};
  return t;
}

std::span<const MenuItem> contextMenuItems(int languageRow) { return kMenu150.inRow(languageRow); }

std::span<const MenuItem> currentContextMenuItems() { return kMenu150.current(); }

// The array converts to a span over all three items, the separator included.
std::span<const MenuItem> trayMenuItems() { return kTrayMenu; }

}  // namespace trv::monitor
