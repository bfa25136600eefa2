// CTrevaloDlg: the tray icon's menu and double click, the context menu's
// items, the window's keys, the two dialogs with the refreshes that follow
// them, and the hidden trigger presets.
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>

#include <optional>
#include <utility>

#include "monitor/app/lang_dialog.h"
#include "monitor/app/message_box.h"
#include "monitor/app/qt_text.h"
#include "monitor/app/trevalo_dlg.h"
#include "monitor/app/trv_setdata.h"
#include "monitor/app/x11_placement.h"
#include "monitor/core/commands.h"
#include "monitor/core/dialog_resources.h"
#include "monitor/core/key_table.h"
#include "monitor/core/trigger_presets.h"
#include "platform/port_table.h"

namespace trv::monitor {
namespace {

MainKey mainKeyOf(int qtKey) {
  switch (qtKey) {
    case Qt::Key_F2: return MainKey::F2;
    case Qt::Key_F3: return MainKey::F3;
    case Qt::Key_F4: return MainKey::F4;
    case Qt::Key_F8: return MainKey::F8;
    case Qt::Key_F9: return MainKey::F9;
    case Qt::Key_Escape: return MainKey::Escape;
    case Qt::Key_V: return MainKey::V;
    case Qt::Key_S: return MainKey::S;
    default: return MainKey::Other;
  }
}

// Sees the key presses of the main window and of every control in it before
// they are delivered, and lets every one of them go on.
//
// A key pressed through the X server is acted on once the server has it up
// again, not at the press: F2 takes the window off the screen and maps it
// anew, and a release that reaches the server only after that (xdotool
// sends it as an event to a window that has lost the focus, so the server
// never sees it) would leave the key held down, repeating into whatever
// window has the focus: the monitor, once mapped again, toggled its frame
// at every repeat and stayed off the screen, for this and every later start
// until the key was let go. While a key waits for its release, its repeats
// (which Qt cannot tell from presses when the focus moved between them)
// count for nothing; a key stuck down is never acted on.
class MainKeyFilter final : public QObject {
 public:
  explicit MainKeyFilter(CTrevaloDlg& window) : window_(window) {
    releasePoll_.setInterval(kReleasePollMs);
    connect(&releasePoll_, &QTimer::timeout, this, [this] { actOnceReleased(); });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // The window's own widgets only: a modal dialog is a window of its own.
    if (widget == nullptr || widget->window() != &window_) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // A key a control does not take travels on to its parents as a copy
    // with the same time stamp: it is acted on once. Synthetic presses
    // without a time stamp count at the focus widget only.
    if (key->timestamp() == 0) {
      QWidget* focus = QApplication::focusWidget();
      if (widget != (focus != nullptr ? focus : &window_)) return false;
    } else if (key->timestamp() == lastTimestamp_ && key->key() == lastKey_) {
      return false;
    }
    lastTimestamp_ = key->timestamp();
    lastKey_ = key->key();
    if (waiting_ && waiting_->keycode == key->nativeScanCode()) return false;  // a repeat of the held key
    // A sent press (no time stamp) leaves the server's key up: at once.
    if (key->timestamp() != 0 && x11KeyDown(key->nativeScanCode()).value_or(false)) {
      waiting_ = Waiting{key->key(), key->modifiers(), key->nativeScanCode()};
      releasePoll_.start();
      return false;
    }
    window_.mainWindowKey(key->key(), key->modifiers());
    return false;
  }

 private:
  static constexpr int kReleasePollMs = 20;
  struct Waiting {
    int key;
    Qt::KeyboardModifiers modifiers;
    quint32 keycode;
  };

  void actOnceReleased() {
    if (!waiting_ || x11KeyDown(waiting_->keycode).value_or(false)) return;
    releasePoll_.stop();
    const Waiting w = *std::exchange(waiting_, std::nullopt);
    window_.mainWindowKey(w.key, w.modifiers);
  }

