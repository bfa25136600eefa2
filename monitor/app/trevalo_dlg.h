// CTrevaloDlg: the monitor's main window and the owner of the run. Its
// constructor is the initialisation (settings, placement, frame, data
// folders, shared block, station, reception, artwork, tray icon, timer); its
// teardown (closeEvent) stops reception, saves the settings and lets go of
// everything in a fixed order. The 10 ms timer runs TimerCycle, which calls
// back through TimerCycleHost.
//
// Where the next pieces plug in:
//   runCommand(id)      every command (commands.h): buttons, context menu,
//                       tray menu and keys call it. Commands without a
//                       handler yet (language, settings, tray) do nothing.
//   contextMenuEvent    builds the context menu: menu 150's items go before
//                       the separator and the about item (string 101 as
//                       captured at initialisation).
//   keyPressEvent       the keys of the main window (F1 is taken earlier by
//                       HelpKeyFilter, for every window of the program).
//   settings()          the in-memory MonitorSettings the dialogs edit;
//                       applySettingsToEngine() hands the engine's part to
//                       the receive thread.
//   reloadLanguage()    background and captions after a language change.
//   ShowCurrentIntensity, ToggleWindowFrame, tray(): as named.
#pragma once

#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/alerts.h"
#include "acquisition/monitor_settings.h"
#include "acquisition/serial_reception.h"
#include "acquisition/station.h"
#include "assembly/station_assembly.h"
#include "common/shared_gal_block.h"
#include "monitor/app/user_manual.h"
#include "monitor/core/timer_cycle.h"
#include "monitor/core/window_geometry.h"
#include "platform/instance_lock.h"
#include "platform/shared_memory.h"

namespace trv::monitor {

class IntensityIconView;

// Where the window finds its outside parts; the tests point them elsewhere.
struct MonitorEnvironment {
  std::string blockName = gal::kShmName;
  std::filesystem::path dataRoot;  // empty: the current directory
  Clock* clock = nullptr;          // nullptr: the machine's local time
  ReceptionPort* port = nullptr;   // nullptr: the serial adapter
  bool sound = true;               // false: alerts are silent
  UrlOpener openUrl;               // empty: QDesktopServices::openUrl
  std::function<void()> closed;    // after the teardown of a close
};

class CTrevaloDlg final : public QWidget, private TimerCycleHost, private ReceptionUi {
 public:
  explicit CTrevaloDlg(MonitorEnvironment environment = {},
                       platform::InstanceLock instanceLock = platform::InstanceLock{});
  ~CTrevaloDlg() override;

  // Every command of the window (commands.h).
  void runCommand(int command);

  // Operations the menus and dialogs use.
  void RedrawIntensityIcon();
  void LoadBackgroundImage();
  void SetReceiveButtonCaptions();
  void ToggleWindowFrame();
  void ShowCurrentIntensity();
  void reloadLanguage();  // LoadBackgroundImage, full repaint, captions
  MonitorSettings& settings() { return settings_; }
  void applySettingsToEngine() { acquisitionSettings_.assign(settings_); }
  const std::vector<std::string>& languageList() const { return languageList_; }

  // Read access for tests and diagnostics.
  TimerCycle& cycle() { return *cycle_; }
  TrayState& tray() { return cycle_->tray(); }
  const WindowPlacement& placement() const { return placement_; }
  SerialReception& reception() const { return *assembly_->reception(); }
  Station& station() { return assembly_->station(); }
  const QTimer& timer() const { return timer_; }
  const QImage& background() const { return background_; }
  bool backgroundFromFile() const { return backgroundFromFile_; }
  QString fieldText(int controlId) const;
  QPushButton& startButton() { return *start_; }
  QPushButton& stopButton() { return *stop_; }
  const IntensityIconView& iconView() const { return *icon_; }
  bool blockMapped() const { return block_.valid(); }
  bool tornDown() const { return tornDown_; }
  const QSystemTrayIcon& trayIcon() const { return trayIcon_; }
  QString aboutItemText() const { return aboutItemText_; }
  // One timer tick (the timer calls it every 10 ms).
  void tick();
  // Runs a modal box or dialog so that the timer cycle keeps ticking while
  // it is open, also when it was opened from inside a tick.
  void runModalKeepingTicks(const std::function<void()>& modal);

