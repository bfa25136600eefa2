// The serial adapter and the reception on real pseudo-terminals, with the
// real station and receive loop behind them.
#include "platform/serial_port.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "acquisition/monitor_settings.h"
#include "acquisition/receive_loop.h"
#include "acquisition/serial_reception.h"
#include "acquisition/station.h"
#include "platform/pty.h"
#include "tools/boardsim/frame_tap.h"

namespace trv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using trv::testing::FrameTap;
using trv::testing::numberedFrame;
using trv::testing::oneTo;
using trv::testing::waitUntil;

// Records each UI call as a string so a test can compare the whole sequence, such as running, a
// message and then idle on a failed start.
class RecordingUi : public ReceptionUi {
 public:
  std::vector<std::string> events;
  void setRunningLook() override { events.push_back("running"); }
  void setIdleLook() override { events.push_back("idle"); }
  void showMessage(std::string_view t) override { events.push_back("message:" + std::string(t)); }
};

// The real station and loop, read through a tap that sees every frame.
class TappedStationWork : public ReceptionWork {
 public:
  explicit TappedStationWork(Station& s) : station_(s) {}
  void resetForStart() override { station_.resetForStart(); }
  // The source is wrapped in a FrameTap so the test learns every sequence number and the count of
  // reads. Both are copied only after runReceiveLoop returns, so they are valid once the stop has
  // completed.
  void receive(ByteSource& source, const std::atomic<int>& stop, std::atomic<int>& frames) override {
    FrameTap tap(source);
    runReceiveLoop(tap, station_, stop, frames);
    sequences = tap.sequences();
    reads = tap.reads.load();
  }
  void closeRecording() override { station_.closeRecording(); }
  std::vector<std::uint32_t> sequences;
  int reads = 0;

 private:
  Station& station_;
};

// A temporary ports folder with COM entries, and an empty /dev so that no
// real device of the machine takes part.
class PortsFolder {
 public:
  PortsFolder() {
    // The pid plus a counter for each process gives every instance its own root, so instances
    // alive at the same time, or made one after another, never share a folder.
    root_ = fs::temp_directory_path() / ("serial-port-test-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(counter_++));
    fs::create_directories(root_ / "ports");
    fs::create_directories(root_ / "dev");
  }
  ~PortsFolder() {
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void link(int com, const fs::path& target) { fs::create_symlink(target, root_ / "ports" / portEntryName(com)); }
  PortTable table() const {
    PortTableFolders f;
    f.devDir = root_ / "dev";
    f.sysClassTtyDir = root_ / "sys";
    f.portsDir = root_ / "ports";
    // root/sys is never created and dev stays empty, so with probing off, only the links in ports
    // produce COM numbers.
    f.probeUarts = false;
    return PortTable(f);
  }
  const fs::path& root() const { return root_; }

 private:
  static inline int counter_ = 0;
  fs::path root_;
};

PtyPair makePty() {
  std::string error;
  auto pty = openPty(error);
  // An exception here fails the calling test instead of letting it go on without a pty.
  if (!pty) throw std::runtime_error(error);
  return std::move(*pty);
}

// Writes frames 1..count at framesPerSecond on absolute deadlines.
void writeFrames(int fd, std::uint32_t count, double framesPerSecond) {
  // At 100 frames a second, the period is 10 ms.
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / framesPerSecond));
  auto deadline = Clock::now();
  for (std::uint32_t k = 1; k <= count; ++k) {
    const FrameBytes f = numberedFrame(k);
    writeWithin(fd, f, 1000);
    // Deadlines are absolute, so time spent in writeWithin does not add up: frame k starts about
    // k-1 periods after the first frame.
    deadline += period;
    std::this_thread::sleep_until(deadline);
  }
}

struct Reception {
  AcquisitionSettings settings;
  // Declaration order matters here: station is built from settings, and work is built from
  // station.
  Station station{settings};
  TappedStationWork work{station};
  RecordingUi ui;
  std::atomic<int> frameCount{0};
  ReceptionHooks hooks() {
    ReceptionHooks h;
    h.sleep = [](std::chrono::milliseconds) {};  // the settle second is not what these test
    return h;
  }
};

