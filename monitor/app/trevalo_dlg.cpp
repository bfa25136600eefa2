#include "monitor/app/trevalo_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDir>
#include <QFont>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPaintEvent>
#include <QScreen>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "common/settings_file.h"
#include "monitor/app/about_dlg.h"
#include "monitor/app/intensity_icon_view.h"
#include "monitor/app/message_box.h"
#include "monitor/app/qt_text.h"
#include "monitor/app/x11_placement.h"
#include "monitor/core/colors.h"
#include "monitor/core/commands.h"
#include "monitor/core/intensity_icon.h"
#include "monitor/core/language.h"
#include "monitor/core/string_table.h"
#include "platform/alsa_sound_player.h"
#include "platform/serial_port.h"
#include "platform/system_clock.h"
#include "settings/settings_store.h"
#include "settings/station_settings_store.h"

namespace trv::monitor {
namespace {

namespace fs = std::filesystem;

constexpr int kTickMs = 10;
// After a flag change the window manager's withdraw of the window is
// checked for every 20 ms, at most 100 times (2 s).
constexpr int kWithdrawCheckMs = 20;
constexpr int kWithdrawWaitChecks = 100;
// How long the window must stand still before its place is read back from
// the X server: a flag change re-frames it over about 100 to 200 ms.
constexpr int kPlacementSettleMs = 400;
// How long a close waits for the event reports still being made (one takes
// about 0.1 s); what is left then is said on standard error as not made.
constexpr std::chrono::milliseconds kReportDrainLimit{2000};
constexpr char kTrayTip[] = "Trevalo\nダブルクリックでメインウインドウを表示します";

QRect toQRect(const PixelRect& r) { return {r.x, r.y, r.width, r.height}; }

QColor qColorFromColorref(std::uint32_t c) {
  const Rgb rgb = RgbFromColorref(c);
  return {rgb.red, rgb.green, rgb.blue};
}

// The desktop's work area in logical pixels; the "WinPos" defaults centre the
// window in a rectangle of its size at the origin.
QSize workAreaSize() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry().size() : QSize(1024, 768);
}

// The station's lines: one each on standard error (any thread).
void sayOnStandardError(const std::string& line) { std::fprintf(stderr, "trevalo: %s\n", line.c_str()); }

}  // namespace

