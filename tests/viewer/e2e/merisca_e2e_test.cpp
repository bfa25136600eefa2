// End to end: Merisca in a temporary working folder and profile, on its own
// Xvfb display with icewm, fed by a writer that publishes through the shared
// block at the monitor's rates (4 intensity items and 20 batches a second).
// The screenshot must show the face where it belongs and traces in the graphs.
// The viewer uses the block's real name, so the test runs in a mount
// namespace with a /dev/shm of its own (support/private_shm.h).
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/shared_gal_block.h"
#include "platform/shared_memory.h"
#include "support/private_shm.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool onPath(const char* tool) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((fs::path(dir) / tool).c_str(), X_OK) == 0) return true;
  return false;
}

// A child process with extra environment, ended (SIGTERM, then SIGKILL) when destroyed.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& cwd,
        int keepFd = -1) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    if (keepFd < 0) ::dup2(devnull, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      exitStatus_ = status;
      return false;
    }
    return true;
  }
  // Waits up to `limit` for the child to end by itself.
  bool waitExit(std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (!running()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return !running();
  }
  void stop() {
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    if (!waitExit(2000ms)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  int exitStatus() const { return exitStatus_; }

 private:
  pid_t pid_ = -1;
  int exitStatus_ = -1;
};

std::string capture(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    std::array<char, 512> buf{};
    while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
    ::pclose(p);
  }
  return out;
}

// The monitor's side of the block, at its rates: a frame every 10 ms, a
// batch of five every fifth frame, an intensity item every 25th.
class BlockWriter {
 public:
  BlockWriter() : thread_([this](std::stop_token stop) { run(stop); }) {}
  int batches() const { return batches_.load(); }

 private:
  void run(std::stop_token stop) {
    auto block = trv::platform::SharedGalMapping::open();
    if (!block) return;
    std::byte* b = block.data();
    std::memset(b, 0, trv::gal::kBlockBytes);  // the monitor clears the block it opens
    std::array<std::byte, trv::gal::kBlockBytes> image{};
    auto next = std::chrono::steady_clock::now();
    for (long frame = 0; !stop.stop_requested(); ++frame) {
      const double t = static_cast<double>(frame) / 100.0;
      const double samples[3] = {2.0 * std::sin(2 * M_PI * 1.0 * t), 1.5 * std::sin(2 * M_PI * 0.7 * t),
                                 1.0 * std::sin(2 * M_PI * 1.3 * t)};
      const int j = static_cast<int>(frame % 5);
      for (int axis = 0; axis < 3; ++axis)
        trv::gal::storeDouble(image.data(), trv::gal::axisOffset(axis) + static_cast<std::size_t>(j) * 8,
                              samples[axis]);
      if (j == 4) {
        trv::gal::storeByte(b, trv::gal::kAccelBusy, 1);
        std::memcpy(b + trv::gal::kBatchBegin, image.data() + trv::gal::kBatchBegin, trv::gal::kBatchBytes);
        trv::gal::storeFlagPair(b, trv::gal::kAccelBusy, trv::gal::kPublishedFlags);
        ++batches_;
      }
      if (frame % 25 == 0) {
        const double jma = 2.5 + 2.0 * std::sin(2 * M_PI * 0.25 * t);
        trv::gal::storeByte(b, trv::gal::kIntensityValue, trv::gal::intensityByte(jma));
        trv::gal::storeFlagPair(b, trv::gal::kIntensityBusy, trv::gal::kPublishedFlags);
      }
      next += 10ms;
      std::this_thread::sleep_until(next);
    }
  }

  std::atomic<int> batches_{0};
  std::jthread thread_;
};

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

int field(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size());
}

// The client area on the root window, from xwininfo's report.
Geometry geometryOf(const std::string& xwininfo) {
  return Geometry{field(xwininfo, "Absolute upper-left X:"), field(xwininfo, "Absolute upper-left Y:"),
                  field(xwininfo, "Width:"), field(xwininfo, "Height:")};
}

