#include "platform/descriptor_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// In a child process of its own, since a lowered hard limit cannot be
// raised again: the soft limit goes up to the hard one, and the usable
// count stops at FD_SETSIZE.
TEST(DescriptorLimit, SoftLimitIsRaisedToTheHardOneAndCountedWithinSelectsReach) {
  struct Case {
    rlim_t soft, hard;
    rlim_t softAfter;
    std::size_t usable;
  };
  const Case cases[] = {
      {256, 256, 256, 256},
      {256, 512, 512, 512},
      {100, 4096, 4096, FD_SETSIZE},
  };
  rlimit given{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &given), 0);
  for (const Case& c : cases) {
    if (given.rlim_max != RLIM_INFINITY && given.rlim_max < c.hard) continue;  // a hard limit cannot go up
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // 0: as expected; 2: could not set; 3: the soft limit; 4: the count.
      const rlimit limit{c.soft, c.hard};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
      const std::size_t usable = trv::platform::raiseDescriptorLimit();
      rlimit now{};
      ::getrlimit(RLIMIT_NOFILE, &now);
      if (now.rlim_cur != c.softAfter) ::_exit(3);
      ::_exit(usable == c.usable ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "soft " << c.soft << ", hard " << c.hard;
  }
}

}  // namespace
