/*
 * Holds the six language-dependent string-table entries as Localized copies in language-table row
 * order, and maps an id to its entry. LoadResourceString picks the entry's copy for the given row,
 * or for CurrentLanguageRow() in the one-argument form. It returns an empty view for an id with no
 * entry.
 */
#include "monitor/core/string_table.h"

#include "monitor/core/localized.h"

namespace trv::monitor {
namespace {

using Text = std::string_view;

// Rows: jpn, eng, cht, chs, kor. The file paths keep the names and folders of
// the Windows string table with '/' for '\'.
constexpr Localized<Text> kAboutItem{{
    "バージョン情報 - Trevalo (&A)...",
    "Version Information - Trevalo (&A)...",
    "版本資訊 - Trevalo (&A)...",
    "版本信息 - Trevalo (&A)...",
    "버전 정보 - Trevalo (&A)...",
}};
constexpr Localized<Text> kAboutTitle{{
    "バージョン情報 - Trevalo",
    "Version Information - Trevalo",
    "版本資訊 - Trevalo",
    "版本信息 - Trevalo",
    "버전 정보 - Trevalo",
}};
constexpr Localized<Text> kBackgroundFile{{
    "./Images/Language/jpn/trv_bg.bmp",
    "./Images/Language/eng/trv_bg.bmp",
    "./Images/Language/cht/trv_bg.bmp",
    "./Images/Language/chs/trv_bg.bmp",
    "./Images/Language/kor/trv_bg.bmp",
}};
// Two blanks before the parenthesis in all but English.
constexpr Localized<Text> kLanguageTitle{{
    "言語選択  (Language)",
    "Language Select",
    "語言選擇  (Language)",
    "语言选择  (Language)",
    "언어 선택  (Language)",
}};
constexpr Localized<Text> kStartCaption{{"受信開始", "Receive Start", "開始接收", "开始接收", "수신 시작"}};
constexpr Localized<Text> kStopCaption{{"受信停止", "Receive Stop", "停止接收", "停止接收", "수신 정지"}};

// Any id not listed here gives nullptr, including the header's single-copy resources, which have
// no id.
const Localized<Text>* entry(int id) {
  switch (id) {
    case kIdsAboutItem: return &kAboutItem;
    case kIdsAboutTitle: return &kAboutTitle;
    case kIdsBackgroundFile: return &kBackgroundFile;
    case kIdsLanguageTitle: return &kLanguageTitle;
    case kIdsStartCaption: return &kStartCaption;
    case kIdsStopCaption: return &kStopCaption;
    default: return nullptr;
  }
}

}  // namespace

// The returned view points into static string literals, so it stays valid after the call. The row
// goes through inRow, which maps it with LanguageRowFor before indexing.
std::string_view LoadResourceString(int id, int languageRow) {
  const Localized<Text>* e = entry(id);
  return e ? e->inRow(languageRow) : std::string_view{};
}

std::string_view LoadResourceString(int id) { return LoadResourceString(id, CurrentLanguageRow()); }

}  // namespace trv::monitor
