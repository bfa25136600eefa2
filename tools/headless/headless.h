// What the programs that run the station without a window share on their
// terminal side: trevalo-replay (on a port) and the service trevalo-station.
// The station's parts themselves come from the assembly (assembly/).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "acquisition/serial_reception.h"

namespace trv::headless {

// The reception's user interface on a terminal: there are no buttons, and a
// message goes to standard error as "<program>: COM<n>: <text>", in English
// with `english` (a service's journal), else as the window shows it.
class TerminalReceptionUi final : public ReceptionUi {
 public:
  TerminalReceptionUi(std::string program, int comNumber, bool english = false);
  void setRunningLook() override {}
  void setIdleLook() override {}
  void showMessage(std::string_view utf8) override;
  // The port the messages name (a service may move to another port).
  void setComNumber(int comNumber);

 private:
  std::string program_;
  std::string prefix_;
  bool english_;
};

// "COM<n>" with n from 1 up, written without a leading zero: n; else nothing.
std::optional<int> parseComName(std::string_view text);

// One POSIX shared-memory name: a leading slash, no other, at most 250 bytes.
bool isSharedBlockName(std::string_view name);

}  // namespace trv::headless
