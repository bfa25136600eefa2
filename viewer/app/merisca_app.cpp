#include "viewer/app/merisca_app.h"

#include <QApplication>
#include <QFont>
#include <QMessageBox>
#include <QString>

#include <utility>

#include "viewer/app/merisca_dlg.h"
#include "viewer/app/shell_logic.h"

namespace trv::viewer {
namespace {

QString text(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace

void CMeriscaApp::showAlreadyRunning() {
  QMessageBox box(QMessageBox::Warning, text(kAppTitle), text(kAlreadyRunningText), QMessageBox::Ok);
  box.exec();
}

int CMeriscaApp::run(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Halvenor"));
  QApplication::setApplicationName(QStringLiteral("Merisca"));
  QApplication::setFont(QFont(QStringLiteral("Noto Sans CJK JP"), 9));

  auto [result, lock] = platform::InstanceLock::acquire(kInstanceLockName);
  if (decideStart(result) == StartDecision::ShowAlreadyRunning) {
    showAlreadyRunning();
    return 0;
  }
  CMeriscaDlg dlg(ViewerEnvironment{}, std::move(lock));
  dlg.show();
  return app.exec();
}

}  // namespace trv::viewer
