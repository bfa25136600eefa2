// trevalo-station end to end, as a real process on a real serial line (a
// pseudo-terminal: the test's own, or the board simulator's), with a private
// settings folder, lock folder and shared block.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "feed/mseed_decode.h"
#include "platform/pty.h"
#include "tools/replay/replay_process.h"

namespace trv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::bin;
using testing::readFile;
using testing::runCommand;
using testing::splitLines;

std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<std::string> fileNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A background process started through the shell, its output in a file.
// `prelude` runs in that shell first (a file size limit, say).
class Process {
 public:
  Process(const std::string& command, const fs::path& output, const std::string& prelude = "") : output_(output) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      const std::string line = prelude + "exec " + command + " >" + output.string() + " 2>&1";
      ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Process() {
    if (pid_ > 0 && status_ == kRunning) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  std::string output() const { return readFile(output_); }
  // Waits until the output holds `text` at least `times` times.
  bool waitFor(const std::string& text, std::size_t times = 1, std::chrono::milliseconds limit = 15s) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (countOf(output(), text) >= times) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  void signal(int number) const { ::kill(pid_, number); }
  // Sends the signal and returns the exit status (-1: it did not exit normally).
  int stop(int signal = SIGTERM) {
    ::kill(pid_, signal);
    return wait();
  }
  int wait() {
    int st = 0;
    ::waitpid(pid_, &st, 0);
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return status_;
  }

 private:
  static constexpr int kRunning = -2;
  fs::path output_;
  pid_t pid_ = -1;
  int status_ = kRunning;
};

// The network parts off: these runs must not publish to a broker that may
// run on this machine, nor take the web page's or the feed's port from a
// station that runs here (their own tests start them on free ports).
const std::string kNetworkOff = "[Mqtt]\nEnabled=false\n[Web]\nenabled=0\n[Network]\nArchive=0\nSeedLink=0\n";

// Private folders for one station run: settings (with the Trevalo.ini given,
// the network parts off), the ports folder, the lock folder, the data folder
// and a block name.
struct StationRun {
  explicit StationRun(const std::string& tag, const std::string& ini = "") : dir(tag) {
    fs::create_directories(dir.path() / "config" / "Halvenor" / "ports");
    fs::create_directories(dir.path() / "runtime");
    std::ofstream(dir.path() / "config" / "Halvenor" / "Trevalo.ini") << ini << kNetworkOff;
    env = "env XDG_CONFIG_HOME=" + (dir / "config") + " XDG_RUNTIME_DIR=" + (dir / "runtime") + " ";
  }
  std::string station(int com, const std::string& extra = "") const {
    return env + bin("trevalo-station") + " --port COM" + std::to_string(com) + " --data-dir " + (dir / "data") +
           " --block-name /trv_station_test_" + std::to_string(::getpid()) + extra;
  }
  std::string simulator(int com, const std::string& extra = "") const {
    return env + bin("trevalo-boardsim") + " --port " + std::to_string(com) + extra;
  }
  fs::path data(const char* sub) const { return dir.path() / "data" / sub; }

  testing::TempDir dir;
  std::string env;
};

TEST(StationService, SilentBoardWritesThePlaceholderLineAtTheMinuteAndHoldsTheLock) {
  StationRun run("trv_station_silent");
  // A board that sends nothing: a pseudo-terminal of our own, registered as COM61.
  std::string error;
  auto pty = platform::openPty(error);
  ASSERT_TRUE(pty) << error;
  fs::create_symlink(pty->slavePath, run.dir.path() / "config" / "Halvenor" / "ports" / "COM61");

  Process station("env -u INVOCATION_ID " + run.station(61, " --start-time '2026-12-16 12:00:58.300'"),
                  run.dir.path() / "station.out");
  ASSERT_TRUE(station.waitFor("COM61: receiving")) << station.output();

  // The monitor's lock is taken: a second copy refuses to start and says why.
  const auto second = runCommand(run.station(61) + " 2>&1", true);
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.out.find("already running"), std::string::npos) << second.out;

  ASSERT_TRUE(station.waitFor("status: receiving, 0 frames", 1, 5s)) << station.output();
  // Where everything is and how to stop it, in one line.
  EXPECT_NE(station.output().find("trevalo-station runs: settings " + (run.dir / "config") +
                                  "/Halvenor/Trevalo.ini, data " + (run.dir / "data") +
                                  ", journal this terminal (standard output); stop it with Ctrl+C (or SIGTERM)\n"),
            std::string::npos)
      << station.output();
  EXPECT_EQ(station.stop(), 0) << station.output();
  EXPECT_EQ(readFile(run.data("Observation") / "20261216.txt"),
            "2026-12-16,12:01:00,---.-,---.-,----.--,----.--,0,0\r\n");
}

