// A program in the background through the shell, its output in a file,
// ended with SIGTERM (and waited for) at the end of the test: the station
// or the board simulator of an end-to-end test.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "tools/replay/replay_process.h"

namespace trv::testing {

class BackgroundProcess {
 public:
  BackgroundProcess(const std::string& command, const std::filesystem::path& output) : output_(output) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string line = "exec " + command + " >" + output.string() + " 2>&1";
      ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~BackgroundProcess() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  std::string output() const { return readFile(output_); }
  // Group 1 of the first match of `pattern` in the output (the whole match
  // when it has no group) once it is there; empty after `limit`.
  std::string await(const std::string& pattern, std::chrono::milliseconds limit = std::chrono::seconds(15)) const {
    const std::regex re(pattern);
    for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      std::smatch m;
      const std::string text = output();
      if (std::regex_search(text, m, re)) return m.size() > 1 ? m[1].str() : m[0].str();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
  }

 private:
  std::filesystem::path output_;
  pid_t pid_ = -1;
};

}  // namespace trv::testing
