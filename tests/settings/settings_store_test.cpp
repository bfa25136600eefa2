#include "settings/settings_store.h"

#include "common/window_coordinates.h"
#include "support/non_regular_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <QRegularExpression>
#include <QStringList>

namespace trv {
namespace {

namespace fs = std::filesystem;

fs::path makeTempDir(const char* prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) std::abort();
  return pattern;
}

// QSettings fixes the user's configuration folder at its first use in the
// process, so XDG_CONFIG_HOME points at a private folder before any test runs.
class ConfigHome : public ::testing::Environment {
 public:
  void SetUp() override {
    dir = makeTempDir("settings-store-config");
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir); }
  inline static fs::path dir;
};
const auto* const configHome = ::testing::AddGlobalTestEnvironment(new ConfigHome);

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

int storedInt(const fs::path& ini, const char* section, const char* name) {
  const QSettings raw(QString::fromStdString(ini.string()), QSettings::IniFormat);
  return ReadProfileInt(raw, QString::fromLatin1(section), QString::fromLatin1(name), -99999);
}

// Every field, so that a value lost or swapped on the way shows by name.
void expectSameSettings(const MonitorSettings& got, const MonitorSettings& want, const std::string& context) {
  SCOPED_TRACE(context);
  EXPECT_EQ(got.langNo, want.langNo);
  EXPECT_EQ(got.winPos, want.winPos);
  EXPECT_EQ(got.onTop, want.onTop);
  EXPECT_EQ(got.autoStart, want.autoStart);
  EXPECT_EQ(got.minStart, want.minStart);
  EXPECT_EQ(got.obsWrite, want.obsWrite);
  EXPECT_EQ(got.receiveSiGal, want.receiveSiGal);
  EXPECT_EQ(got.receiveVelocity, want.receiveVelocity);
  EXPECT_DOUBLE_EQ(got.waveRecStaPgv, want.waveRecStaPgv);
  EXPECT_DOUBLE_EQ(got.waveRecStaSi, want.waveRecStaSi);
  EXPECT_DOUBLE_EQ(got.waveRecStopSi, want.waveRecStopSi);
  EXPECT_EQ(got.waveRecStopSec, want.waveRecStopSec);
  EXPECT_EQ(got.titleView, want.titleView);
  EXPECT_EQ(got.portNumber, want.portNumber);
  EXPECT_EQ(got.radioNumber, want.radioNumber);
  EXPECT_EQ(got.siSel, want.siSel);
  EXPECT_EQ(got.backGround, want.backGround);
  EXPECT_EQ(got.staticText, want.staticText);
  EXPECT_EQ(got.staticText2, want.staticText2);
}

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = makeTempDir("settings-store"); }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path ini() const { return dir_ / "Trevalo.ini"; }
  QSettings store() const { return QSettings(QString::fromStdString(ini().string()), QSettings::IniFormat); }
  MonitorSettings saveAndReload(const MonitorSettings& s, FrameExtra extra = {}) {
    {
      QSettings out = store();
      EXPECT_TRUE(SaveMonitorSettings(out, s, extra));
    }
    return LoadMonitorSettings(store(), 1920, 1040);
  }

  fs::path dir_;
};

TEST_F(SettingsStoreTest, EmptyStoreGivesTheFirstStartSettings) {
  const MonitorSettings s = LoadMonitorSettings(store(), 1920, 1040);
  EXPECT_EQ(s.langNo, 0);                                  // Japanese
  EXPECT_EQ(s.portNumber, 0);                              // COM1
  EXPECT_EQ(s.radioNumber, 0);                             // 10-second window
  EXPECT_EQ(s.siSel, 0);                                   // JMA scale
  EXPECT_EQ(s.onTop, 1);
  EXPECT_EQ(s.obsWrite, 1);
  EXPECT_EQ(s.autoStart, 0);
  EXPECT_EQ(s.minStart, 0);
  EXPECT_EQ(s.receiveSiGal, 0);
  EXPECT_EQ(s.receiveVelocity, 0);
  EXPECT_EQ(s.titleView, 0);                               // frame shown
  EXPECT_DOUBLE_EQ(s.waveRecStaSi, -0.9);
  EXPECT_DOUBLE_EQ(s.waveRecStopSi, -1.3);
  EXPECT_EQ(s.waveRecStopSec, 30);
  EXPECT_DOUBLE_EQ(s.waveRecStaPgv, -0.001);               // velocity trigger off
  EXPECT_EQ(s.backGround, 0xF4C39Fu);                      // "#9FC3F4"
  EXPECT_EQ(s.staticText, 0u);                             // "#000000"
  EXPECT_EQ(s.staticText2, 0x6D6D6Du);                     // "#6D6D6D"
  EXPECT_EQ(s.winPos, (WindowRect{960 - 211, 520 - 124, 960 + 211, 520 + 124}));
  EXPECT_EQ(LoadMonitorSettings(store(), 1366, 767).winPos, (WindowRect{472, 259, 894, 507}));
  EXPECT_FALSE(fs::exists(ini())) << "loading must not write the store";
}