CTrevaloDlg::CTrevaloDlg(MonitorEnvironment environment, platform::InstanceLock instanceLock)
    : environment_(std::move(environment)), instanceLock_(std::move(instanceLock)), trayIcon_(this) {
  setWindowTitle(QStringLiteral("Trevalo"));
  setAttribute(Qt::WA_DeleteOnClose, false);
  // The about item carries string 101 of the language in force now.
  aboutItemText_ = qtText(LoadResourceString(kIdsAboutItem));
  setWindowIcon(QIcon(QString::fromLatin1(kProgramIconPath)));
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(kTickMs);
  connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
  placementSettle_.setSingleShot(true);
  placementSettle_.setInterval(kPlacementSettleMs);
  connect(&placementSettle_, &QTimer::timeout, this, [this] { readPlacementFromServer(); });

  // Data folders under the working directory; failures surface later as
  // files that cannot be opened.
  std::error_code ec;
  dataRoot_ = environment_.dataRoot.empty() ? fs::current_path(ec) : environment_.dataRoot;
  for (const char* sub : {"Observation", "Accelerogram"}) fs::create_directory(dataRoot_ / sub, ec);

  // Settings, placement and frame. The network parts are off unless the
  // file turns them on.
  const QSize work = workAreaSize();
  StationSettings stationSettings = LoadStationSettings(
      SettingsDefaults{.networkPartsOn = false, .workWidth = work.width(), .workHeight = work.height(), .dataDir = dataRoot_});
  if (!stationSettings.networkNote.empty()) std::fprintf(stderr, "trevalo: %s\n", stationSettings.networkNote.c_str());
  // A settings file too large to be one was not read; it is not written
  // over at the end either (the user's file, whatever it holds, stays).
  keepSettingsFile_ = isOversizedSettingsFile(MonitorSettingsFile());
  if (keepSettingsFile_) {
    std::fprintf(stderr, "trevalo: settings: %s %s; using the defaults\n", MonitorSettingsFile().c_str(),
                 stationSettings.problem.c_str());
  }
  settings_ = stationSettings.monitor;
  settings_.langNo = ClampStoredLanguage(settings_.langNo);
  stationSettings.monitor.langNo = settings_.langNo;
  acquisitionSettings_.assign(settings_);
  placement_ = WindowPlacement(settings_.winPos, settings_.titleView);

  for (const LanguageRow& row : kLanguageTable) languageList_.emplace_back(row.listName);

  // The engine: shared block (cleared), clock, sounds, station, reception.
  std::string blockProblem;
  block_ = platform::SharedGalMapping::open(environment_.blockName, &blockProblem);
  if (!block_) {
    std::fprintf(stderr, "trevalo: cannot open the shared block %s: %s; the viewer (merisca) stays empty\n",
                 environment_.blockName.c_str(), blockProblem.c_str());
  } else {
    // Another program may shrink the block; as its publisher the monitor
    // makes it whole again within a second.
    auto* blockWatch = new QTimer(this);
    connect(blockWatch, &QTimer::timeout, this, [this] {
      if (block_.repair() == platform::SharedGalMapping::Repair::Restored) {
        std::fprintf(stderr, "trevalo: the shared block %s was shrunk by another program; made whole again\n",
                     environment_.blockName.c_str());
      }
    });
    blockWatch->start(1000);
  }
  Clock* clock = environment_.clock;
  if (clock == nullptr) {
    ownClock_ = std::make_unique<SystemClock>();
    clock = ownClock_.get();
  }
  if (environment_.sound)
    player_ = std::make_unique<platform::AlsaSoundPlayer>();
  else
    player_ = std::make_unique<SilentSoundPlayer>();
  // The station's parts. Event reports of closed recordings go to a worker
  // thread; a full queue drops a report rather than ever holding up
  // reception. Plots in the window's language; the shown intensity's scale
  // named. Each line is one line on standard error.
  assembly::RunOptions run;
  run.reports = assembly::reportOptionsOf(settings_, /*plotLanguage=*/true);
  assembly_ = std::make_unique<assembly::StationAssembly>(stationSettings,
                                                          assembly::FrontEnd{
                                                              .engineSettings = &acquisitionSettings_,
                                                              .dataDir = dataRoot_,
                                                              .soundsBase = dataRoot_,
                                                              .block = block_.data(),
                                                              .player = player_.get(),
                                                              .clock = clock,
                                                              .say = sayOnStandardError,
                                                          },
                                                          std::move(run));
  std::string feedError;
  if (!assembly_->start(feedError)) sayOnStandardError("no archive and no SeedLink feed: " + feedError);
  ReceptionPort* port = environment_.port;
  if (port == nullptr) {
    ownPort_ = std::make_unique<platform::SerialPort>();
    port = ownPort_.get();
  }
  assembly_->receiveOn(*port, static_cast<ReceptionUi&>(*this), assembly::receiveThreadHooks());
  cycle_.emplace(static_cast<TimerCycleHost&>(*this), *clock, station().live(), dataRoot_);

  // Colours, read here only: a change takes effect at the next start.
  backColor_ = qColorFromColorref(settings_.backGround);
  textColor_ = qColorFromColorref(settings_.staticText);

  buildControls();
  SetReceiveButtonCaptions();
  LoadBackgroundImage();
  ShowCurrentIntensity();

  applyFrameFlags();
  const PixelSize client = placement_.clientSize();
  resize(client.width, client.height);
  move(placement_.topLeft().x, placement_.topLeft().y);

  trayIcon_.setIcon(windowIcon());
  trayIcon_.setToolTip(QString::fromUtf8(kTrayTip));
  trayIcon_.show();
  setupTrayAndKeys();

  start_->setFocus();
  timer_.start();
}

CTrevaloDlg::~CTrevaloDlg() { teardown(); }

