// CTrevaloApp: the monitor program. One copy per user (lock "Trevalo.exe"):
// a second start shows "このアプリは起動済みです。" and ends before any window
// exists or any setting is read or written. Otherwise it applies the stored
// interface language (5 or more runs as 0, a negative number as English) and
// runs CTrevaloDlg until the window closes. SIGINT and SIGTERM close the
// window the orderly way, so the settings are saved.
#pragma once

namespace trv::monitor {

class CTrevaloApp {
 public:
  // The whole program; returns the process exit status.
  static int run(int argc, char** argv);
};

}  // namespace trv::monitor
