// Resource layer, part 3 of 3: the string table, and what exists only once.
//
//   LoadResourceString(id)        the string `id` in the current UI language
//   LoadResourceString(id, row)   the same in a given language-table row
// Both return UTF-8 and an empty view for an id the table does not hold.
//
// Ids: 101 the about item of the context menu, 40000 the about box title,
// 40001 the background file (relative to the working directory), 40002 the
// language dialog title, 40003 / 40004 the start / stop button captions.
#pragma once

#include <string_view>

#include "station_version.h"

namespace trv::monitor {

enum StringId : int {
  kIdsAboutItem = 101,
  kIdsAboutTitle = 40000,
  kIdsBackgroundFile = 40001,
  kIdsLanguageTitle = 40002,
  kIdsStartCaption = 40003,
  kIdsStopCaption = 40004,
};

std::string_view LoadResourceString(int id);
std::string_view LoadResourceString(int id, int languageRow);

// The single-copy resources: the same in every interface language.
inline constexpr std::string_view kAppTitle = "Trevalo";  // every message box's caption
inline constexpr std::string_view kInstanceLockName = "Trevalo.exe";
inline constexpr std::string_view kMsgAlreadyRunning = "このアプリは起動済みです。";
inline constexpr std::string_view kMsgCannotOpenFile = "ファイルを開けません。";
inline constexpr std::string_view kManualFile = "取扱説明書.txt";
inline constexpr std::string_view kAboutVersionLine = "Trevalo, Version " TRV_STATION_VERSION;
inline constexpr std::string_view kAboutSecondLine = "Desktop seismometer station monitor, Halvenor";

}  // namespace trv::monitor