void CTrevaloDlg::buildControls() {
  // The client size limits are those of the framed window in both modes.
  setMinimumSize(kMinClientSize.width, kMinClientSize.height);
  setMaximumSize(kMaxClientSize.width, kMaxClientSize.height);

  icon_ = new IntensityIconView(this);
  icon_->setGeometry(toQRect(ControlRect(kIdcIcon)));
  icon_->loadBitmaps();

  QPalette fieldPalette = palette();
  fieldPalette.setColor(QPalette::Base, backColor_);
  fieldPalette.setColor(QPalette::Window, backColor_);
  fieldPalette.setColor(QPalette::Text, textColor_);
  for (std::size_t i = 0; i < kFieldIds.size(); ++i) {
    auto* field = new QLineEdit(QString::fromLatin1(kInitialFieldTexts[i]), this);
    fieldTexts_[i] = kInitialFieldTexts[i];
    field->setReadOnly(true);
    field->setFrame(false);
    field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    field->setPalette(fieldPalette);
    field->setFocusPolicy(Qt::ClickFocus);
    field->setContextMenuPolicy(Qt::NoContextMenu);
    field->setTextMargins(0, 0, 0, 0);
    field->setGeometry(toQRect(ControlRect(kFieldIds[i])));
    fields_[i] = field;
  }
  // Fields 1001..1009: the Z axis, PGA and PGV fields are 12 pixels tall,
  // less than a line of the CJK face (17 pixels at 9 points), which cut the
  // descender of "gal". DejaVu Sans with an em of 10 pixels has a line of 11
  // and keeps every glyph whole; the taller fields use it too, so that the
  // values look alike.
  QFont valueFont(QStringLiteral("DejaVu Sans"));
  valueFont.setPixelSize(10);
  for (std::size_t i = 0; i < 9; ++i) fields_[i]->setFont(valueFont);
  // Field 1010: a sans-serif of 16.5 points.
  QFont intensityFont(QStringLiteral("Sans Serif"));
  intensityFont.setPointSizeF(16.5);
  fields_[9]->setFont(intensityFont);

  start_ = new QPushButton(this);
  start_->setGeometry(toQRect(ControlRect(kIdcStart)));
  stop_ = new QPushButton(this);
  stop_->setGeometry(toQRect(ControlRect(kIdcStop)));
  stop_->setEnabled(false);
  connect(start_, &QPushButton::clicked, this, [this] { runCommand(kCmdStart); });
  connect(stop_, &QPushButton::clicked, this, [this] { runCommand(kCmdStop); });
}

QString CTrevaloDlg::fieldText(int controlId) const {
  for (std::size_t i = 0; i < kFieldIds.size(); ++i)
    if (kFieldIds[i] == controlId) return fields_[i]->text();
  return {};
}

void CTrevaloDlg::SetReceiveButtonCaptions() {
  start_->setText(qtText(LoadResourceString(kIdsStartCaption)));
  stop_->setText(qtText(LoadResourceString(kIdsStopCaption)));
}

void CTrevaloDlg::LoadBackgroundImage() {
  // The file of the current UI language, else the built-in bitmap 129 of the
  // same language. The window keeps only the current one.
  const fs::path file = dataRoot_ / fs::u8path(LoadResourceString(kIdsBackgroundFile));
  QImage image(QString::fromStdString(file.lexically_normal().string()));
  backgroundFromFile_ = !image.isNull();
  if (image.isNull()) image = QImage(QString::fromStdString(BuiltInBackgroundPath(CurrentLanguageRow())));
  background_ = std::move(image);
}

void CTrevaloDlg::reloadLanguage() {
  LoadBackgroundImage();
  update();
  SetReceiveButtonCaptions();
}

void CTrevaloDlg::ShowCurrentIntensity() {
  // The refresh peak of the scale shown, "%4.1f" cut after four characters.
  // Any scale setting but 0 is Mercalli, as for the receive loop and the
  // icon, so that the field never shows one scale and the icon another.
  // While a reception runs the receive thread owns the peaks: its last
  // refresh's text is the same number, handed over whole.
  std::string text;
  if (receptionRunning()) {
    text = station().live().snapshot().intensityText;
  } else {
    const Peaks& peaks = station().peaks();
    char buffer[12];
    std::snprintf(buffer, sizeof buffer, "%4.1f", settings_.siSel != 0 ? peaks.peakMmi : peaks.peakJma);
    text = buffer;
  }
  if (text.size() > 4) text.resize(4);
  setFieldText(9, text);
}

