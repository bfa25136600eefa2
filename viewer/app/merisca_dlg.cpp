#include "viewer/app/merisca_dlg.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>

#include "viewer/app/viewer_profile.h"
#include "viewer/app/x11_window.h"

namespace trv::viewer {
namespace {

constexpr int kTickMilliseconds = 10;
const QColor kDialogBackground(40, 40, 40);

QString text(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace

CMeriscaDlg::CMeriscaDlg(ViewerEnvironment environment, platform::InstanceLock instanceLock)
    : environment_(std::move(environment)), instanceLock_(std::move(instanceLock)) {
  setWindowTitle(text(kAppTitle));
  setWindowIcon(QIcon(QString::fromLatin1(kBuiltInIcon)));
  // The face covers the whole client area: our own repaints never erase.
  setAttribute(Qt::WA_OpaquePaintEvent);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kDialogBackground);
  setPalette(pal);
  setFocusPolicy(Qt::StrongFocus);

  // The 10 ms timer; its first tick runs once the start-up has finished.
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(kTickMilliseconds);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });

  // Placement, frame and always-on-top from the profile, read once.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect work = screen ? screen->availableGeometry() : QRect();
  const ViewerSettings settings = loadViewerSettings(*openViewerProfile(), work.width(), work.height());
  shell_ = ShellState(settings);
  setMinimumSize(kMinClientSize.width, kMinClientSize.height);
  setMaximumSize(kMaxClientSize.width, kMaxClientSize.height);
  reapplyWindow();

  // The block (an empty mapping leaves both graphs idle), the sheet, the strips.
  mapping_ = platform::SharedGalMapping::open(environment_.blockName);
  sheet_ = loadBackgroundSheet(environment_.sheetFile);
  core_.emplace(settings.minRange != 0);
  core_->openBlock(mapping_.data());
  client_ = PixelBuffer(kClientWidth, kClientHeight, rgb(40, 40, 40));
  composeFace();
  timer_.start();
}

CMeriscaDlg::~CMeriscaDlg() { teardown(); }

void CMeriscaDlg::reapplyWindow() {
  const bool wasVisible = isVisible();
  placing_ = true;
  // Framed: title bar, system menu, minimise and close, no maximise. Qt
  // drops FramelessWindowHint when any title hint is present.
  Qt::WindowFlags flags = Qt::Window;
  flags |= shell_.frameHidden() ? Qt::WindowFlags(Qt::FramelessWindowHint)
                                : Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                      Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
  if (shell_.onTop()) flags |= Qt::WindowStaysOnTopHint;
  const Size client = shell_.clientSize();
  if (wasVisible && windowHandle()) {
    // A shown window changes in place: hiding it to change its flags
    // (setWindowFlags) makes some window managers lose it when it comes back
    // framed, or place it anew. The window manager keeps the outer top-left
    // corner when the frame comes or goes; the client keeps its size.
    if (flags != windowFlags()) {
      const bool aboveChanged = (flags ^ windowFlags()) & Qt::WindowStaysOnTopHint;
      const bool frameChanged = (flags ^ windowFlags()) & Qt::FramelessWindowHint;
      // The frame as it is now, to put it back as it was.
      if (frameChanged && shell_.frameHidden())
        lastFrame_ = x11FrameExtents(*this).value_or(windowHandle()->frameMargins());
      overrideWindowFlags(flags);
      windowHandle()->setFlags(flags);
      if (aboveChanged) x11SetKeepAbove(*this, shell_.onTop());
      // Window managers differ in where they leave the client when the frame
      // goes or comes (icewm keeps it in place, which moves the outer corner
      // by a frame's width). The outer top-left corner must stay: the client
      // goes to it, or inside the frame it gets back. Placed as the client,
      // since Qt's idea of the frame is the old one until the window manager
      // reports the new.
      if (frameChanged) {
        const QMargins frame = shell_.frameHidden() ? QMargins() : lastFrame_;
        windowHandle()->setPosition(shell_.normalRect().left + frame.left(), shell_.normalRect().top + frame.top());
      }
    }
    resize(client.width, client.height);
  } else {
    if (flags != windowFlags()) setWindowFlags(flags);
    resize(client.width, client.height);
    // A top-level's position is its outer top-left corner, frame included.
    move(shell_.normalRect().left, shell_.normalRect().top);
  }
  placing_ = false;
}

