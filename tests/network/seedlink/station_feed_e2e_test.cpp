// trevalo-station end to end on the board simulator's pseudo-terminal, with
// private settings, lock and data folders: a SeedLink client receives the
// same samples, at the same times, as the station's archive holds, and a
// SeedLink port that is taken leaves the station running without the feed.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "feed/sds_archive.h"
#include "network/seedlink/seedlink_test_client.h"
#include "tools/replay/replay_process.h"

extern char** environ;

namespace trv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A program of the runtime folder as a child process, its output in a file;
// killed at the end of the test if still running.
class Child {
 public:
  Child(const std::vector<std::string>& env, const std::vector<std::string>& args, const fs::path& output)
      : output_(output) {
    std::vector<std::string> envText(env);
    for (char** e = environ; *e != nullptr; ++e) envText.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  std::string output() const { return testing::readFile(output_); }
  // The first match of `pattern`'s group 1 in the output, within the time.
  std::string await(const std::string& pattern, std::chrono::milliseconds limit = 15s) const {
    const std::regex re(pattern);
    for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      std::smatch m;
      const std::string text = output();
      if (std::regex_search(text, m, re)) return m.size() > 1 ? m[1].str() : m[0].str();
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }
  int stop() {
    int status = 0;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  fs::path output_;
  pid_t pid_ = -1;
};

struct StationFolders {
  explicit StationFolders(const std::string& tag, const std::string& network) : dir(tag) {
    fs::create_directories(dir.path() / "config" / "Halvenor");
    fs::create_directories(dir.path() / "runtime");
    // Only the feed here: no broker, no web page.
    std::ofstream(dir.path() / "config" / "Halvenor" / "Trevalo.ini")
        << "[Mqtt]\nEnabled=false\n[Web]\nenabled=0\n[Network]\n" << network;
    env = {"XDG_CONFIG_HOME=" + (dir / "config"), "XDG_RUNTIME_DIR=" + (dir / "runtime"), "TZ=UTC"};
  }
  std::vector<std::string> station() const {
    return {testing::bin("trevalo-station"), "--port", "COM7", "--data-dir", dir / "data", "--block-name",
            "/trv_seedlink_e2e_" + std::to_string(::getpid())};
  }
  testing::TempDir dir;
  std::vector<std::string> env;
};

TEST(StationFeedEndToEnd, ClientGetsWhatTheArchiveHolds) {
  StationFolders run("trv_seedlink_e2e", "SeedLinkPort=0\nStation=E2E\n");
  Child board(run.env, {testing::bin("trevalo-boardsim"), "--port", "7"}, run.dir.path() / "board.out");
  ASSERT_FALSE(board.await("/dev/pts").empty()) << board.output();
  Child station(run.env, run.station(), run.dir.path() / "station.out");
  const std::string port = station.await("SeedLink feed on 127\\.0\\.0\\.1:([0-9]+)");
  ASSERT_FALSE(port.empty()) << station.output();
  ASSERT_FALSE(station.await("COM7: receiving").empty()) << station.output();

  test::SeedLinkTestClient client;
  ASSERT_TRUE(client.connect(static_cast<std::uint16_t>(std::stoi(port))));
  client.send("HELLO");
  EXPECT_EQ(client.readLine().value_or("").rfind("SeedLink v3.1", 0), 0u);
  client.readLine();
  for (const char* line : {"STATION E2E XX", "SELECT 00HNZ.D", "DATA 000000"}) {
    client.send(line);
    ASSERT_EQ(client.readLine(), "OK") << line;
  }
  client.send("END");
  std::map<std::int64_t, std::int32_t> received;
  // The feed holds the first 10 s after a reception start until its line
  // knows the board's rate; then live records come every second.
  auto first = client.readPacket(13s);
  ASSERT_TRUE(first) << "no live record after the line settled";
  for (const auto& s : test::samplesOf({first->record})) received.emplace(s.micros, s.counts);
  const auto until = std::chrono::steady_clock::now() + 4s;
  while (std::chrono::steady_clock::now() < until) {
    auto p = client.readPacket(2s);
    ASSERT_TRUE(p) << "live records come at least once a second";
    for (const auto& s : test::samplesOf({p->record})) received.emplace(s.micros, s.counts);
  }
  EXPECT_EQ(station.stop(), 0) << station.output();
  // The stop wrote the tail: the archive holds at least what was sent.
  std::map<std::int64_t, std::int32_t> archived;
  for (const auto& entry : fs::recursive_directory_iterator(run.dir.path() / "data" / "Archive")) {
    if (entry.path().filename().string().rfind("XX.E2E.00.HNZ.D.", 0) != 0) continue;
    for (const auto& s : test::samplesOf(test::decodeFile(entry.path()))) archived.emplace(s.micros, s.counts);
  }
  ASSERT_GT(received.size(), 300u);
  // Live records (a second each) and archive records (about four seconds)
  // each start at the fitted time of their first sample and run at the
  // nominal rate from there, so one sample's two times differ by the
  // board's drift within a record: well under a millisecond.
  for (const auto& [micros, counts] : received) {
    auto it = archived.lower_bound(micros - 1000);
    ASSERT_TRUE(it != archived.end() && it->first <= micros + 1000) << "sample at " << micros << " not in the archive";
    EXPECT_EQ(it->second, counts) << micros;
  }
  // The station's start date is settled in the settings file, and the
  // metadata's network, station and channels start on it.
  const std::string ini = testing::readFile(run.dir.path() / "config" / "Halvenor" / "Trevalo.ini");
  std::smatch date;
  ASSERT_TRUE(std::regex_search(ini, date, std::regex("StartDate=([0-9]{4}-[0-9]{2}-[0-9]{2})"))) << ini;
  const std::string xml = testing::readFile(run.dir.path() / "data" / "Archive" / "XX.E2E.xml");
  EXPECT_NE(xml.find("<Station code=\"E2E\" startDate=\"" + date[1].str() + "T00:00:00Z\">"), std::string::npos)
      << xml;
}

TEST(StationFeedEndToEnd, TakenPortLeavesTheStationRunningWithoutTheFeed) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t length = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  const std::string taken = std::to_string(ntohs(a.sin_port));

  StationFolders run("trv_seedlink_taken", "SeedLinkPort=" + taken + "\n");
  Child board(run.env, {testing::bin("trevalo-boardsim"), "--port", "7"}, run.dir.path() / "board.out");
  ASSERT_FALSE(board.await("/dev/pts").empty()) << board.output();
  Child station(run.env, run.station(), run.dir.path() / "station.out");
  EXPECT_FALSE(station.await("SeedLink port " + taken + " on 127.0.0.1 cannot be used .*without the live feed").empty())
      << station.output();
  EXPECT_FALSE(station.await("COM7: receiving").empty()) << station.output();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(station.stop(), 0) << station.output();
  EXPECT_NE(station.output().find("miniSEED archive in"), std::string::npos);
  ::close(fd);
}

// A folder where the ring file should be: the station says so once at the
// start, serves the live feed from memory, and its status line counts the
// records not saved instead of saying "lost nothing"; the exit status says
// that writes failed.
TEST(StationFeedEndToEnd, RingFileThatCannotBeWrittenIsCountedInTheStatusLine) {
  StationFolders run("trv_seedlink_ring_folder", "SeedLinkPort=0\nArchive=0\n");
  fs::create_directories(run.dir.path() / "data" / "SeedLink" / "ring" / "inside");
  Child board(run.env, {testing::bin("trevalo-boardsim"), "--port", "7"}, run.dir.path() / "board.out");
  ASSERT_FALSE(board.await("/dev/pts").empty()) << board.output();
  Child station(run.env, run.station(), run.dir.path() / "station.out");
  ASSERT_FALSE(station.await("SeedLink feed on 127\\.0\\.0\\.1:([0-9]+)").empty()) << station.output();
  ASSERT_FALSE(station.await("COM7: receiving").empty()) << station.output();
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(station.stop(), 3) << station.output();
  const std::string said = station.output();
  const std::string last = said.substr(said.rfind("status: "));
  EXPECT_EQ(last.find("lost nothing"), std::string::npos) << last;
  EXPECT_NE(last.find("SeedLink ring records not saved "), std::string::npos) << last;
  EXPECT_EQ(said.find("SeedLink ring not saved"), std::string::npos) << "said once at the start, not every second";
}

}  // namespace
}  // namespace trv