// A board on a pty registered as COM<com>, and reception started on it.
struct PtyReception {
  explicit PtyReception(int com) {
    // Every member below is built before this body runs. StartReception takes a zero-based
    // setting, so COM com is setting com-1.
    ports.link(com, pty.slavePath);
    reception.StartReception(com - 1);
  }
  // Asks for the stop and runs the 10 ms ticks until it has completed;
  // returns how long that took.
  Clock::duration stop() {
    const auto t0 = Clock::now();
    reception.RequestStop();
    // RequestStop only asks. CompleteStop is then called every 10 ms until receptionActive drops
    // to 0, and the 5 s cap makes a stop that never completes fail the timing checks instead of
    // hanging the test.
    while (reception.receptionActive.load() != 0 && Clock::now() - t0 < 5s) {
      reception.CompleteStop();
      std::this_thread::sleep_for(10ms);
    }
    return Clock::now() - t0;
  }

  PtyPair pty = makePty();
  PortsFolder ports;
  SerialPort port{ports.table()};
  Reception rx;
  // Declared last so that it is built after, and destroyed before, the pty, port and records it
  // refers to.
  SerialReception reception{port, rx.work, rx.ui, rx.frameCount, rx.hooks()};
};

TEST(SerialPort, SilentPortReadReturnsNothingAfterAboutHalfASecond) {
  PtyPair pty = makePty();
  SerialPort port;
  ASSERT_TRUE(port.openDevice(pty.slavePath));
  ASSERT_TRUE(port.setQueues() && port.purge() && port.configureLine() && port.setTimeouts());
  std::uint8_t buf[64];
  const auto t0 = Clock::now();
  // With nothing sent, read waits out the port's timeout and returns 0. The bounds accept about
  // half a second.
  EXPECT_EQ(port.read(buf), 0u);
  const auto waited = Clock::now() - t0;
  EXPECT_GT(waited, 400ms);
  EXPECT_LT(waited, 1500ms);

  const std::uint8_t bytes[] = {1, 2, 3};
  ASSERT_EQ(writeWithin(pty.master.get(), bytes, 100), 3u);
  const auto t1 = Clock::now();
  ASSERT_EQ(port.read(buf), 3u);
  EXPECT_LT(Clock::now() - t1, 400ms) << "a byte that is there comes at once";
  // The sum only checks that the three bytes 1, 2 and 3 arrived.
  EXPECT_EQ(buf[0] + buf[1] + buf[2], 6);
}

TEST(SerialPort, SecondOpenOfTheSamePortIsRefusedUntilTheFirstCloses) {
  PtyPair pty = makePty();
  PortsFolder ports;
  ports.link(5, pty.slavePath);
  SerialPort first(ports.table());
  ASSERT_TRUE(first.open(5));

  SerialPort second(ports.table());
  EXPECT_FALSE(second.open(5));
  EXPECT_FALSE(second.isOpen());

  // Through reception: the message of the open step, and reception idle.
  Reception rx;
  SerialReception reception(second, rx.work, rx.ui, rx.frameCount, rx.hooks());
  // Setting 4 is COM5, which the first port still holds.
  reception.StartReception(4);
  EXPECT_EQ(rx.ui.events, (std::vector<std::string>{"running", "message:" + std::string(kMsgPortOpen), "idle"}));
  EXPECT_EQ(reception.state.load(), kIdle);
  EXPECT_EQ(reception.receptionActive.load(), 0);

  first.close();
  EXPECT_TRUE(second.open(5)) << "the lock goes with the first holder";
}

TEST(SerialPort, EntryThatIsNotATerminalFailsAtTheLineSettings) {
  PortsFolder ports;
  const fs::path regular = ports.root() / "plain.bin";
  std::ofstream(regular) << "not a terminal";
  ports.link(1, regular);
  ports.link(2, "/dev/null");
  ports.link(3, ports.root() / "nowhere");
  struct Case {
    int setting;
    std::string_view message;
  };
  // Setting 0 is COM1, a regular file, and setting 1 is COM2, /dev/null: both open but fail at the
  // line settings. COM3 points nowhere and COM42 has no entry, so both fail at the open step.
  for (const Case& c : {Case{0, kMsgLine}, Case{1, kMsgLine}, Case{2, kMsgPortOpen}, Case{41, kMsgPortOpen}}) {
    SCOPED_TRACE("setting " + std::to_string(c.setting));
    SerialPort port(ports.table());
    Reception rx;
    SerialReception reception(port, rx.work, rx.ui, rx.frameCount, rx.hooks());
    reception.StartReception(c.setting);
    EXPECT_EQ(rx.ui.events, (std::vector<std::string>{"running", "message:" + std::string(c.message), "idle"}));
    EXPECT_EQ(reception.state.load(), kIdle);
    EXPECT_EQ(reception.receptionActive.load(), 0);
    EXPECT_FALSE(port.isOpen());
  }
}