TEST(StationService, SighupReloadsTheSettingsAndMovesToTheNewPort) {
  // COM63 from the settings ("Port"/"Number" is zero-based), no --port.
  StationRun run("trv_station_reload", "[Port]\nNumber=62\n");
  std::string error;
  auto first = platform::openPty(error);
  auto second = platform::openPty(error);
  ASSERT_TRUE(first && second) << error;
  const fs::path ports = run.dir.path() / "config" / "Halvenor" / "ports";
  fs::create_symlink(first->slavePath, ports / "COM63");
  fs::create_symlink(second->slavePath, ports / "COM64");

  Process station(run.env + bin("trevalo-station") + " --data-dir " + (run.dir / "data") +
                      " --block-name /trv_station_reload_" + std::to_string(::getpid()),
                  run.dir.path() / "station.out");
  ASSERT_TRUE(station.waitFor("COM63: receiving")) << station.output();
  std::ofstream(run.dir.path() / "config" / "Halvenor" / "Trevalo.ini") << "[Port]\nNumber=63\n" << kNetworkOff;
  station.signal(SIGHUP);
  ASSERT_TRUE(station.waitFor("COM64: receiving")) << station.output();
  const std::string ini = (run.dir / "config") + "/Halvenor/Trevalo.ini";
  EXPECT_NE(station.output().find("settings from " + ini + "\n"), std::string::npos) << station.output();
  EXPECT_NE(station.output().find("settings reloaded from " + ini + "\n"), std::string::npos) << station.output();

  // A file that cannot be read keeps the running settings (COM64, not the
  // defaults' COM1) and says why.
  struct Broken {
    const char* name;
    std::function<void()> make;
    const char* why;
  };
  const std::vector<Broken> broken{
      {"random bytes", [&] { std::ofstream(ini, std::ios::binary) << std::string("\x89\x01\xfe\x00\x7f=\xc3[", 9); },
       "holds none of the settings"},
      {"a FIFO", [&] { fs::remove(ini); ::mkfifo(ini.c_str(), 0600); }, "is not a regular file"},
      {"deleted", [&] { fs::remove(ini); }, "does not exist"},
  };
  for (std::size_t i = 0; i < broken.size(); ++i) {
    SCOPED_TRACE(broken[i].name);
    broken[i].make();
    station.signal(SIGHUP);
    const std::string line = "settings not reloaded: " + ini + " " + broken[i].why + "; the running settings stay";
    ASSERT_TRUE(station.waitFor(line)) << station.output();
  }
  const std::string said = station.output();
  EXPECT_EQ(countOf(said, "COM64: receiving"), 1u) << said;
  EXPECT_EQ(said.find("port is now COM1"), std::string::npos) << said;
  EXPECT_EQ(station.stop(), 0) << station.output();
}

// A file with only the network parts' sections is the settings file (its
// values apply), and every value that cannot be used is named with the
// value that stands in for it.
TEST(StationService, BadNetworkAndWebValuesAreNamedOneByOne) {
  StationRun run("trv_station_values");
  std::ofstream(run.dir.path() / "config" / "Halvenor" / "Trevalo.ini")
      << "[Network]\nArchive=0\nSeedLink=0\nLatitude=nan\nSeedLinkPort=-1\n"
         "[Web]\nenabled=0\nport=abc\n[Mqtt]\nEnabled=false\n";
  Process station(run.station(998875), run.dir.path() / "station.out");
  ASSERT_TRUE(station.waitFor("COM998875: not open")) << station.output();
  EXPECT_EQ(station.stop(), 0);
  const std::string said = station.output();
  EXPECT_NE(said.find("settings from " + (run.dir / "config") + "/Halvenor/Trevalo.ini\n"), std::string::npos) << said;
  EXPECT_EQ(said.find("using the defaults"), std::string::npos) << said;
  for (const char* line : {"[Network] Latitude must be a number from -90 to 90; using 0\n",
                           "[Network] SeedLinkPort must be a whole number from 0 to 65535; using 18000\n",
                           "[Web] port must be a whole number from 0 to 65535; using 8088\n"}) {
    EXPECT_EQ(countOf(said, line), 1u) << line << said;
  }
  // The file said "off": neither the archive nor the page runs.
  EXPECT_EQ(said.find("miniSEED archive in"), std::string::npos) << said;
  EXPECT_EQ(said.find("web page at"), std::string::npos) << said;
}

