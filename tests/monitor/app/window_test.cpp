// CTrevaloDlg on Qt's offscreen platform: a private settings folder, lock
// folder and shared block, a fake port that plays a stream of frames through
// the real receive loop and station, real message boxes closed by the test.
#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/clock.h"
#include "monitor/app/intensity_icon_view.h"
#include "monitor/app/trevalo_dlg.h"
#include "monitor/app/user_manual.h"
#include "monitor/core/language.h"
#include "monitor/core/string_table.h"
#include "settings/settings_store.h"
#include "support/frame_stream.h"

namespace trv::monitor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path g_tempDir;

// A serial port that opens or not, then serves a fixed byte stream and, at
// its end, the time-outs of a quiet line.
class FakePort final : public ReceptionPort {
 public:
  bool opens = true;
  std::vector<std::uint8_t> stream;
  // Bytes of the stream the line has delivered so far, and how many it may
  // deliver (the rest waits, as on a quiet line).
  std::atomic<std::size_t> served{0};
  std::atomic<std::size_t> available{SIZE_MAX};

  bool open(int) override { return open_ = opens; }
  bool setQueues() override { return true; }
  bool purge() override { return true; }
  bool configureLine() override { return true; }
  bool setTimeouts() override { return true; }
  bool isOpen() const override { return open_; }
  void close() override { open_ = false; }
  std::size_t read(std::span<std::uint8_t> buf) override {
    const std::size_t end = std::min(stream.size(), available.load());
    if (at_ >= end) {
      std::this_thread::sleep_for(2ms);
      return 0;
    }
    const std::size_t n = std::min(buf.size(), end - at_);
    std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at_), n, buf.begin());
    at_ += n;
    served.store(at_);
    return n;
  }

 private:
  std::atomic<bool> open_{false};
  std::size_t at_ = 0;
};

// Closes the next modal box that appears, keeping its text.
class BoxCloser {
 public:
  explicit BoxCloser(std::function<void()> whileOpen = {}) : whileOpen_(std::move(whileOpen)) { arm(); }
  std::vector<QString> texts;

 private:
  void arm() {
    QTimer::singleShot(50, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        if (whileOpen_) whileOpen_();
        texts.push_back(box->text());
        box->done(QMessageBox::Ok);
        return;
      }
      arm();
    });
  }
  std::function<void()> whileOpen_;
};

void runEventsFor(std::chrono::milliseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(1ms);
  }
}

template <class Pred>
bool runEventsUntil(Pred pred, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class MonitorWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dataRoot_ = g_tempDir / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dataRoot_);
    auto store = OpenMonitorSettingsStore();
    store->clear();
    store->sync();
    env_.blockName = "/trv_monitor_test_" + std::to_string(::getpid());
    env_.dataRoot = dataRoot_;
    env_.clock = &clock_;
    env_.port = &port_;
    env_.sound = false;
    ApplyLanguage(0);
  }
  void TearDown() override { ::shm_unlink(env_.blockName.c_str()); }

  static void store(const char* section, const char* name, int value) {
    auto s = OpenMonitorSettingsStore();
    WriteProfileInt(*s, QString::fromLatin1(section), QString::fromLatin1(name), value);
    s->sync();
  }
  static int stored(const char* section, const char* name) {
    auto s = OpenMonitorSettingsStore();
    return ReadProfileInt(*s, QString::fromLatin1(section), QString::fromLatin1(name), -12345);
  }

  // A strong shake on all three axes: a few seconds of 3 Hz at 300 gal.
  static std::vector<std::uint8_t> shake(int frames) {
    std::vector<FrameBytes> f;
    for (int i = 0; i < frames; ++i) {
      const float a = 300.0f * static_cast<float>(std::sin(2 * 3.14159265 * 3.0 * i / 100.0));
      f.push_back(test::axesFrame(a, a * 0.8f, a * 0.5f));
    }
    return test::concatFrames(f);
  }

  fs::path dataRoot_;
  SteppingClock clock_{LocalTime{2026, 3, 1, 12, 0, 5, 0}, 1};
  FakePort port_;
  MonitorEnvironment env_;
};