void CTrevaloDlg::RedrawIntensityIcon() {
  icon_->showBitmap(IconResourceFor(station().live().intensityClass(), settings_.siSel));
}

void CTrevaloDlg::applyFrameFlags() {
  setWindowFlag(Qt::FramelessWindowHint, placement_.frameless());
  setWindowFlag(Qt::WindowMaximizeButtonHint, false);
}

void CTrevaloDlg::ToggleWindowFrame() {
  placement_.toggleFrame();
  // A window hidden into the tray comes back too: a key reaches it only as
  // a sent event, and the user then wants to see it.
  const bool showAfter = isVisible() || tray().value() == 1;
  placing_ = true;
  applyFrameFlags();  // re-creates the native window: hidden until shown again
  const PixelSize client = placement_.clientSize();
  resize(client.width, client.height);
  move(placement_.topLeft().x, placement_.topLeft().y);
  if (showAfter) showAgainAfterFlags();
  placing_ = false;
}

void CTrevaloDlg::showAgainAfterFlags() {
  // Changing the flags withdraws the window, which the window manager may
  // report as iconified: it is shown again in the normal state, and until
  // it is on the screen again no minimised state is the user's (or the
  // timer cycle would hide it into the tray).
  setWindowState(windowState() & ~Qt::WindowMinimized);
  remapping_ = true;
  const int generation = ++remapGeneration_;
  QTimer::singleShot(0, this, [this, generation] { showOnceWithdrawn(generation, 0); });
}

void CTrevaloDlg::showOnceWithdrawn(int generation, int checks) {
  if (tornDown_ || generation != remapGeneration_) return;
  // The window is mapped again only once the window manager has handled the
  // withdraw (WM_STATE gone or Withdrawn). A map request sent before it
  // reaches a window manager that still frames the window as it was; when it
  // then handles the withdraw, the window stays unmapped for good while Qt
  // takes it for shown. A slow or busy window manager takes as long as it
  // takes; one that never clears WM_STATE gets the map after
  // kWithdrawWaitChecks checks.
  const std::optional<bool> held = windowHandle() ? x11HeldByWindowManager(*windowHandle()) : std::nullopt;
  if (held.value_or(false) && checks < kWithdrawWaitChecks) {
    QTimer::singleShot(kWithdrawCheckMs, this, [this, generation, checks] { showOnceWithdrawn(generation, checks + 1); });
    return;
  }
  show();
  remapShown_ = true;
}

bool CTrevaloDlg::event(QEvent* event) {
  // The first paint after the window came back: it is on the screen again,
  // and from now on a minimise is the user's.
  if (event->type() == QEvent::Paint && remapShown_ && windowHandle() && windowHandle()->isExposed()) {
    remapping_ = false;
    remapShown_ = false;
  }
  return QWidget::event(event);
}

void CTrevaloDlg::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The withdrawn window's iconic state can arrive while the monitor maps it
  // again after a flag change; the user did not minimise it.
  if (event->type() == QEvent::WindowStateChange && isMinimized() && remapping_)
    setWindowState(windowState() & ~Qt::WindowMinimized);
}

void CTrevaloDlg::runCommand(int command) {
  switch (command) {
    case kCmdStart:
      reception().StartReception(settings_.portNumber);
      break;
    case kCmdStop:
      reception().RequestStop();
      break;
    case kCmdToggleFrame:
      ToggleWindowFrame();
      break;
    case kCmdMove:
      if (QWindow* w = windowHandle()) w->startSystemMove();
      break;
    case kCmdClose:
    case kCmdTrayExit:
      close();
      break;
    case kCmdAbout:
      showAbout();
      break;
    case kCmdHelp:
      OpenUserManual(dataRoot_, environment_.openUrl, this);
      break;
    case kCmdLanguage:
      openLanguageDialog();
      break;
    case kCmdSettings:
      openSettingsDialog();
      break;
    case kCmdTrayShow:
      showFromTray();
      break;
    default:
      break;
  }
}