void CMeriscaDlg::trackPlacement() {
  if (placing_ || !isVisible() || windowState() != Qt::WindowNoState) return;
  QPoint outer = pos();
  if (const std::optional<QPoint> client = x11ClientOrigin(*this)) {
    // pos() can be a few pixels off under some window managers, and Qt
    // learns of a new frame late; saved, that would start every run a
    // little further away. The X server knows both.
    const QMargins frame = x11FrameExtents(*this).value_or(windowHandle()->frameMargins());
    outer = *client - QPoint(frame.left(), frame.top());
  }
  shell_.placed(Point{outer.x(), outer.y()}, Size{width(), height()});
}

void CMeriscaDlg::composeFace() {
  changes_.clear();
  // Moving pixels in the backing store is exact only when every face pixel
  // is a whole square of device pixels; a smoothly scaled face is painted.
  // When the backing store moves the graphs, the face need not move them
  // too: paintEvent has the composer bring an area up to date only when it
  // is asked for more than the new edges.
  const qreal ratio = devicePixelRatioF();
  const bool scrollable = ratio == std::floor(ratio);
  composer_.compose(*core_, sheet_, client_, changes_, scrollable);
  for (const FaceChange& change : changes_) {
    const QRect area(change.rect.left, change.rect.top, change.rect.width(), change.rect.height());
    if (change.leftShift > 0 && scrollable) {
      scroll(-change.leftShift, 0, area);
    } else {
      update(area);
    }
  }
}

void CMeriscaDlg::tick() {
  if (!core_) return;
  // Another program shrank the block under us: the graphs read a private
  // zero page since (see SharedGalMapping). Let go of it; the graphs stand
  // still, as when the block could not be opened.
  if (mapping_.lost()) {
    core_->closeBlock();
    mapping_.reset();
  }
  pending_.clear();
  core_->tick(pending_);
  if (!pending_.empty()) composeFace();  // nothing new: nothing to do
  // Dragging follows the cursor at the timer's pace, after the polls.
  if (drag_.active()) {
    const QPoint cursor = QCursor::pos();
    if (const std::optional<Rect> placement = drag_.follow(Point{cursor.x(), cursor.y()}))
      move(placement->left, placement->top);
  }
}

void CMeriscaDlg::runCommand(int command) {
  switch (command) {
    case kCmdToggleFrame:
      shell_.toggleFrame();
      reapplyWindow();
      break;
    case kCmdMove:
      if (QWindow* w = windowHandle()) w->startSystemMove();
      break;
    case kCmdExit:
      close();
      break;
    case kCmdMinRange:
      if (core_) {
        pending_.clear();
        core_->toggleMinRange(pending_);
        composeFace();
      }
      break;
    case kCmdOnTop:
      shell_.toggleOnTop();
      reapplyWindow();
      break;
    case kCmdAbout:
      showAbout();
      break;
    default:
      break;
  }
}