TEST_F(MonitorWindowTest, FieldsBeforeDataOnBothScales) {
  {
    CTrevaloDlg dlg(env_);
    EXPECT_EQ(dlg.fieldText(1010), "-3.0");
    EXPECT_EQ(dlg.fieldText(1001), "0.000 gal");
    EXPECT_EQ(dlg.fieldText(1005), " ---.-");
    EXPECT_EQ(dlg.fieldText(1007), "----.--");
    EXPECT_EQ(dlg.startButton().text(), "受信開始");
    EXPECT_TRUE(dlg.startButton().isEnabled());
    EXPECT_FALSE(dlg.stopButton().isEnabled());
    EXPECT_TRUE(dlg.blockMapped());
    EXPECT_TRUE(fs::is_directory(dataRoot_ / "Observation"));
    EXPECT_TRUE(fs::is_directory(dataRoot_ / "Accelerogram"));
    dlg.close();
  }
  store("Radio", "SiSel", 1);
  CTrevaloDlg dlg(env_);
  EXPECT_EQ(dlg.fieldText(1010), "-9.9");
  dlg.close();
}

TEST_F(MonitorWindowTest, ReceptionMovesTheFieldsAndTheIconThenStops) {
  port_.stream = shake(1500);
  CTrevaloDlg dlg(env_);
  dlg.show();
  // The start-up sequence draws the icon on its second tick; a loaded
  // machine may need more than ten milliseconds a tick to get there.
  ASSERT_TRUE(runEventsUntil([&] { return dlg.cycle().startupStep() >= 3; }));
  const int iconBefore = dlg.iconView().shownBitmap();
  EXPECT_EQ(iconBefore, 130);  // the start-up sequence drew class 0
  dlg.startButton().click();
  EXPECT_TRUE(dlg.reception().state.load() == kRunning);
  EXPECT_FALSE(dlg.startButton().isEnabled());
  // The class can change between a tick's copy of the texts and its icon
  // redraw (the copy may even be of the refresh before, whose intensity
  // was still -3.0); a later tick brings the texts of that refresh.
  ASSERT_TRUE(runEventsUntil([&] {
    return dlg.iconView().shownBitmap() > 132 && dlg.fieldText(1001) != "0.000 gal" &&
           dlg.fieldText(1010) != "-3.0";
  })) << "class " << dlg.station().live().intensityClass() << ", fields " << dlg.fieldText(1001).toStdString()
      << " and " << dlg.fieldText(1010).toStdString();
  EXPECT_EQ(dlg.fieldText(1005), " 20.5");

  dlg.stopButton().click();
  ASSERT_TRUE(runEventsUntil([&] { return dlg.startButton().isEnabled(); }));
  EXPECT_FALSE(dlg.stopButton().isEnabled());
  // Idle: the fields keep what they show whatever the live texts become.
  const QString x = dlg.fieldText(1001);
  LiveTexts t;
  t.peakXText = "99999.000 gal";
  dlg.station().live().replaceTexts(t);
  runEventsFor(50ms);
  EXPECT_EQ(dlg.fieldText(1001), x);
  dlg.close();
}

