#include "monitor/app/trevalo_app.h"

#include <QApplication>
#include <QFont>
#include <QSessionManager>
#include <QSocketNotifier>

#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "monitor/app/message_box.h"
#include "monitor/app/trevalo_dlg.h"
#include "monitor/app/user_manual.h"
#include "monitor/core/language.h"
#include "monitor/core/string_table.h"
#include "settings/settings_store.h"
#include "platform/instance_lock.h"
#include "platform/termination_signal.h"

namespace trv::monitor {

int CTrevaloApp::run(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QString::fromLatin1(kSettingsOrganization));
  QApplication::setApplicationName(QString::fromLatin1(kMonitorApplication));
  QApplication::setFont(QFont(QStringLiteral("Noto Sans CJK JP"), 9));
  // The program ends when the main window closes, not when the last visible
  // window does (a message box over the hidden window would end it).
  QApplication::setQuitOnLastWindowClosed(false);

  auto [result, lock] = platform::InstanceLock::acquire(std::string(kInstanceLockName));
  if (result == platform::InstanceLock::Result::AlreadyRunning) {
    // The first instance's window may stay on top ("Ontop"): the box goes
    // into that layer, or it would open behind it.
    ShowMessageBox(nullptr, kMsgAlreadyRunning, BoxLayer::AboveTopmost);
    return 0;
  }
  // A lock that cannot be set up (no usable folder) does not keep the
  // monitor from running, as a failed mutex would not.

  {
    const auto store = OpenMonitorSettingsStore();
    ApplyLanguage(ClampStoredLanguage(LoadLanguage(*store)));
  }

  std::error_code ec;
  const std::filesystem::path workDir = std::filesystem::current_path(ec);
  HelpKeyFilter help(workDir, UrlOpener{});
  app.installEventFilter(&help);

  MonitorEnvironment environment;
  environment.closed = [] { QApplication::quit(); };
  CTrevaloDlg dlg(std::move(environment), std::move(lock));
  dlg.show();

  std::unique_ptr<QSocketNotifier> termination;
  if (const int fd = platform::TerminationSignal::install(); fd >= 0) {
    termination = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(termination.get(), &QSocketNotifier::activated, &dlg, [&dlg] {
      // A modal box would keep its own loop running: close it first.
      while (QWidget* modal = QApplication::activeModalWidget()) modal->close();
      dlg.close();
    });
  }
  // The desktop session ends (logout, shutdown): the same orderly close, so
  // that the run's settings are saved.
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &dlg, [&dlg](QSessionManager&) {
    while (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    dlg.close();
  });
  return app.exec();
}

}  // namespace trv::monitor
