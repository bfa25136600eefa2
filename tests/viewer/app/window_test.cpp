// The viewer window on Qt's offscreen platform, with a profile under a
// temporary XDG_CONFIG_HOME and the real shared memory.
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScreen>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/shared_gal_block.h"
#include "viewer/app/background_sheet.h"
#include "viewer/app/merisca_dlg.h"
#include "support/non_regular_files.h"
#include "viewer/app/viewer_profile.h"
#include "station_version.h"

namespace trv::viewer {
namespace {

namespace fs = std::filesystem;

fs::path g_tempDir;

void sendKey(QWidget& w, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(&w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(&w, &release);
}

void sendMouse(QWidget& w, QEvent::Type type) {
  const QPointF local(100, 100);
  QMouseEvent e(type, local, w.mapToGlobal(local), Qt::LeftButton,
                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&w, &e);
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto profile = openViewerProfile();
    profile->clear();
    profile->sync();
    env_.blockName = "/trv_viewer_test_" + std::to_string(::getpid());
    env_.sheetFile = QString::fromStdString((g_tempDir / "no_such_sheet.bmp").string());
  }
  void TearDown() override { ::shm_unlink(env_.blockName.c_str()); }

  static void showAndSettle(QWidget& w) {
    w.show();
    QApplication::processEvents();
  }
  static QRect outer(const QWidget& w) { return QRect(w.pos(), w.size()); }

  ViewerEnvironment env_;
};

TEST_F(WindowTest, FirstStartUsesTheDefaultsAndPaintsTheFace) {
  CMeriscaDlg dlg(env_);
  dlg.show();
  QApplication::processEvents();
  // Centred on the work area (its origin not added), client 406 x 259.
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(dlg.pos(), QPoint(work.width() / 2 - 211, work.height() / 2 - 149));
  EXPECT_EQ(dlg.size(), QSize(406, 259));
  EXPECT_TRUE(dlg.windowFlags() & Qt::WindowStaysOnTopHint) << "Ontop missing starts on top";
  EXPECT_FALSE(dlg.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Merisca"));
  EXPECT_EQ(dlg.timer().interval(), 10);
  EXPECT_EQ(dlg.timer().timerType(), Qt::PreciseTimer);
  EXPECT_TRUE(dlg.timer().isActive());
  EXPECT_EQ(dlg.minimumSize(), QSize(404, 124));
  EXPECT_EQ(dlg.maximumSize(), QSize(406, 260));

  const QImage shot = dlg.grab().toImage();
  struct Probe {
    int x, y;
    QRgb colour;
    const char* what;
  };
  const Probe probes[] = {
      {20, 15, qRgb(114, 0, 174), "class 7 band"},
      {12, 45, qRgb(230, 180, 6), "class 4 band"},
      {20, 95, qRgb(255, 255, 255), "class 0 band"},
      {5, 60, qRgb(127, 127, 127), "intensity panel frame"},
      {200, 52, qRgb(43, 43, 60), "empty intensity graph"},
      {200, 50, qRgb(73, 73, 73), "intensity grid line of class 3"},
      {200, 166, qRgb(49, 49, 49), "strip separator"},
      {33, 140, qRgb(255, 255, 255), "label axis line"},
  };
  for (const Probe& p : probes)
    EXPECT_EQ(shot.pixel(p.x, p.y) & 0xFFFFFF, p.colour & 0xFFFFFF) << p.what << " at " << p.x << ", " << p.y;
  dlg.close();
}

TEST_F(WindowTest, MenuCheckMarkFollowsOnTop) {
  CMeriscaDlg dlg(env_);
  dlg.show();
  for (bool expected : {false, true}) {
    dlg.runCommand(kCmdOnTop);
    EXPECT_EQ(dlg.shell().onTop(), expected);
    EXPECT_EQ(bool(dlg.windowFlags() & Qt::WindowStaysOnTopHint), expected);
    for (const MenuItem& item : dlg.menuModel())
      EXPECT_EQ(item.checked, expected && item.command == kCmdOnTop) << item.text;
  }
  // The other toggles never bring a check mark.
  dlg.runCommand(kCmdMinRange);
  dlg.runCommand(kCmdToggleFrame);
  for (const MenuItem& item : dlg.menuModel()) EXPECT_EQ(item.checked, item.command == kCmdOnTop) << item.text;
  dlg.close();
}

TEST_F(WindowTest, F2TwiceReturnsTheSameOuterRectangle) {
  CMeriscaDlg dlg(env_);
  dlg.show();
  QApplication::processEvents();
  const QRect before = outer(dlg);
  sendKey(dlg, Qt::Key_F2);
  QApplication::processEvents();
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_TRUE(dlg.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(dlg.pos(), before.topLeft()) << "the outer top-left corner stays";
  EXPECT_EQ(dlg.size(), before.size()) << "the client keeps its size";
  sendKey(dlg, Qt::Key_F2);
  QApplication::processEvents();
  EXPECT_FALSE(dlg.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(outer(dlg), before);
  dlg.close();
}

TEST_F(WindowTest, EscapeAndEnterNeverCloseButTheCloseBoxDoes) {
  CMeriscaDlg dlg(env_);
  dlg.show();
  sendKey(dlg, Qt::Key_Return);
  sendKey(dlg, Qt::Key_Enter);
  sendKey(dlg, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_FALSE(dlg.tornDown());
  EXPECT_TRUE(dlg.close()) << "the close box after Escape closes";
  EXPECT_TRUE(dlg.tornDown());
  EXPECT_FALSE(dlg.isVisible());
}

TEST_F(WindowTest, SettingsAreReadAtStartAndWrittenAtTeardown) {
  saveViewerSettings(*openViewerProfile(), ViewerSettings{Rect{40, 30, 462, 328}, 1, 1, 0});
  {
    CMeriscaDlg dlg(env_);
    showAndSettle(dlg);
    EXPECT_TRUE(dlg.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(dlg.pos(), QPoint(40, 30));
    EXPECT_EQ(dlg.size(), QSize(406, 259)) << "frameless: outer size less the frame";
    ASSERT_NE(dlg.core(), nullptr);
    EXPECT_EQ(dlg.core()->rangeIndex(), 1) << "MinRange 1 starts on the +-5 range";
    dlg.move(70, 80);
    QApplication::processEvents();
    dlg.runCommand(kCmdMinRange);
    EXPECT_TRUE(dlg.close());
  }
  auto profile = openViewerProfile();
  const ViewerSettings s = loadViewerSettings(*profile, 800, 600);
  EXPECT_EQ(s.windowRect, (Rect{70, 80, 492, 378})) << "the framed rectangle, moved";
  EXPECT_EQ(s.frameHidden, 1);
  EXPECT_EQ(s.minRange, 0);
  EXPECT_EQ(s.onTop, 0);
  // The file is where the other tools look for it.
  EXPECT_TRUE(fs::exists(g_tempDir / "Halvenor" / "Merisca.ini"));
}

// A FIFO, a folder or a link to a device in place of Merisca.ini: the
// profile reads as missing without waiting on it and is not written over.
TEST_F(WindowTest, AProfileThatIsNotARegularFileIsNeitherReadNorWritten) {
  using namespace std::chrono_literals;
  const fs::path file = g_tempDir / "Halvenor" / "Merisca.ini";
  for (const test::SpecialFile kind : test::kSpecialFiles) {
    const fs::file_type planted = test::plantSpecialFile(file, kind);
    if (planted == fs::file_type::none) continue;  // no device node without root
    const fs::file_type followed = fs::status(file).type();
    ViewerSettings loaded;
    EXPECT_TRUE(test::finishesWithin(5s, file, [&] {
      auto profile = openViewerProfile();
      loaded = loadViewerSettings(*profile, 800, 600);
      saveViewerSettings(*profile, ViewerSettings{Rect{1, 2, 423, 300}, 1, 1, 0});
    })) << describe(kind) << ": the start-up waited on it";
    EXPECT_EQ(loaded.windowRect, ViewerSettings::defaults(800, 600).windowRect) << describe(kind);
    EXPECT_EQ(fs::symlink_status(file).type(), planted) << describe(kind) << " was written over";
    EXPECT_EQ(fs::status(file).type(), followed) << describe(kind) << ": its target was written over";
    test::removeSpecialFile(file);
  }
}

TEST_F(WindowTest, DragMovesTheFramelessWindowByTheCursorOffsetAtEachTick) {
  saveViewerSettings(*openViewerProfile(), ViewerSettings{Rect{100, 100, 522, 398}, 0, 1, 1});
  CMeriscaDlg dlg(env_);
  showAndSettle(dlg);
  QCursor::setPos(300, 300);
  sendMouse(dlg, QEvent::MouseButtonPress);
  QCursor::setPos(330, 280);
  dlg.tick();
  EXPECT_EQ(dlg.pos(), QPoint(130, 80));
  sendMouse(dlg, QEvent::MouseButtonRelease);
  QCursor::setPos(400, 400);
  dlg.tick();
  EXPECT_EQ(dlg.pos(), QPoint(130, 80)) << "no drag after the release";
  dlg.close();
}

TEST_F(WindowTest, BlockIsOpenedWithItsStartBytesAndPolled) {
  CMeriscaDlg dlg(env_);
  ASSERT_TRUE(dlg.blockMapped());
  auto writer = platform::SharedGalMapping::open(env_.blockName);
  ASSERT_TRUE(writer.valid());
  std::byte* block = writer.data();
  EXPECT_EQ(gal::loadByte(block, 0), 1);
  EXPECT_EQ(gal::loadByte(block, 1), 0);
  EXPECT_EQ(gal::loadByte(block, 2), 30);

  const PixelBuffer before = dlg.core()->intensityStrip();
  block[gal::kIntensityValue] = std::byte{95};
  gal::storeFlagPair(block, gal::kIntensityBusy, gal::kPublishedFlags);
  dlg.tick();
  EXPECT_EQ(gal::loadByte(block, gal::kIntensityNew), 0xFE) << "the window's tick takes the item";
  const PixelBuffer& after = dlg.core()->intensityStrip();
  EXPECT_NE(std::memcmp(before.data(), after.data(), sizeof(std::uint32_t) * 1200 * 100), 0);
  dlg.close();
}

// Another program truncates the block under the window: the window keeps
// running with still graphs, lets go of the block and closes the orderly
// way, saving its settings.
TEST_F(WindowTest, ABlockShrunkUnderTheWindowStopsTheGraphsNotTheWindow) {
  {
    CMeriscaDlg dlg(env_);
    showAndSettle(dlg);
    ASSERT_TRUE(dlg.blockMapped());
    for (int i = 0; i < 5; ++i) dlg.tick();
    const int fd = ::shm_open(env_.blockName.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    ::close(fd);
    for (int i = 0; i < 50; ++i) dlg.tick();
    EXPECT_FALSE(dlg.blockMapped()) << "the lost block is let go";
    EXPECT_FALSE(dlg.grab().isNull());
    dlg.move(55, 66);
    QApplication::processEvents();
    EXPECT_TRUE(dlg.close());
  }
  EXPECT_EQ(loadViewerSettings(*openViewerProfile(), 800, 600).windowRect.left, 55) << "settings saved";
}

// The about box: its title, the version line and a second line that says
// what the program is.
TEST_F(WindowTest, AboutBoxShowsTheVersionAndWhatTheProgramIs) {
  CMeriscaDlg dlg(env_);
  showAndSettle(dlg);
  QString title, body;
  QTimer::singleShot(0, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      title = box->windowTitle();
      body = box->text();
      box->accept();
    }
  });
  dlg.runCommand(kCmdAbout);
  EXPECT_EQ(title, QStringLiteral("バージョン情報 Merisca"));
  const QStringList lines = body.split(u'\n');
  ASSERT_EQ(lines.size(), 2) << body.toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("Merisca, Version 1.11"));
  EXPECT_FALSE(lines[1].trimmed().isEmpty());
  dlg.close();
}

TEST_F(WindowTest, BlockThatCannotBeCreatedLeavesTheGraphsIdle) {
  env_.blockName = "/no/such/block";
  CMeriscaDlg dlg(env_);
  dlg.show();
  EXPECT_FALSE(dlg.blockMapped());
  ASSERT_NE(dlg.core(), nullptr);
  const PixelBuffer before = dlg.core()->intensityStrip();
  for (int i = 0; i < 50; ++i) dlg.tick();
  EXPECT_EQ(std::memcmp(before.data(), dlg.core()->intensityStrip().data(), sizeof(std::uint32_t) * 1200 * 100),
            0);
  EXPECT_TRUE(dlg.close());
}

TEST_F(WindowTest, SheetFileReplacesTheBuiltInOneAndIsPaddedToItsSize) {
  const PixelBuffer builtIn = loadBackgroundSheet(QString());
  ASSERT_EQ(builtIn.width(), 406);
  ASSERT_EQ(builtIn.height(), 534);
  EXPECT_EQ(builtIn.pixel(20, 15), rgb(114, 0, 174)) << "the built-in sheet is the drawn artwork";

  // Missing, and present but not a picture: the built-in one, silently.
  const fs::path garbage = g_tempDir / "garbage.bmp";
  { std::FILE* f = std::fopen(garbage.c_str(), "w"); std::fputs("BMnot really", f); std::fclose(f); }
  for (const fs::path& p : {g_tempDir / "missing.bmp", garbage}) {
    const PixelBuffer s = loadBackgroundSheet(QString::fromStdString(p.string()));
    EXPECT_EQ(std::memcmp(s.data(), builtIn.data(), 406 * 534 * 4), 0) << p;
  }

  // Smaller and larger pictures: used as they are, never read outside.
  struct Case {
    int w, h;
  };
  for (const Case c : {Case{100, 50}, Case{500, 600}}) {
    QImage picture(c.w, c.h, QImage::Format_RGB32);
    picture.fill(QColor(10, 200, 30));
    const fs::path file = g_tempDir / ("sheet_" + std::to_string(c.w) + ".bmp");
    ASSERT_TRUE(picture.save(QString::fromStdString(file.string()), "BMP"));
    const PixelBuffer s = loadBackgroundSheet(QString::fromStdString(file.string()));
    ASSERT_EQ(s.width(), 406) << c.w;
    ASSERT_EQ(s.height(), 534) << c.w;
    EXPECT_EQ(s.pixel(0, 0), rgb(10, 200, 30)) << c.w;
    EXPECT_EQ(s.pixel(std::min(c.w, 406) - 1, std::min(c.h, 534) - 1), rgb(10, 200, 30)) << c.w;
    if (c.w < 406) {
      EXPECT_EQ(s.pixel(c.w, 0), rgb(0, 0, 0)) << "padding right of a small picture";
    }
    if (c.h < 534) {
      EXPECT_EQ(s.pixel(0, c.h), rgb(0, 0, 0)) << "padding below a small picture";
    }
  }

  // Through the window: the file under the given path wins.
  env_.sheetFile = QString::fromStdString((g_tempDir / "sheet_100.bmp").string());
  CMeriscaDlg dlg(env_);
  dlg.show();
  EXPECT_EQ(dlg.sheet().pixel(5, 5), rgb(10, 200, 30));
  const QImage shot = dlg.grab().toImage();
  EXPECT_EQ(shot.pixel(20, 40) & 0xFFFFFF, 0x0AC81Eu) << "the face comes from the file";
  dlg.close();
}

}  // namespace
}  // namespace trv::viewer

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  char dir[] = "/tmp/merisca_window_test_XXXXXX";
  if (::mkdtemp(dir) == nullptr) return 1;
  trv::viewer::g_tempDir = dir;
  ::setenv("XDG_CONFIG_HOME", dir, 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::filesystem::remove_all(trv::viewer::g_tempDir);
  return result;
}