// Hand-edited values that are not 32-bit decimal integers give the default;
// what is an integer is taken as it is, out of range or not.
TEST_F(SettingsStoreTest, ValuesThatAreNotIntegersGiveTheDefault) {
  const std::string text =
      "[WinPos]\ntop=abc\nleft=12.5\nbottom=0x20\nright=\n"
      "[Other]\nOntop=0\n"
      "[CheckBox]\nAutoStart=\"1\"\nMinStart=1,1\nObsWrite=99999999999\nReceive_SiGal=-7\nReceive_Velocity=@Invalid()\n"
      "[WaveRec]\nwaveRecStaPgv=0.013\nwaveRecStaSi=45\nwaveRecStopSi=  -21  \nwaveRecStopSec=+40\n"
      "[Title]\nView=1\n"
      "[Port]\nNumber=1e2\n"
      "[Radio]\nNumber=1\nSiSel=yes\n"
      "[FormColor]\nBackGraund=255\nStaticText=#FF0000\nStaticText2=-1\n";
  writeFile(ini(), text);
  const MonitorSettings s = LoadMonitorSettings(store(), 1920, 1040);
  const WindowRect centred = defaultMonitorRect(1920, 1040);
  const MonitorSettings d;

  EXPECT_EQ(s.winPos, centred) << "text, decimal fraction, hex and empty edges";
  EXPECT_EQ(s.onTop, 0);
  EXPECT_EQ(s.autoStart, 1) << "a quoted integer is still an integer";
  EXPECT_EQ(s.minStart, d.minStart) << "a list";
  EXPECT_EQ(s.obsWrite, d.obsWrite) << "beyond 32 bits";
  EXPECT_EQ(s.receiveSiGal, -7) << "out of range is not corrected";
  EXPECT_EQ(s.receiveVelocity, d.receiveVelocity) << "a serialised variant";
  EXPECT_DOUBLE_EQ(s.waveRecStaPgv, d.waveRecStaPgv) << "the unscaled double";
  EXPECT_DOUBLE_EQ(s.waveRecStaSi, 4.5);
  EXPECT_DOUBLE_EQ(s.waveRecStopSi, -2.1);
  EXPECT_EQ(s.waveRecStopSec, 40);
  EXPECT_EQ(s.titleView, 1);
  EXPECT_EQ(s.portNumber, d.portNumber) << "exponent notation";
  EXPECT_EQ(s.radioNumber, 1);
  EXPECT_EQ(s.siSel, d.siSel);
  EXPECT_EQ(s.backGround, 255u);
  EXPECT_EQ(s.staticText, d.staticText) << "a colour in dialog notation";
  EXPECT_EQ(s.staticText2, 0xFFFFFFFFu);
  EXPECT_EQ(readFile(ini()), text) << "loading must not rewrite the store";
}

TEST_F(SettingsStoreTest, LanguageNumberFiveOrMoreReadsAsZeroNegativeStays) {
  const struct {
    const char* stored;  // nullptr: no value
    int expected;
  } cases[] = {{nullptr, 0}, {"0", 0}, {"4", 4}, {"5", 0}, {"7", 0}, {"-1", -1}, {"-3", -3}, {"x", 0}};
  for (const auto& c : cases) {
    const std::string context = c.stored ? c.stored : "(missing)";
    writeFile(ini(), c.stored ? "[Other]\nOntop=1\n[Language]\nLangNo=" + std::string(c.stored) + "\n" : "");
    EXPECT_EQ(LoadLanguage(store()), c.expected) << context;
    const MonitorSettings loaded = LoadMonitorSettings(store(), 800, 600);
    EXPECT_EQ(loaded.langNo, c.expected) << context;
    {
      QSettings out = store();
      ASSERT_TRUE(SaveMonitorSettings(out, loaded, {}));
    }
    EXPECT_EQ(storedInt(ini(), "Language", "LangNo"), c.expected) << context << ": saved back";
  }
}