TEST(SerialPort, StreamAtOneHundredFramesASecondArrivesWholeAndInOrder) {
  PtyReception t(3);
  ASSERT_EQ(t.reception.state.load(), kRunning);

  constexpr std::uint32_t kFrames = 300;  // three seconds
  writeFrames(t.pty.master.get(), kFrames, 100.0);
  // After the writer's three seconds, the remaining frames must arrive within 2 s.
  ASSERT_TRUE(waitUntil([&] { return t.rx.frameCount.load() >= static_cast<int>(kFrames); }, 2000ms));

  EXPECT_LT(t.stop(), 2s);
  EXPECT_EQ(t.rx.frameCount.load(), static_cast<int>(kFrames));
  // A lost, repeated or reordered frame makes the recorded sequences differ.
  EXPECT_EQ(t.rx.work.sequences, oneTo(kFrames));
  EXPECT_FALSE(t.port.isOpen());
  EXPECT_EQ(t.rx.ui.events.back(), "idle");
}

TEST(SerialPort, PauseOverHalfASecondInsideAFrameDropsThatFrameOnly) {
  PtyPair pty = makePty();
  SerialPort port;
  ASSERT_TRUE(port.openDevice(pty.slavePath));
  // The loop runs straight over the port, without SerialReception, so only the line settings and
  // timeouts are needed.
  ASSERT_TRUE(port.configureLine() && port.setTimeouts());
  AcquisitionSettings settings;
  Station station(settings);
  std::atomic<int> stop{0}, frames{0};
  FrameTap tap(port);
  std::jthread loop([&] { runReceiveLoop(tap, station, stop, frames); });

  for (std::uint32_t k = 1; k <= 6; ++k) {
    const FrameBytes f = numberedFrame(k);
    if (k == 3) {  // half of frame 3, a stall, and the board goes on with frame 4
      writeWithin(pty.master.get(), std::span(f).first(21), 100);
      // 700 ms is longer than the half-second read timeout. The test expects the 21 bytes of frame
      // 3 to be dropped and frame 4 to be read whole.
      std::this_thread::sleep_for(700ms);
      continue;
    }
    writeWithin(pty.master.get(), f, 100);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(waitUntil([&] { return frames.load() >= 5; }, 2000ms));
  // Setting stop lets runReceiveLoop return, and join waits for that before tap is read.
  stop = 1;
  loop.join();
  EXPECT_EQ(tap.sequences(), (std::vector<std::uint32_t>{1, 2, 4, 5, 6}));
  EXPECT_EQ(frames.load(), 5);
}

TEST(SerialPort, StopWhileTheBoardIsSilentCompletesPromptly) {
  PtyReception t(1);
  ASSERT_EQ(t.reception.state.load(), kRunning);
  // The pause lets the receive loop settle into a read with nothing to read before the stop is
  // asked.
  std::this_thread::sleep_for(100ms);
  EXPECT_LT(t.stop(), 2s);
  EXPECT_EQ(t.reception.state.load(), kIdle);
  EXPECT_FALSE(t.port.isOpen());
  SerialPort again(t.ports.table());
  EXPECT_TRUE(again.open(1)) << "the port is free again";
}

TEST(SerialPort, DeviceThatDisappearsLeavesReceptionRunningWithoutSpinning) {
  PtyReception t(1);
  ASSERT_EQ(t.reception.state.load(), kRunning);
  writeFrames(t.pty.master.get(), 10, 100.0);
  ASSERT_TRUE(waitUntil([&] { return t.rx.frameCount.load() == 10; }, 2000ms));

  // Closing both ends of the pty makes the open port see a hang-up.
  t.pty.slave.reset();
  t.pty.master.reset();  // the board is unplugged: hang-up on the reader's side
  // std::clock counts this process's CPU time, so a loop retrying at once would use most of the
  // 1.6 s.
  const std::clock_t cpu0 = std::clock();
  std::this_thread::sleep_for(1600ms);
  const double cpuSeconds = double(std::clock() - cpu0) / CLOCKS_PER_SEC;
  // The hang-up alone does not stop reception; it stays running until a stop is asked.
  EXPECT_EQ(t.reception.state.load(), kRunning);
  EXPECT_LT(cpuSeconds, 0.3) << "a hung-up device must not make the loop spin";

  EXPECT_LT(t.stop(), 2s);
  EXPECT_FALSE(t.port.isOpen());
  // About one read per 500 ms after the hang-up, not thousands.
  EXPECT_LE(t.rx.work.reads, 30);
  // No frame arrives after the hang-up.
  EXPECT_EQ(t.rx.frameCount.load(), 10);
}

}  // namespace
}  // namespace trv::platform