// Another program truncates the shared block under the running monitor:
// the frames that follow are received and shown (their writes into the
// block reach nobody), and the window closes the orderly way with its
// settings saved.
TEST_F(MonitorWindowTest, ABlockShrunkUnderTheMonitorStopsNothing) {
  port_.stream = shake(1500);
  port_.available = port_.stream.size() / 2;
  {
    CTrevaloDlg dlg(env_);
    dlg.show();
    ASSERT_TRUE(runEventsUntil([&] { return dlg.cycle().startupStep() >= 3; }));
    ASSERT_TRUE(dlg.blockMapped());
    dlg.startButton().click();
    ASSERT_TRUE(runEventsUntil([&] { return port_.served.load() == port_.available.load(); }));
    ASSERT_TRUE(runEventsUntil([&] { return dlg.fieldText(1010) != "-3.0"; })) << "published before";

    const int fd = ::shm_open(env_.blockName.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    ::close(fd);
    const QString before = dlg.fieldText(1001);
    port_.available = SIZE_MAX;  // the second half of the shake, published into the shrunk block
    ASSERT_TRUE(runEventsUntil([&] { return port_.served.load() == port_.stream.size(); }));
    ASSERT_TRUE(runEventsUntil([&] { return dlg.fieldText(1001) != before; })) << "the fields go on";
    EXPECT_EQ(dlg.reception().state.load(), kRunning);
    runEventsFor(100ms);  // the timer goes on ticking
    dlg.ToggleWindowFrame();
    EXPECT_TRUE(dlg.close());
  }
  EXPECT_EQ(stored("Title", "View"), 1) << "settings saved at the close";
  EXPECT_NE(stored("WinPos", "left"), -12345);
}

TEST_F(MonitorWindowTest, ClosingDuringARecordingLeavesItsEventReportBesideIt) {
  port_.stream = shake(1500);
  CTrevaloDlg dlg(env_);
  dlg.show();
  ASSERT_TRUE(runEventsUntil([&] { return dlg.cycle().startupStep() >= 3; }));
  dlg.startButton().click();
  const WaveRecorder* recorder = dlg.station().recorder();
  ASSERT_NE(recorder, nullptr);
  ASSERT_TRUE(runEventsUntil([&] { return recorder->isRecording(); }));
  runEventsFor(300ms);  // some shaking after the trigger
  const fs::path record = recorder->currentFile();
  dlg.close();  // closes the recording; the close waits for its report

  ASSERT_TRUE(fs::exists(record)) << record;
  const fs::path folder = record.parent_path();
  EXPECT_EQ(folder, dataRoot_ / "Accelerogram");
  for (const char* extension : {".txt", ".png"}) {
    fs::path report = record;
    report.replace_extension(extension);
    EXPECT_GT(fs::file_size(report), 0u) << report;
  }
  std::ifstream events(folder / "events.csv");
  std::string header;
  std::string row;
  ASSERT_TRUE(std::getline(events, header));
  ASSERT_TRUE(std::getline(events, row));
  EXPECT_TRUE(row.starts_with(record.stem().string() + ",")) << row;
  EXPECT_FALSE(std::getline(events, row)) << "one row for one recording";
}

TEST_F(MonitorWindowTest, FailingAutoStartShowsItsMessageAndStartUpGoesOn) {
  store("CheckBox", "AutoStart", 1);
  store("CheckBox", "MinStart", 1);
  port_.opens = false;
  CTrevaloDlg dlg(env_);
  dlg.show();
  int stepWhileOpen = -1, trayWhileOpen = -1;
  BoxCloser closer([&] {
    runEventsFor(100ms);  // ticks go on under the box
    stepWhileOpen = dlg.cycle().startupStep();
    trayWhileOpen = dlg.tray().value();
  });
  ASSERT_TRUE(runEventsUntil([&] { return !closer.texts.empty(); }));
  EXPECT_EQ(closer.texts[0], "指定COMポートが開けません");
  EXPECT_EQ(stepWhileOpen, 10);
  EXPECT_EQ(trayWhileOpen, 1);  // minimised on tick 4 and hidden into the tray
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(dlg.reception().state.load(), kIdle);
  dlg.close();
}

TEST_F(MonitorWindowTest, SavedSettingsFramelessRectAndLanguageClamp) {
  store("WinPos", "left", 40);
  store("WinPos", "top", 30);
  store("WinPos", "right", 462);
  store("WinPos", "bottom", 278);
  store("Language", "LangNo", 7);
  {
    CTrevaloDlg dlg(env_);
    dlg.show();
    runEventsFor(50ms);
    dlg.ToggleWindowFrame();
    EXPECT_TRUE(dlg.placement().frameless());
    EXPECT_EQ(dlg.size(), QSize(406, 209));
    dlg.close();
  }
  EXPECT_EQ(stored("Title", "View"), 1);
  EXPECT_EQ(stored("WinPos", "left"), 40);
  EXPECT_EQ(stored("WinPos", "top"), 30);
  EXPECT_EQ(stored("WinPos", "right"), 462);
  EXPECT_EQ(stored("WinPos", "bottom"), 278);
  EXPECT_EQ(stored("Language", "LangNo"), 0);

  store("Language", "LangNo", -1);
  {
    CTrevaloDlg dlg(env_);
    EXPECT_TRUE(dlg.placement().frameless());
    EXPECT_EQ(dlg.size(), QSize(406, 209));
    EXPECT_EQ(dlg.pos(), QPoint(40, 30));
    dlg.close();
  }
  EXPECT_EQ(stored("Language", "LangNo"), -1);
}

// A settings file too large to be one is not read, and the window's close
// saves nothing over it: not over the refused file, nor over the small one
// the user put in its place meanwhile.
TEST_F(MonitorWindowTest, ASettingsFileRefusedAtStartIsNeverWrittenOver) {
  const fs::path file = MonitorSettingsFile();
  fs::create_directories(file.parent_path());
  const std::string huge = "[Port]\nNumber=3\n" + std::string(2 * 1024 * 1024, ';') + "\n";
  const std::string fixed = "[Port]\nNumber=5\n; the user's own words\n";
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced while running" : "left as it was");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << huge;
    {
      CTrevaloDlg dlg(env_);
      EXPECT_EQ(dlg.settings().portNumber, 0) << "read although refused";
      dlg.show();
      runEventsFor(50ms);
      if (replaced) std::ofstream(file, std::ios::binary | std::ios::trunc) << fixed;
      dlg.close();
    }
    std::ifstream in(file, std::ios::binary);
    const std::string now{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(now == (replaced ? fixed : huge)) << "written over at the close: " << now.substr(0, 200);
  }
  fs::remove(file);
}

TEST_F(MonitorWindowTest, OutOfRangeSettingsStillGiveAUsableWindow) {
  store("WinPos", "left", INT_MIN);
  store("WinPos", "top", INT_MAX);
  store("WinPos", "right", INT_MIN);
  store("WinPos", "bottom", 5);
  store("Title", "View", 7);
  store("Radio", "SiSel", -4);
  CTrevaloDlg dlg(env_);
  dlg.show();
  runEventsFor(50ms);
  EXPECT_EQ(dlg.size().width(), 406);
  EXPECT_FALSE(dlg.placement().frameless());
  EXPECT_EQ(dlg.fieldText(1010), "-9.9");  // any scale but 0 is Mercalli
  dlg.close();
}

// The background: the language's file when it loads, else the built-in one
// of the same language; a corrupt file counts as missing.
TEST_F(MonitorWindowTest, BackgroundFileOrBuiltIn) {
  ApplyLanguage(1);
  {
    CTrevaloDlg dlg(env_);
    EXPECT_FALSE(dlg.backgroundFromFile());
    EXPECT_EQ(dlg.background().size(), QSize(410, 172));
    EXPECT_EQ(dlg.startButton().text(), "Receive Start");
    dlg.close();
  }
  fs::create_directories(dataRoot_ / "Images/Language/eng");
  {
    std::ofstream(dataRoot_ / "Images/Language/eng/trv_bg.bmp") << "BM not really";
    CTrevaloDlg dlg(env_);
    EXPECT_FALSE(dlg.backgroundFromFile());
    EXPECT_FALSE(dlg.background().isNull());
    dlg.close();
  }
  QImage red(410, 172, QImage::Format_RGB888);
  red.fill(QColor(200, 10, 10));
  ASSERT_TRUE(red.save(QString::fromStdString((dataRoot_ / "Images/Language/eng/trv_bg.bmp").string())));
  CTrevaloDlg dlg(env_);
  dlg.show();
  runEventsFor(50ms);
  EXPECT_TRUE(dlg.backgroundFromFile());
  const QImage shot = dlg.grab().toImage();
  EXPECT_EQ(shot.pixel(5, 5) & 0xFFFFFF, 0xC80A0Au);
  dlg.close();
}

TEST_F(MonitorWindowTest, UserManualOpensOrSaysSo) {
  std::vector<QUrl> opened;
  const UrlOpener opener = [&](const QUrl& u) {
    opened.push_back(u);
    return true;
  };
  {
    BoxCloser closer;
    EXPECT_FALSE(OpenUserManual(dataRoot_, opener, nullptr));
    EXPECT_EQ(closer.texts.size(), 1u);
    EXPECT_EQ(closer.texts[0], "ファイルを開けません。");
    EXPECT_TRUE(opened.empty());
  }
  std::ofstream(dataRoot_ / fs::u8path("取扱説明書.txt")) << "manual\n";
  EXPECT_TRUE(OpenUserManual(dataRoot_, opener, nullptr));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].toLocalFile().endsWith(QString::fromUtf8("取扱説明書.txt")));
  {
    BoxCloser closer;  // nothing can open it
    EXPECT_FALSE(OpenUserManual(dataRoot_, [](const QUrl&) { return false; }, nullptr));
    EXPECT_EQ(closer.texts.size(), 1u);
  }
}