TEST_F(SettingsStoreTest, WaveTriggerValuesAreStoredScaledAndTruncated) {
  const struct {
    double velocity, startSi, stopSi;            // in memory
    int velocityStored, startStored, stopStored;  // in the file
    double velocityBack, startBack, stopBack;     // read again
  } cases[] = {
      {-0.001, -0.9, -1.3, -1, -9, -13, -0.001, -0.9, -1.3},
      {0.013, 4.5, 3.5, 13, 45, 35, 0.013, 4.5, 3.5},
      {0.0159, 4.59, -2.99, 15, 45, -29, 0.015, 4.5, -2.9},  // toward zero, both signs
      {0.0, 7.0, 6.9, 0, 70, 69, 0.0, 7.0, 6.9},
  };
  for (const auto& c : cases) {
    const std::string context = "velocity " + std::to_string(c.velocity) + ", start " +
                                std::to_string(c.startSi) + ", stop " + std::to_string(c.stopSi);
    MonitorSettings s;
    s.waveRecStaPgv = c.velocity;
    s.waveRecStaSi = c.startSi;
    s.waveRecStopSi = c.stopSi;
    const MonitorSettings back = saveAndReload(s);
    EXPECT_EQ(storedInt(ini(), "WaveRec", "waveRecStaPgv"), c.velocityStored) << context;
    EXPECT_EQ(storedInt(ini(), "WaveRec", "waveRecStaSi"), c.startStored) << context;
    EXPECT_EQ(storedInt(ini(), "WaveRec", "waveRecStopSi"), c.stopStored) << context;
    EXPECT_DOUBLE_EQ(back.waveRecStaPgv, c.velocityBack) << context;
    EXPECT_DOUBLE_EQ(back.waveRecStaSi, c.startBack) << context;
    EXPECT_DOUBLE_EQ(back.waveRecStopSi, c.stopBack) << context;
  }
}

// The frameless window's rectangle is widened by the frame before it is
// stored, so the store always holds the framed window's rectangle.
TEST_F(SettingsStoreTest, FramelessWindowIsStoredWithItsFrame) {
  const WindowRect client{749, 396, 1155, 605};
  const struct {
    int titleView;
    FrameExtra extra;
    WindowRect stored;
  } cases[] = {
      {1, {16, 39}, {749, 396, 1171, 644}},
      {0, {16, 39}, client},
      {2, {16, 39}, client},  // only 1 means frameless
      {1, {0, 0}, client},
  };
  for (const auto& c : cases) {
    const std::string context = "View " + std::to_string(c.titleView) + ", frame " +
                                std::to_string(c.extra.width) + "x" + std::to_string(c.extra.height);
    MonitorSettings s;
    s.titleView = c.titleView;
    s.winPos = client;
    const MonitorSettings back = saveAndReload(s, c.extra);
    EXPECT_EQ(back.winPos, c.stored) << context;
    EXPECT_EQ(back.titleView, c.titleView) << context;
  }
}

// Edges at the ends of the int range (hand-edited, or left by a wild
// program) come back within +-kWindowCoordinateLimit, and widening the
// frameless rectangle by its frame never wraps around: saved and loaded
// again, every start keeps the same sane rectangle.
TEST_F(SettingsStoreTest, ExtremeWindowEdgesStaySaneThroughLoadAndSave) {
  const int lim = kWindowCoordinateLimit;
  const struct {
    const char* edges;
    WindowRect loaded;
  } cases[] = {
      {"top=-2147483648\nleft=-2147483648\nbottom=2147483647\nright=2147483647", {-lim, -lim, lim, lim}},
      {"top=2147483600\nleft=2147483600\nbottom=2147483647\nright=2147483647", {lim, lim, lim, lim}},
      {"top=-2147483648\nleft=-2147483648\nbottom=-2147483640\nright=-2147483640", {-lim, -lim, -lim, -lim}},
      {"top=10\nleft=-20\nbottom=258\nright=402", {-20, 10, 402, 258}},
  };
  for (const auto& c : cases) {
    writeFile(ini(), std::string("[Title]\nView=1\n[WinPos]\n") + c.edges + "\n");
    MonitorSettings s = LoadMonitorSettings(store(), 1920, 1040);
    EXPECT_EQ(s.winPos, c.loaded) << c.edges;
    for (int run = 0; run < 3; ++run) {
      s = saveAndReload(s, FrameExtra{16, 39});
      EXPECT_GE(s.winPos.bottom, c.loaded.bottom) << c.edges << ", run " << run;
      EXPECT_GE(s.winPos.right, c.loaded.right) << c.edges << ", run " << run;
      EXPECT_LE(s.winPos.bottom, std::max(c.loaded.bottom + 3 * 39, lim)) << c.edges << ", run " << run;
      EXPECT_LE(s.winPos.right, std::max(c.loaded.right + 3 * 16, lim)) << c.edges << ", run " << run;
    }
  }
}