  // Tray, menus, keys and dialogs (trevalo_dlg_commands.cpp).
  void openLanguageDialog();  // then background, repaint, captions
  void openSettingsDialog();  // then intensity field, z-order, repaint
  void showFromTray();        // in tray state 1, or when the window is off the screen
  void stepTriggerPreset();   // Ctrl+Alt+V
  void reportTriggerPreset(); // Ctrl+Alt+S
  // The key of the main window or one of its controls; true when handled
  // (the key still goes on to its normal handling).
  bool mainWindowKey(int qtKey, Qt::KeyboardModifiers modifiers);
  const QMenu* trayMenu() const { return trayMenu_.get(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // Takes the window's place as the user or the window manager left it into
  // the placement that is saved (outer top-left corner, client size): at
  // once off X11, from the X server once the moves settle on it.
  void trackPlacement();
  void readPlacementFromServer();
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // TimerCycleHost
  bool receptionRunning() const override;
  void showFields(const FieldTexts& texts) override;
  void redrawIntensityIcon() override { RedrawIntensityIcon(); }
  void repaintAll() override { update(); }
  void makeTopmost() override;
  void applyTopmost(bool onTop);  // the always-on-top band, or the normal one
  void showAgainAfterFlags();     // after a change of window flags
  void showOnceWithdrawn(int generation, int checks);
  // Off the screen although Qt may take it for shown (an X window that the
  // window manager left unmapped).
  bool offScreen() const;
  void startReceiveRateCounter() override;
  void startReception() override;
  void minimise() override {
    cancelRemap();
    showMinimized();
  }
  void completeStop() override;
  PixelPoint cursorPos() const override;
  void applyPlacement(const WindowPlacement& placement) override;
  // A minimised state while the window comes back from a flag change is the
  // withdraw's, not the user's.
  bool minimised() const override { return isMinimized() && !remapping_; }
  void hideWindow() override {
    cancelRemap();
    hide();
  }
  // A pending show after a flag change must not undo a later minimise or hide.
  void cancelRemap() {
    ++remapGeneration_;
    remapping_ = false;
    remapShown_ = false;
  }
  // ReceptionUi
  void setRunningLook() override;
  void setIdleLook() override;
  void showMessage(std::string_view utf8) override;

  void buildControls();
  void setupTrayAndKeys();
  void addContextMenuItems(QMenu& menu);
  void setFieldText(std::size_t index, const std::string& text);
  void applyFrameFlags();
  void showAbout();
  void teardown();
  CycleSettings cycleSettings() const;

  MonitorEnvironment environment_;
  platform::InstanceLock instanceLock_;
  QTimer timer_;
  QTimer placementSettle_;  // restarted by each move; then the X server is asked
  std::filesystem::path dataRoot_;
  MonitorSettings settings_;
  AcquisitionSettings acquisitionSettings_;
  WindowPlacement placement_{WindowRect{}, 0};
  std::vector<std::string> languageList_;
  QString aboutItemText_;
  platform::SharedGalMapping block_;
  std::unique_ptr<Clock> ownClock_;
  std::unique_ptr<SoundPlayer> player_;
  std::unique_ptr<ReceptionPort> ownPort_;
  // The station's parts: the engine, the recorder and its reports, the
  // reception, and the network parts that the settings turn on (off by
  // default in the monitor).
  std::unique_ptr<assembly::StationAssembly> assembly_;
  std::optional<TimerCycle> cycle_;
  // Controls of template 102 (children: owned by the window).
  IntensityIconView* icon_ = nullptr;
  std::array<QLineEdit*, 10> fields_{};
  FieldTexts fieldTexts_;  // what each field shows, as last written
  QPushButton* start_ = nullptr;
  QPushButton* stop_ = nullptr;
  QImage background_;
  bool backgroundFromFile_ = false;
  QColor backColor_;
  QColor textColor_;
  QSystemTrayIcon trayIcon_;
  std::unique_ptr<QMenu> trayMenu_;      // menu 154
  std::unique_ptr<QObject> keyFilter_;  // the window's keys, for every control
  int tickDepth_ = 0;     // ticks in progress (a box opened in a tick nests them)
  bool placing_ = false;  // our own geometry changes are not the user's
  bool tornDown_ = false;
  // From a flag change until the window is painted on the screen again.
  bool remapping_ = false;
  bool remapShown_ = false;  // shown again, not yet painted
  int remapGeneration_ = 0;  // the pending show after a flag change is still wanted
  // The settings file was refused at start (too large to be one): the run's
  // settings are not saved over it at the end.
  bool keepSettingsFile_ = false;
};

}  // namespace trv::monitor
