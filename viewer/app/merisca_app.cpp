#include "viewer/app/merisca_app.h"

#include <QApplication>
#include <QByteArray>
#include <QFont>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QString>

#include <memory>
#include <utility>

#include "platform/termination_signal.h"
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
  // The face is small (406 x 262 pixels) and each new item changes a few
  // thousand of them, twenty times a second. Handed to the X server in
  // shared memory, Qt must wait for the server (a round trip) before it
  // paints again into pixels it sent last time, which is every time here;
  // sent over the socket instead, they cost both the viewer and the X server
  // less (benchmarks/viewer/merisca_cpu.sh). A value the user set is kept,
  // and 0 asks for shared memory after all (Qt itself only asks whether
  // the variable is set).
  const QByteArray noShm = qgetenv("QT_XCB_NO_MITSHM");
  if (noShm.isNull()) {
    qputenv("QT_XCB_NO_MITSHM", "1");
  } else if (noShm == "0") {
    qunsetenv("QT_XCB_NO_MITSHM");
  }
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Halvenor"));
  QApplication::setApplicationName(QStringLiteral("Merisca"));
  QApplication::setFont(QFont(QStringLiteral("Noto Sans CJK JP"), 9));

  auto [result, lock] = platform::InstanceLock::acquire(kInstanceLockName);
  if (decideStart(result) == StartDecision::ShowAlreadyRunning) {
    showAlreadyRunning();
    return 0;
  }
  // Ctrl+C or a SIGTERM closes the window the orderly way, so the teardown
  // runs and the settings are saved, as with the close box. Installed before
  // the window is made: a signal during the start-up waits in the pipe and
  // closes the window as soon as the event loop runs.
  const int terminationFd = platform::TerminationSignal::install();
  CMeriscaDlg dlg(ViewerEnvironment{}, std::move(lock));
  dlg.show();

  std::unique_ptr<QSocketNotifier> termination;
  if (terminationFd >= 0) {
    termination = std::make_unique<QSocketNotifier>(terminationFd, QSocketNotifier::Read);
    QObject::connect(termination.get(), &QSocketNotifier::activated, &dlg, [&dlg] {
      // A pending Escape consumes the first close; the second one ends it.
      if (!dlg.close()) dlg.close();
    });
  }
  return app.exec();
}

}  // namespace trv::viewer
