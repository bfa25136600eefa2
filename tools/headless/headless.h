// What the programs that run the station without a window share on their
// terminal side: trevalo-replay (on a port) and the service trevalo-station.
// The station's parts themselves come from the assembly (assembly/).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "acquisition/serial_reception.h"

namespace trv::headless {

// The station's language number of the user's locale, chosen as the demo
// profile chooses it: the first set of LC_ALL, LC_MESSAGES and LANG; "ja"
// 0 Japanese, "zh_TW"/"zh_HK" 2 Traditional Chinese, "zh_CN"/"zh_SG" 3
// Simplified Chinese, "ko" 4 Korean, anything else (or nothing) 1 English.
int languageOfLocale();
int languageOfLocaleName(std::string_view name);

// The reception's user interface on a terminal: there are no buttons, and a
// message goes to standard error as "<program>: COM<n>: <text>[: <reason>]",
// in the language number `language` (English, 1, for a service's journal).
// `reason`, when given, says why the last step failed ("Too many open
// files"), or nothing.
class TerminalReceptionUi final : public ReceptionUi {
 public:
  TerminalReceptionUi(std::string program, int comNumber, int language,
                      std::function<std::string()> reason = {});
  void setRunningLook() override {}
  void setIdleLook() override {}
  void showMessage(std::string_view utf8) override;
  // The port the messages name (a service may move to another port).
  void setComNumber(int comNumber);

 private:
  std::string program_;
  std::string prefix_;
  int language_;
  std::function<std::string()> reason_;
};

// "COM<n>" with n from 1 up, written without a leading zero: n; else nothing.
std::optional<int> parseComName(std::string_view text);

// One POSIX shared-memory name: a leading slash, no other, at most 250 bytes.
bool isSharedBlockName(std::string_view name);

}  // namespace trv::headless