void CTrevaloDlg::showAbout() {
  CAboutDlg about(this);
  about.exec();
}

void CTrevaloDlg::tick() {
  if (tornDown_) return;
  ++tickDepth_;
  cycle_->tick(cycleSettings());
  --tickDepth_;
}

void CTrevaloDlg::runModalKeepingTicks(const std::function<void()>& modal) {
  // A QTimer does not fire again while its own slot runs, so a box opened
  // from inside a tick would stop the cycle; a relay timer ticks for it
  // until the box is closed. Outside a tick the window's timer goes on by
  // itself.
  if (tickDepth_ == 0) {
    modal();
    return;
  }
  QTimer relay;
  relay.setTimerType(Qt::PreciseTimer);
  relay.setInterval(kTickMs);
  connect(&relay, &QTimer::timeout, this, [this] { tick(); });
  relay.start();
  modal();
}

CycleSettings CTrevaloDlg::cycleSettings() const {
  return {settings_.onTop, settings_.autoStart, settings_.minStart, settings_.obsWrite};
}

// ---- TimerCycleHost

bool CTrevaloDlg::receptionRunning() const { return reception().state.load() == kRunning; }

void CTrevaloDlg::showFields(const FieldTexts& texts) {
  for (std::size_t i = 0; i < texts.size(); ++i) setFieldText(i, texts[i]);
}

// Every text of the ten fields goes through here. An unchanged text is not
// rewritten, and is found so by comparing the bytes kept from the last write:
// a tick would otherwise convert and compare ten QStrings 100 times a second
// (a tenth of the window's time while nothing changes).
void CTrevaloDlg::setFieldText(std::size_t index, const std::string& text) {
  if (fieldTexts_[index] == text) return;
  fieldTexts_[index] = text;
  fields_[index]->setText(QString::fromStdString(text));
}

void CTrevaloDlg::makeTopmost() { applyTopmost(true); }

void CTrevaloDlg::applyTopmost(bool onTop) {
  if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop) return;
  const bool wasVisible = isVisible();
  placing_ = true;
  setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
  move(placement_.topLeft().x, placement_.topLeft().y);
  if (wasVisible) showAgainAfterFlags();
  placing_ = false;
}

void CTrevaloDlg::startReceiveRateCounter() {
  assembly_->rateCounter().ChooseTimerPeriod();
  assembly_->rateCounter().StartCounter();
}

void CTrevaloDlg::startReception() { runCommand(kCmdStart); }

void CTrevaloDlg::completeStop() { reception().CompleteStop(); }

PixelPoint CTrevaloDlg::cursorPos() const {
  const QPoint p = QCursor::pos();
  return {p.x(), p.y()};
}

void CTrevaloDlg::applyPlacement(const WindowPlacement& placement) {
  placement_ = placement;
  placing_ = true;
  move(placement_.topLeft().x, placement_.topLeft().y);
  placing_ = false;
}

// ---- ReceptionUi

void CTrevaloDlg::setRunningLook() {
  start_->setEnabled(false);
  stop_->setEnabled(true);
  stop_->setFocus();
}

void CTrevaloDlg::setIdleLook() {
  start_->setEnabled(true);
  stop_->setEnabled(false);
  start_->setFocus();
}

void CTrevaloDlg::showMessage(std::string_view utf8) {
  runModalKeepingTicks([&] { ShowMessageBox(this, utf8); });
}

// ---- events

void CTrevaloDlg::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  // The background colour where no piece of the image lies, then the pieces
  // that the paint needs; the controls paint themselves.
  QRegion pieces;
  for (const PixelRect& r : kBackgroundPieces) pieces += toQRect(r);
  painter.fillRect(event->rect(), backColor_);
  const QRegion todo = event->region().intersected(pieces);
  for (const QRect& r : todo) painter.drawImage(r, background_, r);
  // A paint over the icon's place: the next tick draws the icon again.
  if (event->region().intersects(icon_->geometry())) cycle_->requestIconRedraw();
}