// A private X desktop: Xvfb and icewm on a free display, with a working
// folder, profile, home and runtime folder of its own for the viewer.
class Desktop {
 public:
  // extraEnv: added to the viewer's and the window manager's environment.
  explicit Desktop(const std::vector<std::string>& extraEnv = {}) {
    char tmpl[] = "/tmp/merisca_e2e_XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return;
    root_ = tmpl;
    for (const char* d : {"work", "config", "home", "run"}) fs::create_directories(root_ / d);
    fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    int displayPipe[2];
    if (::pipe(displayPipe) != 0) return;
    xvfb_ = std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-noreset", "-displayfd", std::to_string(displayPipe[1]),
                                                             "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                                    std::vector<std::string>{}, root_, displayPipe[1]);
    ::close(displayPipe[1]);
    std::string number;
    for (char c; ::read(displayPipe[0], &c, 1) == 1 && c != '\n';) number += c;
    ::close(displayPipe[0]);
    if (number.empty()) return;
    env_ = {"DISPLAY=:" + number, "HOME=" + (root_ / "home").string(),
            "XDG_CONFIG_HOME=" + (root_ / "config").string(), "XDG_RUNTIME_DIR=" + (root_ / "run").string(),
            "QT_QPA_PLATFORM=xcb"};
    env_.insert(env_.end(), extraEnv.begin(), extraEnv.end());
    x_ = "DISPLAY=:" + number + " ";
  }
  ~Desktop() {
    wm_.reset();
    xvfb_.reset();
    if (!root_.empty()) fs::remove_all(root_);
  }
  bool hasDisplay() const { return !x_.empty(); }
  // Sets X resources (RESOURCE_MANAGER on the root window), such as "Xft.dpi:\t144".
  void setResources(const std::string& resources) {
    capture(x_ + "xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER '" + resources + "\n'");
  }
  // icewm with the test desktop's own configuration (ICEWM_PRIVCFG, a copy
  // of tests/support/icewm): no key binding of the user's or the system's
  // icewm can take a key from the viewer.
  bool startWindowManager() {
    std::error_code ec;
    fs::copy(fs::path(STATION_TEST_SOURCE_DIR) / ".." / ".." / "support" / "icewm", root_ / "icewm",
             fs::copy_options::recursive, ec);
    if (ec) return false;
    std::vector<std::string> env = env_;
    env.push_back("ICEWM_PRIVCFG=" + (root_ / "icewm").string());
    wm_ = std::make_unique<Child>(std::vector<std::string>{"icewm"}, env, root_);
    for (int i = 0; i < 200; ++i) {
      std::this_thread::sleep_for(50ms);
      if (capture(x_ + "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") != std::string::npos)
        return true;
    }
    return false;
  }
  std::unique_ptr<Child> startViewer() const {
    return std::make_unique<Child>(std::vector<std::string>{(fs::path(STATION_RUNTIME_DIR) / "merisca").string()},
                                   env_, root_ / "work");
  }
  // The id of the visible Merisca window, empty if none appeared.
  std::string waitForViewerWindow() const {
    for (int i = 0; i < 200; ++i) {
      std::this_thread::sleep_for(50ms);
      std::stringstream ids(capture(x_ + "xdotool search --onlyvisible --name '^Merisca$' 2>/dev/null"));
      for (std::string candidate; ids >> candidate;)
        if (geometryOf(capture(x_ + "xwininfo -id " + candidate)).width > 100) return candidate;
    }
    return {};
  }
  Geometry geometry(const std::string& id) const { return geometryOf(capture(x_ + "xwininfo -id " + id)); }
  // Closes the viewer through the window manager's close command (asked
  // again if the window manager was still busy with the frame).
  bool closeViewer(Child& viewer, const std::string& id) const {
    for (int attempt = 0; attempt < 3; ++attempt) {
      capture(x_ + "icesh -window " + id + " close");
      if (viewer.waitExit(2000ms)) return true;
    }
    return false;
  }
  std::string profile() const {
    std::ifstream ini(root_ / "config" / "Halvenor" / "Merisca.ini");
    std::stringstream content;
    content << ini.rdbuf();
    return content.str();
  }
  const std::string& x() const { return x_; }