// The station metadata is a file like any other: when it cannot be written
// (a file stands where the archive's folder would be) the service says so
// at the start and at the end, and its exit status says that a write failed.
TEST(StationService, MetadataNotWrittenEndsWithThree) {
  StationRun run("trv_station_metadata");
  std::ofstream(run.dir.path() / "blocked") << "a file, not a folder\n";
  std::ofstream(run.dir.path() / "config" / "Halvenor" / "Trevalo.ini")
      << "[Network]\nArchive=1\nSeedLink=0\nArchiveFolder=" << (run.dir / "blocked") << "/Archive\n"
      << "[Web]\nenabled=0\n[Mqtt]\nEnabled=false\n";
  Process station(run.station(998873), run.dir.path() / "station.out");
  ASSERT_TRUE(station.waitFor("COM998873: not open")) << station.output();
  EXPECT_EQ(station.stop(), 3) << station.output();
  const std::string said = station.output();
  EXPECT_NE(said.find("station metadata not written: "), std::string::npos) << said;
  EXPECT_NE(said.find("station metadata (StationXML) not written"), std::string::npos) << said;
  EXPECT_NE(said.find("stopped; every file is closed, but some writes failed"), std::string::npos) << said;
}

// Under the process's limits the service never aborts: an address space
// too small for its threads or too few descriptors for its event loop end
// it with one line and status 1; with a few more descriptors it runs and
// says the real reason of what fails. Every network part is on, on free
// ports, and MQTT points at a port where nothing listens.
// Descriptors above the standard three that a child started now would
// inherit (a test runner may hand its own pipes down): a descriptor limit for
// the child counts them too.
int inheritedDescriptors() {
  int n = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    const int flags = ::fcntl(fd, F_GETFD);
    if (fd > 2 && flags >= 0 && (flags & FD_CLOEXEC) == 0) ++n;
  }
  return n;
}

TEST(StationService, LimitsAreSaidNeverAnAbort) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve their shadow memory up front: an address space limit stops them first";
#endif
  StationRun run("trv_station_limits");
  std::ofstream(run.dir.path() / "config" / "Halvenor" / "Trevalo.ini")
      << "[Network]\nSeedLinkPort=0\n[Web]\nport=0\n[Mqtt]\nHost=localhost\nPort=1\n";
  for (const char* limit : {"ulimit -v 120000; ", "ulimit -n 8; "}) {
    SCOPED_TRACE(limit);
    // The redirection first: the shell needs a descriptor of its own for it.
    const auto r = runCommand("exec 2>&1; " + std::string(limit) + "exec " + run.station(998872), true);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(countOf(r.out, "trevalo-station: cannot go on: "), 1u) << r.out;
    EXPECT_EQ(r.out.find("terminate called"), std::string::npos) << r.out;
  }
  // A board on the line: the port exists, its open fails for want of a
  // descriptor, and so do the station metadata and the sockets.
  std::string error;
  auto pty = platform::openPty(error);
  ASSERT_TRUE(pty) << error;
  fs::create_symlink(pty->slavePath, run.dir.path() / "config" / "Halvenor" / "ports" / "COM998872");
  const std::string descriptors = std::to_string(12 + inheritedDescriptors());
  Process station("sh -c \"ulimit -n " + descriptors + "; exec " + run.station(998872) + "\"",
                  run.dir.path() / "station.out");
  ASSERT_TRUE(station.waitFor("COM998872: not open")) << station.output();
  EXPECT_EQ(station.stop(), 3) << station.output();
  const std::string said = station.output();
  EXPECT_NE(said.find("COM998872: cannot open the port: Too many open files\n"), std::string::npos) << said;
  EXPECT_NE(said.find("station metadata (StationXML) not written"), std::string::npos) << said;
  EXPECT_EQ(said.find("host name not found"), std::string::npos) << said;
}

// Port numbers beyond any port (or below COM1) are clamped at the start as
// the window's edges are, never wrapped: COM1 for a negative one. Both
// names lead to a pseudo-terminal of the test's own, never a real port.
// A port that cannot be opened is said in English in the journal.
TEST(StationService, PortNumbersAreClampedAndPortMessagesAreEnglish) {
  std::string error;
  auto pty = platform::openPty(error);
  ASSERT_TRUE(pty) << error;
  for (const auto& [stored, want] : std::vector<std::pair<std::string, std::string>>{
           {"2147483647", "COM999999"}, {"-7", "COM1"}, {"-2147483648", "COM1"}}) {
    StationRun run("trv_station_port", "[Port]\nNumber=" + stored + "\n");
    for (const char* name : {"COM1", "COM999999"}) {
      fs::create_symlink(pty->slavePath, run.dir.path() / "config" / "Halvenor" / "ports" / name);
    }
    Process station(run.env + bin("trevalo-station") + " --data-dir " + (run.dir / "data") +
                        " --block-name /trv_station_port_" + std::to_string(::getpid()),
                    run.dir.path() / "station.out");
    ASSERT_TRUE(station.waitFor(want + ": receiving")) << stored << "\n" << station.output();
    EXPECT_EQ(station.stop(), 0) << station.output();
    EXPECT_EQ(station.output().find("COM-"), std::string::npos) << station.output();
  }
  StationRun run("trv_station_noport");
  Process station(run.station(998877), run.dir.path() / "station.out");
  ASSERT_TRUE(station.waitFor("COM998877: not open; next attempt in 1 s")) << station.output();
  EXPECT_EQ(station.stop(), 0);
  EXPECT_NE(station.output().find("trevalo-station: COM998877: cannot open the port: No such file or directory\n"),
            std::string::npos)
      << station.output();
  EXPECT_EQ(station.output().find("\xE6\x8C\x87\xE5\xAE\x9A"), std::string::npos) << "the Japanese message";
}