// A FIFO, a folder or a link to a device in place of Trevalo.ini: the store
// reads as missing without waiting on it, and saving neither replaces it nor
// claims success.
TEST(SettingsStoreFileTest, SomethingOtherThanARegularFileIsNeitherReadNorWritten) {
  using namespace std::chrono_literals;
  const fs::path file = ConfigHome::dir / "Halvenor" / "Trevalo.ini";
  for (const test::SpecialFile kind : test::kSpecialFiles) {
    const fs::file_type planted = test::plantSpecialFile(file, kind);
    if (planted == fs::file_type::none) continue;  // no device node without root
    const fs::file_type followed = fs::status(file).type();
    MonitorSettings loaded;
    loaded.portNumber = -1;
    bool saved = true;
    EXPECT_TRUE(test::finishesWithin(5s, file, [&] {
      auto store = OpenMonitorSettingsStore();
      loaded = LoadMonitorSettings(*store, 1920, 1040);
      MonitorSettings changed;
      changed.portNumber = 7;
      saved = SaveMonitorSettings(*store, changed, {});
    })) << describe(kind) << ": the start-up waited on it";
    EXPECT_EQ(loaded.portNumber, 0) << describe(kind) << " reads as a missing store";
    EXPECT_FALSE(saved) << describe(kind) << " cannot hold the settings";
    EXPECT_EQ(fs::symlink_status(file).type(), planted) << describe(kind) << " was written over";
    EXPECT_EQ(fs::status(file).type(), followed) << describe(kind) << ": its target was written over";
    test::removeSpecialFile(file);
  }
  // A link to a regular file is a settings file like any other.
  const fs::path target = ConfigHome::dir / "elsewhere.ini";
  writeFile(target, "[Port]\nNumber=3\n");
  fs::create_symlink(target, file);
  EXPECT_EQ(LoadMonitorSettings(*OpenMonitorSettingsStore(), 1920, 1040).portNumber, 3);
  fs::remove(file);
  fs::remove(target);
}

// A file far beyond any settings file (a log written over it) costs nothing:
// above the limit it is not read, the reason names its size, and a save
// leaves it as it was. Up to the limit it is an ordinary settings file.
TEST(SettingsStoreFileTest, AFileAboveTheSizeLimitIsNeitherReadNorWrittenOver) {
  const fs::path file = ConfigHome::dir / "Halvenor" / "Trevalo.ini";
  fs::create_directories(file.parent_path());
  constexpr std::uintmax_t kLimitBytes = 1024 * 1024;  // 1 MiB, as the README says
  const std::string head = "[Port]\nNumber=3\n";
  const std::string line = ";" + std::string(62, 'x') + "\n";
  struct Case {
    std::uintmax_t bytes;
    bool read;
  };
  for (const Case c : {Case{kLimitBytes, true}, Case{kLimitBytes + 1, false}}) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes");
    std::string text = head;
    while (text.size() + line.size() <= c.bytes) text += line;
    text += std::string(c.bytes - text.size() - 1, ';') + "\n";
    ASSERT_EQ(text.size(), c.bytes);
    writeFile(file, text);
    auto store = OpenMonitorSettingsStore();
    EXPECT_EQ(LoadMonitorSettings(*store, 1920, 1040).portNumber, c.read ? 3 : 0);
    const std::string problem = MonitorSettingsProblem(*store);
    if (c.read) {
      EXPECT_EQ(problem, "");
      continue;
    }
    EXPECT_NE(problem.find("is larger than 1024 KiB (" + std::to_string(c.bytes) + " bytes)"), std::string::npos)
        << problem;
    MonitorSettings changed;
    changed.portNumber = 7;
    EXPECT_FALSE(SaveMonitorSettings(*store, changed, {}));
    EXPECT_TRUE(readFile(file) == text) << "the refused file was written over";
  }
  fs::remove(file);
}

