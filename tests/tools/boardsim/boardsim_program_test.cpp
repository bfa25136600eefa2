// The real trevalo-boardsim process: its files, its pseudo-terminal read
// through the serial adapter and the receive loop, its COM registration and
// its signals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/receive_loop.h"
#include "acquisition/receive_rate_counter.h"
#include "acquisition/serial_reception.h"
#include "acquisition/station.h"
#include "platform/serial_port.h"
#include "station_version.h"
#include "tools/boardsim/frame_tap.h"

namespace trv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using trv::testing::frameSequence;
using trv::testing::waitUntil;

const fs::path kSimulator = fs::path(STATION_RUNTIME_DIR) / "trevalo-boardsim";

// A running simulator with its standard output and error on pipes.
class Simulator {
 public:
  Simulator(const std::vector<std::string>& args, const fs::path& configHome = {},
            const fs::path& program = kSimulator) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      if (!configHome.empty()) ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Simulator() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }
  // The first line of standard output: the device path.
  std::string firstLine() {
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  void signal(int sig) { ::kill(pid_, sig); }
  // Exit status, or -1 if it did not exit normally.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string errors() {
    std::string s;
    char buf[256];
    for (ssize_t n; (n = ::read(err_, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
    return s;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
};

class TempDir {
 public:
  TempDir() : path_(fs::temp_directory_path() / ("boardsim-test-" + std::to_string(::getpid()) + "-" + std::to_string(n_++))) {
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  static inline int n_ = 0;
  fs::path path_;
};

std::vector<FrameBytes> framesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<FrameBytes> frames(bytes.size() / kFrameBytes);
  for (std::size_t i = 0; i < frames.size(); ++i)
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i * kFrameBytes), kFrameBytes, frames[i].begin());
  EXPECT_EQ(bytes.size() % kFrameBytes, 0u) << file;
  return frames;
}

TEST(BoardSimulatorProgram, WritesTheRequestedFramesAndFaultsToAFile) {
  TempDir dir;
  const fs::path file = dir.path() / "stream.bin";
  Simulator sim({"--out", file.string(), "--frames", "120", "--rate", "274", "--bad-sum-every", "10",
                 "--nan-every", "6"});
  EXPECT_EQ(sim.firstLine(), file.string());
  EXPECT_EQ(sim.wait(), 0) << sim.errors();
  const auto frames = framesOf(file);
  ASSERT_EQ(frames.size(), 120u);
  for (std::uint32_t k = 1; k <= frames.size(); ++k) {
    const FrameBytes& f = frames[k - 1];
    EXPECT_EQ(frameChecksum(f) == storedChecksum(f), k % 10 != 0) << "frame " << k;
    EXPECT_EQ(std::isnan(fieldValue(f, kAccelY)), k % 6 == 0) << "frame " << k;
    EXPECT_EQ(frameSequence(f), k);
  }
}

TEST(BoardSimulatorProgram, SendsAJmaRecordAfterTenSecondsOfQuiet) {
  TempDir dir;
  const fs::path file = dir.path() / "record.bin";
  Simulator sim({"--out", file.string(), "--record", std::string(STATION_DATA_DIR) + "/jma/AA06EA01.csv",
                 "--scale", "10", "--frames", "1003", "--rate", "274"});
  EXPECT_EQ(sim.wait(), 0) << sim.errors();
  const auto frames = framesOf(file);
  ASSERT_EQ(frames.size(), 1003u);
  EXPECT_LT(std::abs(fieldValue(frames[999], kAccelX)), 0.03f) << "still quiet";
  // The record's first rows "ns,ew,ud": -0.018,0.000,-0.017 / -0.035,0.011,-0.018; X is EW, Y is NS.
  EXPECT_FLOAT_EQ(fieldValue(frames[1000], kAccelY), -0.18f);
  EXPECT_FLOAT_EQ(fieldValue(frames[1000], kAccelZ), -0.17f);
  EXPECT_FLOAT_EQ(fieldValue(frames[1001], kAccelX), 0.11f);
}

TEST(BoardSimulatorProgram, BadOptionsExitWithTwoAndSayWhy) {
  const std::vector<std::vector<std::string>> cases = {
      {"--rate", "500"}, {"--what"}, {"--record", "/nonexistent/file.csv"}, {"--raw", "/nonexistent/raw.bin"},
      {"--from", "400", "--record", std::string(STATION_DATA_DIR) + "/jma/AA06EA01.csv"}};  // a 300-s record
  for (const auto& args : cases) {
    Simulator sim(args);
    EXPECT_EQ(sim.wait(), 2) << args[0];
    const std::string err = sim.errors();
    EXPECT_NE(err.find("trevalo-boardsim: "), std::string::npos) << err;
    EXPECT_NE(err.find(args[0] == "--what" ? "--what" : args.back()), std::string::npos) << err;
  }
}

// The measured reception run answers --help and --version like every program.
TEST(RxMeterProgram, AnswersHelpAndVersion) {
  const fs::path meter = fs::path(STATION_RUNTIME_DIR) / "trevalo-rxmeter";
  Simulator help({"--help"}, {}, meter);
  EXPECT_EQ(help.firstLine(), "Usage: trevalo-rxmeter DEVICE SECONDS");
  EXPECT_EQ(help.wait(), 0) << help.errors();
  Simulator version({"--version"}, {}, meter);
  EXPECT_EQ(version.firstLine(), std::string("trevalo-rxmeter ") + TRV_STATION_VERSION);
  EXPECT_EQ(version.wait(), 0) << version.errors();
  Simulator wrong({"/dev/null"}, {}, meter);
  EXPECT_EQ(wrong.wait(), 2);
  EXPECT_NE(wrong.errors().find("--help"), std::string::npos);
}

// The simulator registered as COM7, received by the real reception with the
// receive-rate counter running; then the simulator ends and the line hangs up.
TEST(BoardSimulatorProgram, RegisteredPortStreamsAboutOneHundredFramesASecondUntilItEnds) {
  TempDir config;
  Simulator sim({"--port", "7", "--seed", "3"}, config.path());
  const std::string device = sim.firstLine();
  ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
  const fs::path link = config.path() / "Halvenor" / "ports" / "COM7";
  ASSERT_EQ(fs::read_symlink(link), fs::path(device));

  platform::PortTableFolders folders;
  folders.devDir = config.path() / "no-dev";
  folders.portsDir = link.parent_path();
  platform::SerialPort port{platform::PortTable(folders)};
  AcquisitionSettings settings;
  Station station(settings);
  StationReceptionWork work(station);
  struct : ReceptionUi {
    void setRunningLook() override {}
    void setIdleLook() override {}
    void showMessage(std::string_view m) override { ADD_FAILURE() << m; }
  } ui;
  ReceiveRateCounter counter;
  counter.ChooseTimerPeriod();
  counter.StartCounter();
  SerialReception reception(port, work, ui, counter.frameCount);
  reception.StartReception(6);
  ASSERT_EQ(reception.state.load(), kRunning);

  // After two snapshots the last one covers a full second of reception.
  std::this_thread::sleep_for(2100ms);
  EXPECT_GE(counter.framesPerSecond.load(), 80);
  EXPECT_LE(counter.framesPerSecond.load(), 120);

  sim.signal(SIGTERM);
  EXPECT_EQ(sim.wait(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the entry goes with the simulator";

  // Silent, hung-up line: reception keeps running and the count falls to 0.
  EXPECT_TRUE(waitUntil([&] { return counter.framesPerSecond.load() == 0; }, 3s));
  EXPECT_EQ(reception.state.load(), kRunning);
  reception.RequestStop();
  EXPECT_TRUE(waitUntil([&] { return reception.state.load() == kIdle; }, 2s));
  reception.CompleteStop();
  EXPECT_EQ(reception.receptionActive.load(), 0);
  counter.StopCounter();
}

// Nothing goes out before a reader has opened the line: a reader that comes
// late still gets frame 1 first, and the tee file holds exactly the bytes
// that were sent.
TEST(BoardSimulatorProgram, WaitsForTheReaderAndTeesWhatItSends) {
  TempDir dir;
  const fs::path tee = dir.path() / "sent.bin";
  Simulator sim({"--wait-reader", "--lead-in-ms", "200", "--frames", "40", "--rate", "274", "--tee", tee.string()});
  const std::string device = sim.firstLine();
  ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
  std::this_thread::sleep_for(300ms);  // a late reader: frames sent now would be lost
  EXPECT_EQ(fs::file_size(tee), 0u) << "sent before anybody read";

  platform::SerialPort port;
  ASSERT_TRUE(port.openDevice(device));
  ASSERT_TRUE(port.configureLine());
  ASSERT_TRUE(port.setTimeouts());
  trv::testing::FrameTap tap(port);
  std::vector<std::uint8_t> received;
  std::array<std::uint8_t, 256> buf{};
  while (received.size() < 40 * kFrameBytes) {
    const std::size_t n = tap.read(buf);
    if (n == 0) break;  // 500 ms of silence
    received.insert(received.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
  }
  EXPECT_EQ(sim.wait(), 0) << sim.errors();
  EXPECT_EQ(tap.sequences(), trv::testing::oneTo(40));
  std::ifstream in(tee, std::ios::binary);
  const std::vector<std::uint8_t> sent((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(sent, received);
}

// A reader that never comes (the replay meant to read it failed at its
// start) ends the waiting simulator: status 1, one line, no frame sent and
// its port entry taken away again.
TEST(BoardSimulatorProgram, GivesUpWaitingForAReaderThatNeverComes) {
  TempDir dir;
  const fs::path tee = dir.path() / "sent.bin";
  Simulator sim({"--port", "11", "--wait-reader", "--wait-seconds", "1", "--tee", tee.string()}, dir.path());
  const std::string device = sim.firstLine();
  ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sim.wait(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "still waiting";
  EXPECT_EQ(sim.errors(), "trevalo-boardsim: nobody opened " + device + " within 1 s (--wait-seconds); no frame sent\n");
  EXPECT_EQ(fs::file_size(tee), 0u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "Halvenor" / "ports" / "COM11")));
}

// Every 500th frame spoiled on a back-to-back stream, through the real
// serial line into the receive loop: each spoiled frame gives 42 failed
// sums (the window slides over the bytes already read) and costs that
// frame alone, in the frames lost as in the frames received.
TEST(BoardSimulatorProgram, SpoiledFramesCostThemselvesAloneInTheReceivePath) {
  // 6010 frames: good ones follow the last spoiled frame (6000), as they
  // must for any loss to be seen.
  Simulator sim({"--wait-reader", "--lead-in-ms", "200", "--frames", "6010", "--rate", "274", "--bad-sum-every",
                 "500"});
  const std::string device = sim.firstLine();
  ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
  platform::SerialPort port;
  ASSERT_TRUE(port.openDevice(device));
  ASSERT_TRUE(port.configureLine());
  ASSERT_TRUE(port.setTimeouts());
  AcquisitionSettings settings;
  Station station(settings);
  std::atomic<int> stop{0}, frames{0};
  std::thread loop([&] { runReceiveLoop(port, station, stop, frames); });
  EXPECT_EQ(sim.wait(), 0);
  const std::string said = sim.errors();
  // The last frames are read and a read has timed out (the partial frame
  // and the last losses settled) once the count stands for 600 ms.
  for (int before = -1; before != frames.load();) {
    before = frames.load();
    std::this_thread::sleep_for(600ms);
  }
  stop = 1;
  loop.join();
  EXPECT_NE(said.find("12 frames spoiled (bad sum)"), std::string::npos) << said;
  EXPECT_EQ(frames.load(), 6010 - 12);
  EXPECT_EQ(station.assembler().badChecksums(), 12u * 42u);
  EXPECT_EQ(station.frameLoss().framesLost(), 12u);
}

TEST(BoardSimulatorProgram, LeavesAnEntryThatAnotherSimulatorTookOver) {
  TempDir config;
  Simulator sim({"--port", "9"}, config.path());
  const std::string device = sim.firstLine();
  const fs::path link = config.path() / "Halvenor" / "ports" / "COM9";
  ASSERT_EQ(fs::read_symlink(link), fs::path(device));
  fs::remove(link);
  fs::create_symlink("/dev/pts/other", link);  // someone else's now
  sim.signal(SIGINT);
  EXPECT_EQ(sim.wait(), 0);
  EXPECT_EQ(fs::read_symlink(link), fs::path("/dev/pts/other"));
}

}  // namespace
}  // namespace trv