TEST(StationService, StrongRecordGivesTheAccelerogramOfTheFileReplay) {
  // Recordings of at least 10 s; the start threshold is the default (-0.9).
  StationRun run("trv_station_record", "[WaveRec]\nwaveRecStopSec=10\n");
  const std::string record = std::string(STATION_SOURCE_DIR) + "/tests/tools/replay/data/AA06EA01_1100_2100.csv";
  const std::string clock = "'2026-12-16 12:00:50.000'";

  // 10 s of quiet, then 10 s of shaking; every byte sent is kept.
  std::FILE* sim = ::popen((run.simulator(78, " --wait-reader --frames 2000 --record " + record + " --tee " +
                                                  (run.dir / "sent.bin")) +
                            " 2>/dev/null")
                               .c_str(),
                           "r");
  ASSERT_NE(sim, nullptr);
  char device[256] = {};
  ASSERT_NE(std::fgets(device, sizeof device, sim), nullptr);
  Process station(run.station(78, " --frame-clock " + clock), run.dir.path() / "station.out");
  ASSERT_EQ(::pclose(sim), 0);
  ASSERT_TRUE(station.waitFor("the line has gone")) << station.output();
  EXPECT_EQ(station.stop(), 0) << station.output();
  const std::string said = station.output();
  EXPECT_NE(said.find("the line has gone after 2000 frames"), std::string::npos) << said;
  EXPECT_NE(said.find("recording started: "), std::string::npos) << said;
  EXPECT_NE(said.find("recording closed: "), std::string::npos) << said;

  const auto file = runCommand(bin("trevalo-replay") + " " + (run.dir / "sent.bin") + " --data-dir " +
                               (run.dir / "file") + " --clock " + clock + " --min-seconds 10 >/dev/null");
  ASSERT_EQ(file.status, 0);
  // The accelerograms and their event reports (summary, plot, events.csv
  // row): the same files, byte for byte, as the replay's.
  const auto names = fileNames(run.data("Accelerogram"));
  ASSERT_FALSE(names.empty());
  ASSERT_EQ(names, fileNames(run.dir.path() / "file" / "Accelerogram"));
  for (const char* kind : {".csv", ".txt", ".png"}) {
    EXPECT_TRUE(std::ranges::any_of(names, [&](const std::string& n) { return n.ends_with(kind) && n != "events.csv"; }))
        << "no " << kind << " file";
  }
  EXPECT_TRUE(std::ranges::count(names, std::string("events.csv")) == 1);
  EXPECT_NE(said.find("event report: "), std::string::npos) << said;
  EXPECT_EQ(said.find("event report failed"), std::string::npos) << said;
  for (const auto& name : names) {
    EXPECT_TRUE(readFile(run.data("Accelerogram") / name) == readFile(run.dir.path() / "file" / "Accelerogram" / name))
        << name << " differs";
  }
}

// The simulator with the faults given into the station on its port number,
// until the line has gone: what the station said and what the simulator
// said of the faults it put in.
void receiveFaultyBoard(StationRun& run, int portNumber, const std::string& faults, std::string& said,
                        std::string& simSaid) {
  std::FILE* sim =
      ::popen((run.simulator(portNumber, " --wait-reader" + faults) + " 2>" + (run.dir / "sim.err")).c_str(), "r");
  ASSERT_NE(sim, nullptr);
  char device[256] = {};
  ASSERT_NE(std::fgets(device, sizeof device, sim), nullptr);
  Process station(run.station(portNumber), run.dir.path() / "station.out");
  ASSERT_EQ(::pclose(sim), 0);
  ASSERT_TRUE(station.waitFor("the line has gone")) << station.output();
  EXPECT_EQ(station.stop(), 0) << station.output();
  said = station.output();
  simSaid = readFile(run.dir.path() / "sim.err");
}

