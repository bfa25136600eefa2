// A program's run that an exception ends (the process's limits reached)
// gives one line on standard error and the program's failure status, never
// an abort; a run that ends normally keeps its own status.
#include "common/program_failure.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace trv {
namespace {

struct ChildResult {
  int status = -1;  // exit status; -1 when it did not exit (an abort)
  std::string said;  // standard error
};

// Runs `body` through runOrSayWhy in a forked child, so that a limit set
// there or an abort stays in the child.
ChildResult inChild(const std::function<int()>& body) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], STDERR_FILENO);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    std::_Exit(runOrSayWhy("trevalo-test", 7, body));
  }
  ::close(pipeFds[1]);
  ChildResult r;
  char buf[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) r.said.append(buf, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

const std::string kLimits = " (within this process's limits: see ulimit -v, -n and -u)\n";

TEST(ProgramFailure, WhatRanOutIsSaidInOneLineWithTheFailureStatus) {
  struct Case {
    const char* what;
    std::function<int()> body;
    int status;
    std::string said;
  };
  const std::vector<Case> cases{
      {"a normal end", [] { return 3; }, 3, ""},
      {"memory", []() -> int { throw std::bad_alloc(); }, 7, "trevalo-test: cannot go on: out of memory" + kLimits},
      {"descriptors",
       []() -> int { throw std::system_error(EMFILE, std::generic_category(), "epoll"); },
       7, "trevalo-test: cannot go on: Too many open files" + kLimits},
      {"threads",
       []() -> int { throw std::system_error(EAGAIN, std::generic_category(), "thread"); },
       7, "trevalo-test: cannot go on: no thread could be started (Resource temporarily unavailable)" + kLimits},
      {"anything else", []() -> int { throw std::runtime_error("epoll: Too many open files"); }, 7,
       "trevalo-test: cannot go on: epoll: Too many open files" + kLimits},
      {"not even an exception", []() -> int { throw 42; }, 7, "trevalo-test: cannot go on: unknown failure" + kLimits},
  };
  for (const Case& c : cases) {
    const ChildResult r = inChild(c.body);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.said;
    EXPECT_EQ(r.said, c.said) << c.what;
  }
}

// Threads that cannot be started under an address-space limit: what
// std::thread throws then is said, not "terminate called after throwing".
TEST(ProgramFailure, ThreadsBeyondTheAddressSpaceLimitAreSaidNotAborted) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve their shadow memory up front: an address space limit stops them first";
#endif
  const ChildResult r = inChild([] {
    const rlimit limit{64u << 20, 64u << 20};  // 64 MiB: a few thread stacks
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 99;
    std::vector<std::jthread> threads;
    for (int i = 0; i < 1000; ++i) threads.emplace_back([] {});
    return 0;
  });
  EXPECT_EQ(r.status, 7) << r.said;
  EXPECT_TRUE(r.said.starts_with("trevalo-test: cannot go on: no thread could be started")) << r.said;
  EXPECT_EQ(r.said.find("terminate called"), std::string::npos) << r.said;
}

}  // namespace
}  // namespace trv
