// Command numbers of the main window. Every way the user drives the window
// (buttons, context menu 150, tray menu 154, keys) ends in
// CTrevaloDlg::runCommand(id) with one of these.
#pragma once

namespace trv::monitor {

enum Command : int {
  kCmdAbout = 16,           // the about box (last item of the context menu)
  kCmdStart = 1011,         // start button, F3
  kCmdStop = 1012,          // stop button, F4
  kCmdMove = 32771,         // keyboard move
  kCmdToggleFrame = 32772,  // frame switch, F2
  kCmdClose = 32773,        // close the window
  kCmdLanguage = 32774,     // language dialog, F8
  kCmdSettings = 32775,     // settings dialog, F9
  kCmdTrayExit = 32776,     // tray "終了"
  kCmdTrayShow = 32777,     // tray "メインウインドウを表示"
  kCmdHelp = 57670,         // F1: the user manual
};

}  // namespace trv::monitor
