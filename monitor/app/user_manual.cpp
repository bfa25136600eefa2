/*
 * Locates the manual file inside a given folder and hands its file URL to an injected opener, or
 * to QDesktopServices when none is given; any failure shows one message box. HelpKeyFilter calls
 * this on a plain, non-repeated F1 press and consumes that event.
 */
#include "monitor/app/user_manual.h"

#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QString>
#include <QWidget>

#include <system_error>

#include "monitor/app/message_box.h"
#include "monitor/core/string_table.h"

namespace trv::monitor {

bool OpenUserManual(const std::filesystem::path& folder, const UrlOpener& opener, QWidget* parent) {
  const std::filesystem::path file = folder / std::filesystem::u8path(kManualFile);
  std::error_code ec;
  bool opened = false;
  // The error_code overload does not throw, so a missing or unreadable path just leaves opened
  // false and falls through to the message.
  if (std::filesystem::is_regular_file(file, ec)) {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
    // An empty std::function counts as false here, which selects the desktop handler.
    opened = opener ? opener(url) : QDesktopServices::openUrl(url);
  }
  if (!opened) ShowMessageBox(parent, kMsgCannotOpenFile);
  return opened;
}

bool HelpKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  constexpr auto blocking = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;
  // Auto-repeat is excluded so that holding F1 opens the manual once. Any of Shift, Ctrl or Alt
  // lets the key pass on unhandled.
  if (key->key() != Qt::Key_F1 || (key->modifiers() & blocking) != 0 || key->isAutoRepeat()) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr) return false;
  // The message box is parented to the top-level window of whichever widget received the key, so
  // it appears over the dialog or the main window.
  OpenUserManual(folder_, opener_, widget->window());
  return true;  // taken: not passed on to the parent widgets again
}

}  // namespace trv::monitor