// The simulator spoils three sums and stalls once (600 ms, longer than the
// read time-out, after half a frame): each spoiled frame costs 42 failed
// sums and that frame alone, the stall its cut frame and the 60 periods it
// lasted. The last status line says both counts, and every frame period is
// either received or counted as lost.
TEST(StationService, FramesLostAndChecksumFailuresAgreeWithTheFaultsPutIn) {
  StationRun run("trv_station_faults");
  std::string said, simSaid;
  ASSERT_NO_FATAL_FAILURE(receiveFaultyBoard(run, 77, " --frames 600 --bad-sum-every 170 --pause-every 580", said, simSaid));
  ASSERT_NE(simSaid.find("3 frames spoiled (bad sum), 61 frame periods withheld (pauses)"), std::string::npos)
      << simSaid;

  const auto last = said.rfind("status: not receiving, ");
  ASSERT_NE(last, std::string::npos) << said;
  unsigned long long received = 0, lost = 0, failures = 0;
  ASSERT_EQ(std::sscanf(said.c_str() + last, "status: not receiving, %llu frames, %llu frames lost, %llu checksum failures",
                        &received, &lost, &failures),
            3)
      << said.substr(last);
  EXPECT_EQ(failures, 3u * 42u) << said.substr(last);
  EXPECT_EQ(received, 600u - 3u - 1u) << said.substr(last);
  // The three spoiled frames, the cut one and the 60 periods of the stall.
  EXPECT_EQ(lost, 3u + 61u) << said.substr(last);
}

// The same faults with the archive on: the status line's frames lost are
// the spoiled frames and the periods the pauses withheld, and the archive,
// numbered by the same count, holds one sample per frame received with a
// gap of exactly that many samples.
TEST(StationService, FramesLostAreTheSameInTheStatusLineAndTheArchive) {
  StationRun run("trv_station_loss_archive");
  std::ofstream(run.dir.path() / "config" / "Halvenor" / "Trevalo.ini")
      << "[Network]\nArchive=1\nSeedLink=0\nArchiveFolder=" << (run.dir / "Archive") << "\n"
      << "[Web]\nenabled=0\n[Mqtt]\nEnabled=false\n";
  std::string said, simSaid;
  ASSERT_NO_FATAL_FAILURE(
      receiveFaultyBoard(run, 79, " --frames 1500 --bad-sum-every 170 --pause-every 580 --seed 4", said, simSaid));
  // Spoiled: frames 170, 340, ..., 1360; withheld: two pauses, each its
  // cut frame and 60 periods.
  ASSERT_NE(simSaid.find("8 frames spoiled (bad sum), 122 frame periods withheld (pauses)"), std::string::npos)
      << simSaid;

  const auto last = said.rfind("status: not receiving, ");
  ASSERT_NE(last, std::string::npos) << said;
  unsigned long long received = 0, lost = 0;
  ASSERT_EQ(std::sscanf(said.c_str() + last, "status: not receiving, %llu frames, %llu frames lost", &received, &lost), 2)
      << said.substr(last);
  EXPECT_EQ(received, 1500u - 8u - 2u) << said.substr(last);
  EXPECT_EQ(lost, 8u + 122u) << said.substr(last);

  std::vector<test::DecodedRecord> records;
  for (const auto& entry : fs::recursive_directory_iterator(run.dir.path() / "Archive")) {
    if (!entry.is_regular_file() || entry.path().filename().string().find(".HNZ.") == std::string::npos) continue;
    bool ok = false;
    for (auto& r : test::decodeFile(entry.path(), &ok)) records.push_back(std::move(r));
    ASSERT_TRUE(ok) << entry.path();
  }
  ASSERT_FALSE(records.empty()) << said;
  std::ranges::sort(records, {}, &test::DecodedRecord::startMicros);
  std::size_t samples = 0;
  std::int64_t gapSamples = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    samples += records[i].samples.size();
    if (i == 0) continue;
    const std::int64_t end =
        records[i - 1].startMicros + static_cast<std::int64_t>(records[i - 1].samples.size()) * 10000;
    gapSamples += (records[i].startMicros - end + 5000) / 10000;
  }
  EXPECT_EQ(samples, received);
  EXPECT_EQ(static_cast<unsigned long long>(gapSamples), lost) << records.size() << " records";
}