// The network parts' sections are settings of their own: a file that holds
// only them is read, not announced as holding none.
TEST(SettingsStoreFileTest, AFileWithOnlyTheNetworkSectionsIsASettingsFile) {
  const fs::path file = ConfigHome::dir / "Halvenor" / "Trevalo.ini";
  fs::create_directories(file.parent_path());
  for (const char* text : {"[Network]\nStation=HOME1\n", "[Mqtt]\nEnabled=false\n", "[Web]\nenabled=0\n"}) {
    writeFile(file, text);
    EXPECT_EQ(MonitorSettingsProblem(*OpenMonitorSettingsStore()), "") << text;
  }
  writeFile(file, "[Elsewhere]\nKey=1\n");
  EXPECT_EQ(MonitorSettingsProblem(*OpenMonitorSettingsStore()), "holds none of the settings");
  fs::remove(file);
}

// The real store: $XDG_CONFIG_HOME/Halvenor/Trevalo.ini, one section per
// settings section, integers only, every value back as it was saved.
TEST(SettingsStoreFileTest, RoundTripThroughTheUsersIniFile) {
  const fs::path file = ConfigHome::dir / "Halvenor" / "Trevalo.ini";
  fs::remove(file);
  // An organisation-wide file beside the folder is not ours to read.
  writeFile(ConfigHome::dir / "Halvenor.ini", "[Port]\nNumber=5\n");
  EXPECT_EQ(LoadMonitorSettings(*OpenMonitorSettingsStore(), 1920, 1040).portNumber, 0);

  MonitorSettings s;
  s.langNo = 4;
  s.winPos = {-300, 20, 122, 268};
  s.onTop = 0;
  s.autoStart = 1;
  s.minStart = 1;
  s.obsWrite = 0;
  s.receiveSiGal = 1;
  s.receiveVelocity = 1;
  s.waveRecStaPgv = 0.05;
  s.waveRecStaSi = 2.5;
  s.waveRecStopSi = 1.2;
  s.waveRecStopSec = 120;
  s.titleView = 0;
  s.portNumber = 64;
  s.radioNumber = 1;
  s.siSel = 1;
  s.backGround = 0x123456;
  s.staticText = 0xFFFFFF;
  s.staticText2 = 0x010203;
  {
    const auto store = OpenMonitorSettingsStore();
    ASSERT_TRUE(SaveMonitorSettings(*store, s, {16, 39}));
  }
  ASSERT_TRUE(fs::exists(file));

  const QStringList lines = QString::fromStdString(readFile(file)).split(u'\n', Qt::SkipEmptyParts);
  const QRegularExpression section(QStringLiteral("^\\[(\\w+)\\]$"));
  const QRegularExpression integer(QStringLiteral("^\\w+=-?\\d+$"));
  QStringList sections;
  for (const QString& line : lines) {
    if (const auto m = section.match(line); m.hasMatch())
      sections << m.captured(1);
    else
      EXPECT_TRUE(integer.match(line).hasMatch()) << line.toStdString();
  }
  sections.sort();
  EXPECT_EQ(sections.join(u','), QStringLiteral("CheckBox,FormColor,Language,Other,Port,Radio,Title,WaveRec,WinPos"));
  EXPECT_EQ(lines.count(), 9 + 22);
  EXPECT_TRUE(lines.contains(QStringLiteral("BackGraund=1193046")));

  const auto again = OpenMonitorSettingsStore();
  EXPECT_EQ(LoadLanguage(*again), 4);
  expectSameSettings(LoadMonitorSettings(*again, 1920, 1040), s, "after a restart");
}

TEST_F(SettingsStoreTest, FailedWriteIsReturned) {
  writeFile(dir_ / "not-a-folder", "x");
  QSettings blocked(QString::fromStdString((dir_ / "not-a-folder" / "Trevalo.ini").string()), QSettings::IniFormat);
  EXPECT_FALSE(SaveMonitorSettings(blocked, MonitorSettings{}, {}));
}

// A file broken by hand is read as far as it goes and replaced by a clean one
// at exit; that write is a success although QSettings still remembers the
// parse error.
TEST_F(SettingsStoreTest, UnparsableFileIsRewrittenAndTheWriteCountsAsDone) {
  writeFile(ini(), "[Other\nOntop=0\n[Port]\nNumber=3\n\"broken=1\n");
  QSettings broken = store();
  ASSERT_EQ(broken.status(), QSettings::FormatError);
  MonitorSettings s = LoadMonitorSettings(broken, 1920, 1040);
  EXPECT_EQ(s.portNumber, 3);
  s.siSel = 1;
  EXPECT_TRUE(SaveMonitorSettings(broken, s, {}));
  const QSettings clean = store();
  EXPECT_EQ(clean.status(), QSettings::NoError);
  EXPECT_EQ(LoadMonitorSettings(clean, 1920, 1040).siSel, 1);
}

}  // namespace
}  // namespace trv
