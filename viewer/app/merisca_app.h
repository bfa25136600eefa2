// CMeriscaApp: the viewer program. One copy per user (lock "Merisca.exe"): a
// second start shows "このアプリは起動済みです。" and ends before any window
// exists or any setting is touched. Otherwise it runs CMeriscaDlg until the
// window closes.
#pragma once

namespace trv::viewer {

class CMeriscaApp {
 public:
  // The whole program; returns the process exit status.
  static int run(int argc, char** argv);
  // The message of a second start: OK only, the program's name as title.
  static void showAlreadyRunning();
};

}  // namespace trv::viewer