// Another program shrinks the shared block under the running service: the
// service makes it whole again within a second, says so in the journal and
// the status line, and goes on publishing. A block name that another user
// holds is said with that user's name, and that the viewer stays empty.
TEST(StationService, TheSharedBlockIsMadeWholeAgainOrItsHolderNamed) {
  StationRun run("trv_station_block");
  Process sim(run.simulator(76), run.dir.path() / "sim.out");
  ASSERT_TRUE(sim.waitFor("/dev/")) << sim.output();
  const std::string name = "/trv_station_test_" + std::to_string(::getpid());
  {
    Process station(run.station(76), run.dir.path() / "station.out");
    ASSERT_TRUE(station.waitFor("COM76: receiving")) << station.output();
    const int fd = ::shm_open(name.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    ASSERT_TRUE(station.waitFor("was shrunk by another program; made whole again, publishing goes on (1 in all)"))
        << station.output();
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 256);
    ::close(fd);
    EXPECT_EQ(station.stop(), 0) << station.output();
    const std::string said = station.output();
    EXPECT_NE(said.find("shared block shrunk 1 times, made whole again; lost nothing", said.rfind("status: ")),
              std::string::npos)
        << said;
  }
  if (::geteuid() != 0) return;  // only root can make an object that belongs to another user
  const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
  ::close(fd);
  Process station(run.station(76), run.dir.path() / "station2.out");
  ASSERT_TRUE(station.waitFor("COM76: receiving")) << station.output();
  EXPECT_EQ(station.stop(), 0);
  ::shm_unlink(name.c_str());
  EXPECT_NE(station.output().find("cannot open the shared block " + name + ": it belongs to user nobody (uid 65534); "
                                  "running without it, so the viewer (merisca) stays empty"),
            std::string::npos)
      << station.output();
}

// A recording cut short by a crash has no report: the next start finds it,
// says so, and makes its report in the background.
TEST(StationService, ReportsMissingAtTheStartAreMadeInTheBackground) {
  StationRun run("trv_station_backlog");
  const std::string record = std::string(STATION_SOURCE_DIR) + "/tests/tools/replay/data/AA06EA01_1100_2100.csv";
  ASSERT_EQ(runCommand(bin("trevalo-pack") + " " + record + " " + (run.dir / "rec.bin")).status, 0);
  ASSERT_EQ(runCommand(bin("trevalo-replay") + " " + (run.dir / "rec.bin") + " --data-dir " + (run.dir / "data") +
                       " --clock '2026-12-16 12:00:00.000' --start-si -3.0 --min-seconds 10 >/dev/null")
                .status,
            0);
  // The recording and its report: summary, plot, spectra, the events table
  // and its lock file.
  const auto names = fileNames(run.data("Accelerogram"));
  ASSERT_EQ(names.size(), 6u) << ::testing::PrintToString(names);
  const std::string recordingName = "20261216-120000.csv";
  ASSERT_NE(std::find(names.begin(), names.end(), recordingName), names.end()) << ::testing::PrintToString(names);
  const fs::path recording = run.data("Accelerogram") / recordingName;
  const std::string want = readFile(fs::path(recording).replace_extension(".txt"));
  // What a power loss leaves: the recording, whole rows, nothing else.
  for (const auto& name : names) {
    if (name != recordingName) fs::remove(run.data("Accelerogram") / name);
  }

  Process station(run.station(998876), run.dir.path() / "station.out");
  ASSERT_TRUE(station.waitFor("event report: ", 1, 30s)) << station.output();
  EXPECT_EQ(station.stop(), 0) << station.output();
  EXPECT_NE(station.output().find("1 recordings in " + run.data("Accelerogram").string() +
                                  " have no event report (interrupted by a crash or a power loss?): making them in "
                                  "the background"),
            std::string::npos)
      << station.output();
  EXPECT_EQ(readFile(fs::path(recording).replace_extension(".txt")), want);
  EXPECT_EQ(fileNames(run.data("Accelerogram")), names);
}

TEST(StationService, ReceivesAgainWhenTheBoardComesBack) {
  StationRun run("trv_station_reopen");
  auto first = std::make_unique<Process>(run.simulator(79), run.dir.path() / "sim1.out");
  ASSERT_TRUE(first->waitFor("/dev/")) << first->output();
  Process station(run.station(79), run.dir.path() / "station.out");
  ASSERT_TRUE(station.waitFor("COM79: receiving")) << station.output();
  std::this_thread::sleep_for(1s);

  first->stop();  // the board is unplugged
  ASSERT_TRUE(station.waitFor("the line has gone")) << station.output();
  std::this_thread::sleep_for(1500ms);  // it stays away through a reopen attempt or two
  Process second(run.simulator(79), run.dir.path() / "sim2.out");
  ASSERT_TRUE(station.waitFor("COM79: receiving", 2)) << station.output();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(station.stop(), 0);

  // Frames came after the return: the final count is well above the count
  // at the loss.
  const std::string said = station.output();
  const auto at = said.find("gone after ");
  ASSERT_NE(at, std::string::npos);
  const unsigned long long before = std::stoull(said.substr(at + 11));
  const auto last = said.rfind("status: not receiving, ");
  ASSERT_NE(last, std::string::npos) << said;
  const unsigned long long after = std::stoull(said.substr(last + 23));
  EXPECT_GT(after, before + 50) << said;
}

