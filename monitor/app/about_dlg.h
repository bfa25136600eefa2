// CAboutDlg: the about box. Its body is the one Japanese template (program
// icon, "Trevalo, Version <the station's version>", a second line, OK); its title is string
// 40000 of the UI language in force when it is opened.
#pragma once

#include <QDialog>

namespace trv::monitor {

class CAboutDlg final : public QDialog {
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace trv::monitor
