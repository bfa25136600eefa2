#include "monitor/app/message_box.h"

#include <QMessageBox>

#include "monitor/app/qt_text.h"
#include "monitor/core/string_table.h"

namespace trv::monitor {

void ShowMessageBox(QWidget* parent, std::string_view utf8, BoxLayer layer) {
  QMessageBox box(QMessageBox::NoIcon, qtText(kAppTitle), qtText(utf8), QMessageBox::Ok, parent);
  box.setWindowModality(Qt::ApplicationModal);
  if (layer == BoxLayer::AboveTopmost) box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.exec();
}

}  // namespace trv::monitor