void CTrevaloDlg::contextMenuEvent(QContextMenuEvent* event) {
  // Menu 150's items come first; the about item is always last, after a
  // separator.
  QMenu menu(this);
  addContextMenuItems(menu);
  menu.addSeparator();
  QAction* about = menu.addAction(aboutItemText_);
  connect(about, &QAction::triggered, this, [this] { runCommand(kCmdAbout); });
  menu.exec(event->globalPos());
}

void CTrevaloDlg::keyPressEvent(QKeyEvent* event) {
  // The window's keys (F2, F3, F4, F8, F9, Ctrl+Alt+V/S) plug in here.
  QWidget::keyPressEvent(event);
}

void CTrevaloDlg::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) cycle_->drag().begin(placement_, cursorPos());
  QWidget::mousePressEvent(event);
}

void CTrevaloDlg::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) cycle_->drag().end();
  QWidget::mouseReleaseEvent(event);
}

void CTrevaloDlg::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  trackPlacement();
}

void CTrevaloDlg::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  trackPlacement();
}

void CTrevaloDlg::trackPlacement() {
  if (placing_ || !isVisible() || isMinimized()) return;
  if (QGuiApplication::platformName() != QLatin1String("xcb")) {
    placement_.placed({pos().x(), pos().y()}, {width(), height()});
    return;
  }
  // On X11 the position Qt reports right after a flag change (the frame,
  // "Ontop") is a passing one: the window manager is still re-framing the
  // window, and Qt keeps what it saw then (5 pixels up and left under
  // icewm). Stored, every start would begin a little further away. The
  // place is read from the X server once the moves have settled.
  placementSettle_.start();
}

void CTrevaloDlg::readPlacementFromServer() {
  if (placing_ || !isVisible() || isMinimized() || !windowHandle()) return;
  if (const std::optional<QPoint> outer = x11OuterTopLeft(*windowHandle(), !placement_.frameless()))
    placement_.placed({outer->x(), outer->y()}, {width(), height()});
}

void CTrevaloDlg::closeEvent(QCloseEvent* event) {
  teardown();
  event->accept();
  QWidget::closeEvent(event);
  if (environment_.closed) environment_.closed();
}

void CTrevaloDlg::teardown() {
  if (tornDown_) return;
  tornDown_ = true;
  // The receive loop ends and is joined before the port, the recording and
  // the block go; then the station's parts (in the assembly's order), the
  // counter, the timer, the settings.
  reception().CloseAtExit();
  // What the line cost over the whole run: frame periods with no good frame,
  // and the failed 42-byte attempts behind them.
  const std::uint64_t framesLost = station().frameLoss().framesLost();
  const std::uint64_t checksumFailures = station().assembler().badChecksums();
  if (framesLost != 0 || checksumFailures != 0) {
    std::fprintf(stderr, "trevalo: reception: %llu frames lost, %llu checksum failures\n",
                 static_cast<unsigned long long>(framesLost), static_cast<unsigned long long>(checksumFailures));
  }
  // The report of the recording just closed gets a bounded time; the alerts
  // still playing stop with the window.
  assembly_->stop(assembly::StopPlan{.reportDrainLimit = kReportDrainLimit, .waitForAlerts = false});
  assembly_->rateCounter().StopCounter();
  timer_.stop();
  placementSettle_.stop();
  readPlacementFromServer();
  if (!keepSettingsFile_) {
    settings_.winPos = placement_.rectToSave();
    settings_.titleView = placement_.titleView();
    const auto store = OpenMonitorSettingsStore();
    SaveMonitorSettings(*store, settings_, FrameExtra{0, 0});
  }
  // The station and the reception stay until the destructor (handlers that
  // still run read them); the receive loop has ended, so nothing writes into
  // the block any more.
  block_.reset();
  trayIcon_.hide();
  instanceLock_.release();
}

}  // namespace trv::monitor
