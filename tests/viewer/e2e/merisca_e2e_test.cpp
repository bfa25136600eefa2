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

TEST(MeriscaEndToEnd, ShowsTheFaceAndTheFedTracesUnderARealWindowManager) {
  if (!trv::test::havePrivateShm()) GTEST_SKIP() << "no private /dev/shm: the real block is not touched";
  for (const char* tool : {"Xvfb", "icewm", "xdotool", "xwininfo", "xprop", "import", "icesh"})
    if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed";
  const fs::path merisca = fs::path(STATION_RUNTIME_DIR) / "merisca";
  ASSERT_TRUE(fs::exists(merisca)) << merisca;

  char tmpl[] = "/tmp/merisca_e2e_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl;
  // Removed last, after every child below has been ended, whatever failed.
  struct RemoveOnExit {
    fs::path path;
    ~RemoveOnExit() { fs::remove_all(path); }
  } cleanup{root};
  for (const char* d : {"work", "config", "home", "run"}) fs::create_directories(root / d);
  fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);

  // Xvfb picks a free display and tells its number through the pipe.
  int displayPipe[2];
  ASSERT_EQ(::pipe(displayPipe), 0);
  Child xvfb({"Xvfb", "-displayfd", std::to_string(displayPipe[1]), "-screen", "0", "1024x768x24", "-nolisten",
              "tcp"},
             {}, root, displayPipe[1]);
  ::close(displayPipe[1]);
  std::string number;
  for (char c; ::read(displayPipe[0], &c, 1) == 1 && c != '\n';) number += c;
  ::close(displayPipe[0]);
  ASSERT_FALSE(number.empty()) << "Xvfb did not start";
  const std::string display = ":" + number;
  const std::vector<std::string> env = {"DISPLAY=" + display, "HOME=" + (root / "home").string(),
                                        "XDG_CONFIG_HOME=" + (root / "config").string(),
                                        "XDG_RUNTIME_DIR=" + (root / "run").string(), "QT_QPA_PLATFORM=xcb"};
  const std::string x = "DISPLAY=" + display + " ";

  Child icewm({"icewm"}, env, root);
  // The window manager is ready once it announces itself on the root window.
  bool wmReady = false;
  for (int i = 0; i < 200 && !wmReady; ++i) {
    std::this_thread::sleep_for(50ms);
    wmReady = capture(x + "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") != std::string::npos;
  }
  ASSERT_TRUE(wmReady) << "icewm did not start";
  BlockWriter writer;
  Child viewer({merisca.string()}, env, root / "work");

  // The visible window named Merisca (Qt's helper windows are 1 x 1 or unmapped).
  std::string id, info;
  Geometry g;
  for (int i = 0; i < 200 && id.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    std::stringstream ids(capture(x + "xdotool search --onlyvisible --name '^Merisca$' 2>/dev/null"));
    for (std::string candidate; ids >> candidate;) {
      info = capture(x + "xwininfo -id " + candidate);
      g = geometryOf(info);
      if (g.width > 100) {
        id = candidate;
        break;
      }
    }
  }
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
  const std::string frameless = pressF2();
  EXPECT_NE(frameless.find("IsViewable"), std::string::npos) << frameless;
  EXPECT_EQ(geometryOf(frameless).width, 406) << frameless;
  EXPECT_EQ(geometryOf(frameless).height, 259) << frameless;
  const std::string framed = pressF2();
  EXPECT_NE(framed.find("IsViewable"), std::string::npos) << "lost after F2 twice: " << framed;
  EXPECT_EQ(geometryOf(framed).x, g.x) << framed;
  EXPECT_EQ(geometryOf(framed).y, g.y) << framed;

  // The close box (through the window manager) ends the program, which
  // writes its settings on the way out.
  // (Asked again if the window manager was still busy with the frame.)
  bool closed = false;
  for (int attempt = 0; attempt < 3 && !closed; ++attempt) {
    capture(x + "icesh -window " + id + " close");
    closed = viewer.waitExit(2000ms);
  }
  EXPECT_TRUE(closed) << "the viewer did not close";
  EXPECT_TRUE(WIFEXITED(viewer.exitStatus()) && WEXITSTATUS(viewer.exitStatus()) == 0)
      << "status " << viewer.exitStatus();
  std::ifstream ini(root / "config" / "Halvenor" / "Merisca.ini");
  std::stringstream content;
  content << ini.rdbuf();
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

}  // namespace

int main(int argc, char** argv) {
  trv::test::reexecWithPrivateShm(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
