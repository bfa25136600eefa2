// CMeriscaDlg: the viewer's only window. Its client area is painted from
// pixel buffers that ViewerCore composes; the window itself draws nothing.
// It holds the shared block, the core, the sheet and the 10 ms timer for its
// whole life, and tears them down in a fixed order when it closes.
#pragma once

#include <QImage>
#include <QMargins>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/shared_gal_block.h"
#include "platform/instance_lock.h"
#include "platform/shared_memory.h"
#include "viewer/app/background_sheet.h"
#include "viewer/app/shell_logic.h"
#include "viewer/core/face_composer.h"
#include "viewer/core/viewer_core.h"

namespace trv::viewer {

// Where the window finds its outside parts; the tests point them elsewhere.
struct ViewerEnvironment {
  std::string blockName = gal::kShmName;
  QString sheetFile = QString::fromLatin1(kSheetFile);
};

class CMeriscaDlg : public QWidget {
 public:
  // Runs the start-up sequence: timer, placement and frame from the profile,
  // always-on-top, the shared block, the sheet, the core. `instanceLock` is
  // released last in the teardown.
  explicit CMeriscaDlg(ViewerEnvironment environment = {},
                       platform::InstanceLock instanceLock = platform::InstanceLock{});
  ~CMeriscaDlg() override;

  // Menu commands and the F2 key, as the popup menu runs them.
  void runCommand(int command);
  std::vector<MenuItem> menuModel() const { return shell_.menu(); }

  // Read access for tests and diagnostics.
  const ShellState& shell() const { return shell_; }
  const ViewerCore* core() const { return core_ ? &*core_ : nullptr; }
  const PixelBuffer& sheet() const { return sheet_; }
  bool blockMapped() const { return mapping_.valid(); }
  bool tornDown() const { return tornDown_; }
  const QTimer& timer() const { return timer_; }
  // One timer tick (the timer calls it every 10 ms).
  void tick();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Window flags (frame, on top), client size and outer top-left from shell_.
  void reapplyWindow();
  void trackPlacement();
  // Brings the face up to date and shows what changed: scrolled graph areas
  // move in the backing store, only new columns and texts are painted.
  void composeFace();
  void showAbout();
  void teardown();

  ViewerEnvironment environment_;
  platform::InstanceLock instanceLock_;
  QTimer timer_;
  ShellState shell_{ViewerSettings{}};
  platform::SharedGalMapping mapping_;
  PixelBuffer sheet_;
  std::optional<ViewerCore> core_;
  PixelBuffer client_;  // the face, kept up to date by composer_
  FaceComposer composer_;
  std::vector<FaceChange> changes_;
  WindowDrag drag_;
  std::vector<Rect> pending_;
  bool placing_ = false;  // our own geometry changes are not the user's moves
  QMargins lastFrame_;    // the window manager's frame before it was hidden (F2)
  bool tornDown_ = false;
};

}  // namespace trv::viewer