  CTrevaloDlg& window_;
  quint64 lastTimestamp_ = 0;
  int lastKey_ = 0;
  std::optional<Waiting> waiting_;
  QTimer releasePoll_;
};

}  // namespace

void CTrevaloDlg::setupTrayAndKeys() {
  // Menu 154, Japanese only, loaded once.
  trayMenu_ = std::make_unique<QMenu>();
  for (const MenuItem& item : trayMenuItems()) {
    if (item.command == 0) {
      trayMenu_->addSeparator();
      continue;
    }
    const int command = item.command;
    connect(trayMenu_->addAction(qtText(item.text)), &QAction::triggered, this, [this, command] {
      if (command == kCmdTrayShow) {
        runCommand(command);
      } else {
        // "終了" posts the close: it runs once the menu has gone.
        QMetaObject::invokeMethod(this, [this] { runCommand(kCmdTrayExit); }, Qt::QueuedConnection);
      }
    });
  }
  trayIcon_.setContextMenu(trayMenu_.get());
  connect(&trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) runCommand(kCmdTrayShow);
  });

  keyFilter_ = std::make_unique<MainKeyFilter>(*this);
  qApp->installEventFilter(keyFilter_.get());
}

void CTrevaloDlg::addContextMenuItems(QMenu& menu) {
  // Looked up anew at every opening: the current UI language.
  for (const MenuItem& item : currentContextMenuItems()) {
    if (item.command == 0) {
      menu.addSeparator();
      continue;
    }
    const int command = item.command;
    connect(menu.addAction(qtText(item.text)), &QAction::triggered, this, [this, command] { runCommand(command); });
  }
}

bool CTrevaloDlg::mainWindowKey(int qtKey, Qt::KeyboardModifiers modifiers) {
  switch (mainWindowKeyAction(mainKeyOf(qtKey), modifiers.testFlag(Qt::ControlModifier),
                              modifiers.testFlag(Qt::AltModifier))) {
    case KeyAction::ToggleFrame: runCommand(kCmdToggleFrame); return true;
    case KeyAction::StartReception: runCommand(kCmdStart); return true;
    case KeyAction::StopReception: runCommand(kCmdStop); return true;  // only a running reception stops
    case KeyAction::LanguageDialog: runCommand(kCmdLanguage); return true;
    case KeyAction::SettingsDialog: runCommand(kCmdSettings); return true;
    case KeyAction::StepTriggerPreset: stepTriggerPreset(); return true;
    case KeyAction::ReportTriggerPreset: reportTriggerPreset(); return true;
    case KeyAction::Escape:  // a plain window makes no cancel of Esc: nothing closes
    case KeyAction::None: break;
  }
  return false;
}

void CTrevaloDlg::openLanguageDialog() {
  runModalKeepingTicks([this] {
    CLangDialog dialog(settings_.langNo, settings_.backGround, settings_.staticText, this);
    dialog.exec();
  });
  // Also after Cancel: the background and captions of the language in force.
  reloadLanguage();
}

void CTrevaloDlg::openSettingsDialog() {
  SettingsDialogContext context;
  context.settings = &settings_;
  context.receptionActive = [this] { return reception().receptionActive.load() != 0; };
  context.framesPerSecond = [this] { return assembly_->rateCounter().framesPerSecond.load(); };
  context.intensityGalText = [this] { return station().live().snapshot().intensityGalText; };
  context.comNumbers = [] {
    std::vector<int> numbers;
    for (const platform::PortEntry& e : platform::PortTable().list()) numbers.push_back(e.comNumber);
    return numbers;
  };
  context.saved = [this] { applySettingsToEngine(); };
  runModalKeepingTicks([&] {
    CTrvSetdata dialog(std::move(context), this);
    dialog.exec();
  });
  // Also after Cancel: the intensity on the chosen scale, the z-order, a repaint.
  ShowCurrentIntensity();
  applyTopmost(settings_.onTop == 1);
  update();
}

void CTrevaloDlg::showFromTray() {
  // The tray's bookkeeping decides only while the window is on the screen:
  // one that is not comes back whatever the tray took it for.
  if (!tray().showFromTray() && !offScreen()) return;
  // Qt does not map again a window it takes for shown.
  if (isVisible() && !isMinimized()) hide();
  showNormal();
  raise();
  activateWindow();
  setFocus();
}

bool CTrevaloDlg::offScreen() const {
  if (!isVisible() || isMinimized()) return true;
  const std::optional<bool> viewable = windowHandle() ? x11Viewable(*windowHandle()) : std::nullopt;
  return !viewable.value_or(true);
}

void CTrevaloDlg::stepTriggerPreset() {
  const PresetStep step = nextTriggerPreset(settings_.waveRecStaPgv);
  showMessage(step.message);
  settings_.waveRecStaPgv = step.newValue;
  acquisitionSettings_.waveRecStaPgv.store(step.newValue);  // one 64-bit word for the recorder
}

void CTrevaloDlg::reportTriggerPreset() { showMessage(triggerPresetReport(settings_.waveRecStaPgv)); }

}  // namespace trv::monitor
