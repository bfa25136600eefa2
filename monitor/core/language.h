// The monitor's interface languages and the one current UI language.
//
// Resource layer, part 1 of 3 (language.h, localized.h, string_table.h):
//
//   kLanguageTable          the five languages, row number = language number
//                           ("Language"/"LangNo"): locale id, resource
//                           language, image folder and the name shown in the
//                           language list.
//   ApplyLanguage(n)        makes row n the current UI language (0, 2, 3, 4
//                           take their rows; 1 and every other value give
//                           English, 1033). Called at start-up and by the
//                           language dialog on every selection change, on OK
//                           and on Cancel.
//   CurrentUiLanguage()     the locale id now in force (1041, 1033, ...).
//   CurrentLanguageRow()    the table row whose resources every lookup uses.
//   ClampStoredLanguage(n)  the start-up rule for a stored number: 5 or more
//                           becomes 0, a negative number stays (and runs in
//                           English through ApplyLanguage).
//
// Every localised resource (strings, menu 150, the texts of dialog 152, the
// background 129) is looked up through the current UI language at the moment
// of the lookup: a resource looked up again after a language change comes in
// the new language, one kept from before keeps its language.
//
// The current UI language is process-wide and belongs to the user-interface
// thread; the receive and timer threads never look up resources.
#pragma once

#include <array>
#include <string_view>

namespace trv::monitor {

// Resource languages: the language a localised resource exists in. English
// resources are language-neutral (9); the others carry their locale id.
enum ResourceLanguage : int {
  kResJapanese = 1041,
  kResEnglish = 9,
  kResTraditionalChinese = 1028,
  kResSimplifiedChinese = 2052,
  kResKorean = 18,
};

struct LanguageRow {
  int number;                 // language number, 0..4
  int localeId;               // locale and UI language set by ApplyLanguage
  int resourceLanguage;       // ResourceLanguage found for that UI language
  std::string_view folder;    // Images/Language/<folder>/trv_bg.bmp
  std::string_view listName;  // UTF-8, shown in the language list
};

inline constexpr int kLanguageCount = 5;
inline constexpr int kLocaleEnglishUs = 1033;

inline constexpr std::array<LanguageRow, kLanguageCount> kLanguageTable{{
    {0, 1041, kResJapanese, "jpn", "日本語 (jpn)"},
    {1, 1033, kResEnglish, "eng", "English (eng)"},
    {2, 1028, kResTraditionalChinese, "cht", "繁體中文 (cht)"},
    {3, 2052, kResSimplifiedChinese, "chs", "简体中文 (chs)"},
    {4, 18, kResKorean, "kor", "한국어 (kor)"},
}};

// Start-up rule for the stored language number (signed comparison).
constexpr int ClampStoredLanguage(int stored) { return stored >= kLanguageCount ? 0 : stored; }

// The row that a language number selects for its resources: its own row for
// 0 to 4, English (row 1) for anything else.
constexpr int LanguageRowFor(int languageNumber) {
  return languageNumber >= 0 && languageNumber < kLanguageCount ? languageNumber : 1;
}

// Sets the current UI language (locale id) from a language number.
void ApplyLanguage(int languageNumber);

// The locale id in force; 1041 (Japanese) before the first ApplyLanguage.
int CurrentUiLanguage();
// The row of kLanguageTable whose resources the lookups return now.
int CurrentLanguageRow();
inline const LanguageRow& CurrentLanguage() { return kLanguageTable[CurrentLanguageRow()]; }

}  // namespace trv::monitor