// The board goes away during strong shaking and comes back at rest: the
// recording of the shaking ends at the break, and the quiet board after the
// return records nothing. The acceleration filters' memory of the shaking
// once gave the fresh 10 s JMA window an intensity 5 of its own, and a
// phantom recording began 3 s after the return.
TEST(StationService, ABoardBackAtRestAfterShakingRecordsNothing) {
  StationRun run("trv_station_back_at_rest", "[WaveRec]\nwaveRecStopSec=5\n");
  const std::string record = std::string(STATION_SOURCE_DIR) + "/tests/tools/replay/data/AA06EA01_1100_2100.csv";
  // 10 s of quiet, then 5 s of shaking, sent fast; then the line goes.
  auto first = std::make_unique<Process>(
      run.simulator(82, " --wait-reader --lead-in-ms 0 --rate 274 --frames 1500 --record " + record),
      run.dir.path() / "sim1.out");
  ASSERT_TRUE(first->waitFor("/dev/")) << first->output();
  Process station(run.station(82), run.dir.path() / "station.out");
  ASSERT_TRUE(station.waitFor("the line has gone", 1, 30s)) << station.output();
  ASSERT_NE(station.output().find("recording started: "), std::string::npos) << station.output();
  Process second(run.simulator(82, " --rate 274 --frames 2000"), run.dir.path() / "sim2.out");
  ASSERT_TRUE(station.waitFor("COM82: receiving", 2)) << station.output();
  ASSERT_TRUE(station.waitFor("the line has gone", 2, 30s)) << station.output();
  EXPECT_EQ(station.stop(), 0) << station.output();
  const std::string said = station.output();
  EXPECT_EQ(countOf(said, "recording started: "), 1u) << said;
  EXPECT_EQ(countOf(said, "recording closed: "), 1u) << said;
}

TEST(StationService, SigtermDuringARecordingLeavesAWholeFile) {
  // Start at -3.0: the quiet board records from its first frame on.
  StationRun run("trv_station_sigterm", "[WaveRec]\nwaveRecStaSi=-30\n");
  Process sim(run.simulator(80), run.dir.path() / "sim.out");
  ASSERT_TRUE(sim.waitFor("/dev/")) << sim.output();
  Process station(run.station(80), run.dir.path() / "station.out");
  ASSERT_TRUE(station.waitFor("recording started: ")) << station.output();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(station.stop(), 0) << station.output();
  EXPECT_NE(station.output().find("recording closed: "), std::string::npos) << station.output();

  // The recording and, made before the service ended, its event report.
  const auto names = fileNames(run.data("Accelerogram"));
  ASSERT_EQ(names.size(), 6u) << ::testing::PrintToString(names);
  const std::string stem = fs::path(names[1]).stem();  // names[0] is its -spectra.csv
  EXPECT_EQ(names, (std::vector<std::string>{stem + "-spectra.csv", stem + ".csv", stem + ".png", stem + ".txt",
                                             "events.csv", "events.csv.lock"}));
  EXPECT_NE(station.output().find("event report: "), std::string::npos) << station.output();
  const std::string content = readFile(run.data("Accelerogram") / names[1]);
  ASSERT_TRUE(content.starts_with("\xEF\xBB\xBF"));
  ASSERT_TRUE(content.ends_with("\r\n"));
  const auto lines = splitLines(content);
  // No history before the first frame received, then at least a second of rows.
  ASSERT_GT(lines.size(), 2u + 100u) << "at least a second of rows";
  EXPECT_EQ(lines[1], "\r");
  for (std::size_t i = 2; i < lines.size(); ++i) {
    ASSERT_EQ(testing::splitFields(lines[i], ',').size(), 9u) << "row " << i << ": " << lines[i];
    ASSERT_TRUE(lines[i].ends_with("\r")) << "row " << i;
  }
}

// The programs copied into a folder of the run that `nobody` may enter:
// the checkout itself may lie in a private folder (mode 0700 or 0750).
// Empty, with the reason in `why`, when nobody cannot run them even there.
std::string copyForNobody(const fs::path& folder, std::string& why) {
  fs::create_directories(folder);
  for (const char* name : {"trevalo-station", "trevalo-boardsim"}) {
    fs::copy_file(bin(name), folder / name, fs::copy_options::overwrite_existing);
  }
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  const std::string asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  // Through env, as the runs below start them: setpriv itself may still
  // look up its program with root's rights, env no longer can.
  if (runCommand(asNobody + "env " + (folder / "trevalo-station").string() + " --help >/dev/null").status != 0) {
    why = "nobody cannot run programs from " + folder.string() + " (a parent folder is closed to other users)";
    return "";
  }
  return asNobody;
}