// The value fields of 12 pixels (Z axis, PGA, PGV) show their texts whole:
// no ink on their first or last pixel row, where a glyph would be cut (the
// descender of "gal" in the Z-axis field).
TEST_F(MonitorWindowTest, TwelvePixelFieldsHoldTheirTextsWhole) {
  CTrevaloDlg dlg(env_);
  dlg.show();
  runEventsFor(60ms);
  const QImage shot = dlg.grab().toImage();
  for (int id : {1003, 1004, 1009}) {
    const PixelRect r = ControlRect(id);
    ASSERT_EQ(r.height, 12) << id;
    int firstInk = -1, lastInk = -1;
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x)
        if (qGray(shot.pixel(r.x + x, r.y + y)) < 110) {
          if (firstInk < 0) firstInk = y;
          lastInk = y;
        }
    EXPECT_GT(firstInk, 0) << "field " << id << " " << dlg.fieldText(id).toStdString();
    EXPECT_LT(lastInk, r.height - 1) << "field " << id << " " << dlg.fieldText(id).toStdString();
  }
  dlg.close();
}

// One screenshot per language, written beside the tests for a look.
TEST_F(MonitorWindowTest, WindowInEveryLanguage) {
  const fs::path shots = fs::path(STATION_BINARY_DIR) / "tests" / "trevalo_screens";
  fs::create_directories(shots);
  const char* start[] = {"受信開始", "Receive Start", "開始接收", "开始接收", "수신 시작"};
  for (int lang = 0; lang < kLanguageCount; ++lang) {
    ApplyLanguage(lang);
    CTrevaloDlg dlg(env_);
    dlg.show();
    runEventsFor(60ms);
    EXPECT_EQ(dlg.startButton().text(), QString::fromUtf8(start[lang]));
    EXPECT_EQ(dlg.aboutItemText(), QString::fromUtf8(std::string(LoadResourceString(kIdsAboutItem)).c_str()));
    const QImage shot = dlg.grab().toImage();
    shot.save(QString::fromStdString((shots / ("lang" + std::to_string(lang) + ".png")).string()));
    // The value boxes carry the background colour #9FC3F4 under the fields.
    EXPECT_EQ(shot.pixel(ControlRect(1004).x + 2, ControlRect(1004).y + 2) & 0xFFFFFF, 0x9FC3F4u);
    dlg.close();
  }
}

}  // namespace
}  // namespace trv::monitor

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  char dir[] = "/tmp/trevalo_window_test_XXXXXX";
  if (::mkdtemp(dir) == nullptr) return 1;
  trv::monitor::g_tempDir = dir;
  ::setenv("XDG_CONFIG_HOME", dir, 1);
  const std::string runtime = std::string(dir) + "/run";
  std::filesystem::create_directory(runtime);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  QApplication app(argc, argv);
  QApplication::setFont(QFont(QStringLiteral("Noto Sans CJK JP"), 9));
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::filesystem::remove_all(trv::monitor::g_tempDir);
  return result;
}