 private:
  fs::path root_;
  std::unique_ptr<Child> xvfb_;
  std::unique_ptr<Child> wm_;
  std::vector<std::string> env_;
  std::string x_;
};

// "left,top,right,bottom" of the saved [WinPos].
std::string savedRect(const std::string& ini) {
  return std::to_string(field(ini, "left=")) + "," + std::to_string(field(ini, "\ntop=")) + "," +
         std::to_string(field(ini, "right=")) + "," + std::to_string(field(ini, "bottom="));
}

TEST(MeriscaEndToEnd, ShowsTheFaceAndTheFedTracesUnderARealWindowManager) {
  if (!trv::test::havePrivateShm()) GTEST_SKIP() << "no private /dev/shm: the real block is not touched";
  for (const char* tool : {"Xvfb", "icewm", "xdotool", "xwininfo", "xprop", "import", "icesh"})
    if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed";
  ASSERT_TRUE(fs::exists(fs::path(STATION_RUNTIME_DIR) / "merisca"));
  Desktop desktop;
  ASSERT_TRUE(desktop.hasDisplay()) << "Xvfb did not start";
  ASSERT_TRUE(desktop.startWindowManager()) << "icewm did not start";
  const std::string& x = desktop.x();
  BlockWriter writer;
  const auto viewerProcess = desktop.startViewer();
  Child& viewer = *viewerProcess;
  // The visible window named Merisca (Qt's helper windows are 1 x 1 or unmapped).
  const std::string id = desktop.waitForViewerWindow();
  std::string info;
  Geometry g;
  ASSERT_FALSE(id.empty()) << "no Merisca window appeared";
  ASSERT_TRUE(viewer.running());

  // Let the graphs fill for a while: 4 s are 16 intensity items and 80 batches.
  std::this_thread::sleep_for(4s);
  EXPECT_GT(writer.batches(), 60);
  info = capture(x + "xwininfo -id " + id);
  g = geometryOf(info);
  EXPECT_EQ(g.width, 406) << info;
  EXPECT_EQ(g.height, 259) << info;
  const fs::path shot = fs::path(STATION_BINARY_DIR) / "tests" / "merisca_e2e.png";
  capture(x + "import -window root " + shot.string());
  const QImage screen(QString::fromStdString(shot.string()));
  ASSERT_FALSE(screen.isNull()) << "no screenshot";
  std::printf("screenshot: %s, window at %d, %d\n", shot.c_str(), g.x, g.y);

  auto at = [&](int cx, int cy) { return screen.pixel(g.x + cx, g.y + cy) & 0xFFFFFF; };
  EXPECT_EQ(at(20, 15), 0x7200AEu) << "class 7 band";
  EXPECT_EQ(at(12, 45), 0xE6B406u) << "class 4 band";
  EXPECT_EQ(at(20, 95), 0xFFFFFFu) << "class 0 band";
  EXPECT_EQ(at(5, 60), 0x7F7F7Fu) << "panel frame";

  // Trace pixels: the intensity line's greys, and per acceleration strip its
  // own hue (the stretched bands blend the pens with the background).
  auto count = [&](int top, int bottom, auto&& match) {
    int n = 0;
    for (int cy = top; cy <= bottom; ++cy)
      for (int cx = 34; cx <= 393; ++cx) {
        const QRgb p = at(cx, cy);
        n += match(qRed(p), qGreen(p), qBlue(p)) ? 1 : 0;
      }
    return n;
  };
  const int intensity = count(12, 99, [](int r, int g, int b) { return r == g && g == b && r >= 150; });
  const int red = count(133, 165, [](int r, int g, int b) { return r > g + 40 && r > b + 40; });
  const int green = count(167, 199, [](int r, int g, int b) { return g > r + 40 && g > b + 40; });
  const int blue = count(201, 233, [](int r, int g, int b) { return b > r + 60 && b > g + 60; });
  EXPECT_GT(intensity, 20) << "intensity trace pixels";
  EXPECT_GT(red, 50) << "X trace pixels";
  EXPECT_GT(green, 50) << "Y trace pixels";
  EXPECT_GT(blue, 50) << "Z trace pixels";

  // Always on top by default; F2 twice under the window manager: the window
  // stays mapped, loses and regains its frame, and comes back to its place.
  EXPECT_NE(capture(x + "xprop -id " + id + " _NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos);
  auto pressF2 = [&] {
    capture(x + "xdotool windowfocus --sync " + id + " key F2");
    std::this_thread::sleep_for(700ms);
    return capture(x + "xwininfo -id " + id);
  };
  // The frame's left and top widths: "_NET_FRAME_EXTENTS(CARDINAL) = l, r, t, b".
  const std::string extents = capture(x + "xprop -id " + id + " _NET_FRAME_EXTENTS");
  int frameLeft = -1, frameRight = -1, frameTop = -1, frameBottom = -1;
  if (const auto eq = extents.find('='); eq != std::string::npos)
    std::sscanf(extents.c_str() + eq + 1, " %d, %d, %d, %d", &frameLeft, &frameRight, &frameTop, &frameBottom);
  ASSERT_GE(frameLeft, 0) << extents;
  const std::string frameless = pressF2();
  EXPECT_NE(frameless.find("IsViewable"), std::string::npos) << frameless;
  EXPECT_EQ(geometryOf(frameless).x, g.x - frameLeft) << "the outer top-left corner stays: " << frameless;
  EXPECT_EQ(geometryOf(frameless).y, g.y - frameTop) << "the outer top-left corner stays: " << frameless;
  EXPECT_EQ(geometryOf(frameless).width, 406) << frameless;
  EXPECT_EQ(geometryOf(frameless).height, 259) << frameless;
  const std::string framed = pressF2();
  EXPECT_NE(framed.find("IsViewable"), std::string::npos) << "lost after F2 twice: " << framed;
  EXPECT_EQ(geometryOf(framed).x, g.x) << framed;
  EXPECT_EQ(geometryOf(framed).y, g.y) << framed;

  // The close box (through the window manager) ends the program, which
  // writes its settings on the way out.
  const bool closed = desktop.closeViewer(viewer, id);
  EXPECT_TRUE(closed) << "the viewer did not close";
  EXPECT_TRUE(WIFEXITED(viewer.exitStatus()) && WEXITSTATUS(viewer.exitStatus()) == 0)
      << "status " << viewer.exitStatus();
  std::stringstream content(desktop.profile());
  EXPECT_NE(content.str().find("[WinPos]"), std::string::npos) << content.str();
  EXPECT_NE(content.str().find("Ontop=1"), std::string::npos) << content.str();
  // Never moved, so the default comes back: 1024 / 2 -+ 211 (the work area's
  // height depends on the window manager's task bar), 298 rows high. A saved
  // position taken from the client's idea instead of the server's creeps
  // a few pixels at every run.
  const int left = field(content.str(), "left="), right = field(content.str(), "right=");
  const int top = field(content.str(), "\ntop="), bottom = field(content.str(), "bottom=");  // not "Ontop="
  EXPECT_EQ(left, 301) << content.str();
  EXPECT_EQ(right, 723) << content.str();
  EXPECT_EQ(bottom - top, 298) << content.str();
}


// On a scaled desktop (Qt's scale factor 2, or Xft.dpi 144, a 150 % desktop)
// the saved position holds over five starts that never touch the window,
// and a drag moves the window by exactly the cursor's way.
TEST(MeriscaEndToEnd, PositionHoldsAndDragsFollowTheCursorOnScaledDesktops) {
  if (!trv::test::havePrivateShm()) GTEST_SKIP() << "no private /dev/shm: the real block is not touched";
  for (const char* tool : {"Xvfb", "icewm", "xdotool", "xwininfo", "xprop", "import", "icesh"})
    if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed";
  const struct {
    const char* what;
    std::vector<std::string> env;
    const char* resources;
    double ratio;  // device pixels per logical pixel
  } desktops[] = {
      {"QT_SCALE_FACTOR=2", {"QT_SCALE_FACTOR=2"}, "", 2.0},
      {"Xft.dpi 144", {}, "Xft.dpi:\t144", 1.5},
  };
  for (const auto& d : desktops) {
    SCOPED_TRACE(d.what);
    Desktop desktop(d.env);
    ASSERT_TRUE(desktop.hasDisplay()) << "Xvfb did not start";
    if (*d.resources) desktop.setResources(d.resources);
    ASSERT_TRUE(desktop.startWindowManager()) << "icewm did not start";

    std::vector<std::string> saved;
    for (int run = 0; run < 5; ++run) {
      auto viewer = desktop.startViewer();
      const std::string id = desktop.waitForViewerWindow();
      ASSERT_FALSE(id.empty()) << "run " << run << ": no Merisca window appeared";
      std::this_thread::sleep_for(500ms);
      if (run == 0) {
        const Geometry g = desktop.geometry(id);
        EXPECT_NEAR(g.width, 406 * d.ratio, 1) << "client width in device pixels";
        EXPECT_NEAR(g.height, 259 * d.ratio, 1) << "client height in device pixels";
        const fs::path shot = fs::path(STATION_BINARY_DIR) / "tests" /
                              (std::string("merisca_e2e_scaled_") + (d.ratio == 2.0 ? "200" : "150") + ".png");
        capture(desktop.x() + "import -window " + id + " " + shot.string());
        std::printf("screenshot: %s\n", shot.c_str());
      }
      ASSERT_TRUE(desktop.closeViewer(*viewer, id)) << "run " << run;
      saved.push_back(savedRect(desktop.profile()));
      EXPECT_EQ(saved.back(), saved.front()) << "run " << run << " moved the saved position";
    }

    // A drag of 60 x 40 device pixels by the client area.
    auto viewer = desktop.startViewer();
    const std::string id = desktop.waitForViewerWindow();
    ASSERT_FALSE(id.empty());
    std::this_thread::sleep_for(500ms);
    const Geometry before = desktop.geometry(id);
    const int cx = before.x + 200, cy = before.y + 120;
    capture(desktop.x() + "xdotool mousemove " + std::to_string(cx) + " " + std::to_string(cy) + " mousedown 1");
    for (int step = 1; step <= 6; ++step) {
      std::this_thread::sleep_for(60ms);
      capture(desktop.x() + "xdotool mousemove " + std::to_string(cx + 10 * step) + " " +
              std::to_string(cy + step * 40 / 6));
    }
    std::this_thread::sleep_for(300ms);
    capture(desktop.x() + "xdotool mouseup 1");
    std::this_thread::sleep_for(300ms);
    const Geometry after = desktop.geometry(id);
    EXPECT_NEAR(after.x - before.x, 60, 2) << "window moved " << after.x - before.x << " for a 60 pixel drag";
    EXPECT_NEAR(after.y - before.y, 40, 2) << "window moved " << after.y - before.y << " for a 40 pixel drag";
    ASSERT_TRUE(desktop.closeViewer(*viewer, id));
    const std::string ini = desktop.profile();
    EXPECT_NEAR(field(ini, "left=") - std::stoi(saved.front()), 60 / d.ratio, 1) << ini;
  }
}

}  // namespace

int main(int argc, char** argv) {
  trv::test::reexecWithPrivateShm(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