// Every write that fails is said when it fails and counted in the last
// status line, and the service ends with status 3: read-only data folders
// (no recording file can be created, no log line written), and a full disk
// (a file size limit of 32 KiB: the recording's first rows and every log
// line are refused), and an event report whose plot cannot be written (a
// folder stands at its name).
TEST(StationService, WritesThatFailAreSaidCountedAndEndWithThree) {
  struct Case {
    const char* name;
    bool readOnly;
    std::vector<std::string> said;
    bool reportBlocked = false;
  };
  const std::vector<Case> cases{
      {"read-only folders",
       true,
       {"accelerogram not recorded: its file could not be created in ", "observation line of 2026-12-16,12:01:00 lost",
        "cannot open", "recordings not created 1; observation lines 1"}},
      {"full disk",
       false,
       {"accelerogram rows refused by the file: ", "observation line of 2026-12-16,12:01:00 lost",
        "cannot write", "observation lines 1"}},
      {"report not written",
       false,
       {"recording started: ", "event report failed", "; event reports not made 1"},
       true},
  };
  const bool root = ::geteuid() == 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Start at -3.0: the quiet board records from its first frame on; the
    // wall clock crosses a minute two seconds after the start.
    StationRun run("trv_station_lost", "[WaveRec]\nwaveRecStaSi=-30\n");
    const fs::path accelerograms = run.data("Accelerogram");
    const fs::path observations = run.data("Observation");
    fs::create_directories(accelerograms);
    fs::create_directories(observations);
    std::string asUser;
    std::string prelude;
    std::string stationBin = bin("trevalo-station");
    std::string simulatorBin = bin("trevalo-boardsim");
    if (c.readOnly) {
      // Root may write anywhere: as root the simulator and the service run
      // as nobody, who owns the run's folders but may not write the two.
      if (root) {
        std::string why;
        asUser = copyForNobody(run.dir.path() / "bin", why);
        if (asUser.empty()) {
          std::printf("skipped the read-only case: %s\n", why.c_str());
          continue;
        }
        stationBin = (run.dir / "bin") + "/trevalo-station";
        simulatorBin = (run.dir / "bin") + "/trevalo-boardsim";
        for (const auto& entry : fs::recursive_directory_iterator(run.dir.path())) {
          ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
        }
        ASSERT_EQ(::chown(run.dir.path().c_str(), 65534, 65534), 0);
      }
      for (const fs::path& folder : {accelerograms, observations}) {
        fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
      }
    } else if (c.reportBlocked) {
      // The recording's name: the frame clock's start (it begins with the
      // first frame; nothing was received before it).
      fs::create_directory(accelerograms / "20261216-120050.png");
    } else {
      // 64 blocks of 512 bytes: the day's log is already longer, the
      // recording's rows outgrow it within three seconds, the service's own
      // output stays far below.
      prelude = "trap '' XFSZ; ulimit -f 64; ";
      std::ofstream(observations / "20261216.txt") << std::string(40000, 'x');
    }
    const auto swap = [](std::string command, const std::string& from, const std::string& to) {
      return command.replace(command.find(from), from.size(), to);
    };
    Process sim(asUser + swap(run.simulator(81), bin("trevalo-boardsim"), simulatorBin), run.dir.path() / "sim.out");
    ASSERT_TRUE(sim.waitFor("/dev/")) << sim.output();
    Process station(asUser + swap(run.station(81, " --start-time '2026-12-16 12:00:58.300'"
                                                  " --frame-clock '2026-12-16 12:00:50.000'"),
                                  bin("trevalo-station"), stationBin),
                    run.dir.path() / "station.out", prelude);
    ASSERT_TRUE(station.waitFor("status: receiving, ")) << station.output();
    ASSERT_TRUE(station.waitFor(c.said[0])) << station.output();
    EXPECT_EQ(station.stop(), 3) << station.output();
    const std::string said = station.output();
    for (const auto& line : c.said) EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
    const auto last = said.rfind("status: not receiving, ");
    ASSERT_NE(last, std::string::npos) << said;
    EXPECT_NE(said.find("; lost: accelerogram rows ", last), std::string::npos) << said;
    if (c.reportBlocked) EXPECT_NE(said.find("; event reports not made 1", last), std::string::npos) << said;
    EXPECT_EQ(said.find("lost nothing", last), std::string::npos) << said;
    EXPECT_NE(said.find("some writes failed", last), std::string::npos) << said;
    if (c.readOnly) {
      EXPECT_EQ(said.find("recording started: "), std::string::npos) << said;
      EXPECT_TRUE(fileNames(accelerograms).empty());
      EXPECT_TRUE(fileNames(observations).empty());
    }
  }
}

}  // namespace
}  // namespace trv