void CMeriscaDlg::paintEvent(QPaintEvent* event) {
  if (!core_) return;
  // The face is composed after every change (composeFace), its scrolled
  // graph areas possibly lagging until refresh: only the asked-for area is
  // drawn.
  const QImage face(reinterpret_cast<const uchar*>(client_.data()), client_.width(), client_.height(),
                    static_cast<qsizetype>(client_.width()) * 4, QImage::Format_RGB32);
  QPainter painter(this);
  const QRect area = event->rect();
  const qreal ratio = devicePixelRatioF();
  if (ratio == std::floor(ratio)) {
    // Whole multiples: every face pixel becomes the same square of device
    // pixels, so the dialog's colour is needed only beyond the face (a
    // client larger than it).
    for (const QRect& beyond : event->region().subtracted(QRect(0, 0, face.width(), face.height())))
      painter.fillRect(beyond, kDialogBackground);
    for (const QRect& part : event->region())
      composer_.refresh(*core_, client_, Rect{part.left(), part.top(), part.right() + 1, part.bottom() + 1});
    // Rectangle by rectangle of the asked-for region rather than its
    // bounding rectangle (after an item, that is the right edges of the
    // graphs, a few columns each), in slices of at most 64 rows: Qt hands a
    // copy of more rows (96 and up) to its thread pool and waits for it,
    // which costs more wake-ups than this window's few pixels are worth.
    constexpr int kSliceRows = 64;
    for (const QRect& part : event->region()) {
      for (int top = part.top(); top <= part.bottom(); top += kSliceRows) {
        const QRect slice(part.left(), top, part.width(), std::min(kSliceRows, part.bottom() + 1 - top));
        painter.drawImage(slice.topLeft(), face, slice);
      }
    }
  } else {
    // A smoothly scaled face may leave the device pixels at its edge
    // uncovered: the dialog's colour goes under all of the area. The face
    // is sampled as a whole, so all of it must be up to date (the screen
    // may have changed its scale since the last compose).
    painter.fillRect(area, kDialogBackground);
    composer_.refresh(*core_, client_, kClientRepaint);
    // 150 % and the like: repeating pixels would make some grid lines thicker
    // than others, so the face is scaled smoothly, as a whole (clipped to the
    // area) so that partial repaints meet without seams.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipRect(area);
    painter.drawImage(QRect(0, 0, face.width(), face.height()), face);
  }
}

void CMeriscaDlg::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_F2:
      runCommand(kCmdToggleFrame);
      break;
    case Qt::Key_Escape:
      // Escape turns into a cancel, which finds it pending and stays open.
      shell_.escapeKey();
      if (shell_.cancel()) close();
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      break;  // Enter does nothing
    default:
      QWidget::keyPressEvent(event);
      return;
  }
  event->accept();
}

void CMeriscaDlg::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.setTitle(QStringLiteral("設定"));
  for (const MenuItem& item : shell_.menu()) {
    if (item.command == kCmdSeparator) {
      menu.addSeparator();
      continue;
    }
    QAction* action = menu.addAction(text(item.text));
    action->setData(item.command);
    if (item.checked) {
      action->setCheckable(true);
      action->setChecked(true);
    }
  }
  if (QAction* chosen = menu.exec(event->globalPos())) runCommand(chosen->data().toInt());
}

void CMeriscaDlg::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    const QPoint cursor = QCursor::pos();
    trackPlacement();  // the drag starts from where the window really is
    drag_.press(shell_.normalRect(), Point{cursor.x(), cursor.y()});
  }
  QWidget::mousePressEvent(event);
}

void CMeriscaDlg::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) drag_.release();
  QWidget::mouseReleaseEvent(event);
}

void CMeriscaDlg::moveEvent(QMoveEvent* event) {
  trackPlacement();
  QWidget::moveEvent(event);
}

void CMeriscaDlg::resizeEvent(QResizeEvent* event) {
  trackPlacement();
  QWidget::resizeEvent(event);
}

void CMeriscaDlg::closeEvent(QCloseEvent* event) {
  if (!shell_.cancel()) {
    event->ignore();
    return;
  }
  teardown();
  event->accept();
}

void CMeriscaDlg::showAbout() {
  QMessageBox box(this);
  box.setWindowTitle(text(kAboutTitle));
  box.setIconPixmap(QPixmap(QString::fromLatin1(kBuiltInIcon)));
  box.setText(text(kAboutText) + u'\n' + text(kAboutSecondLine));
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
}

void CMeriscaDlg::teardown() {
  if (tornDown_) return;
  tornDown_ = true;
  // 1. Let go of the block.
  if (core_) core_->closeBlock();
  mapping_.reset();
  // 2. Release the strips.
  const bool minRange = core_ && core_->minRange();
  core_.reset();
  // 3. Save the settings (always the framed rectangle, where it really is).
  trackPlacement();
  saveViewerSettings(*openViewerProfile(), shell_.settingsToSave(minRange));
  // 4. Stop the timer.
  timer_.stop();
  // 5. Release the single-instance lock.
  instanceLock_.release();
}

}  // namespace trv::viewer
