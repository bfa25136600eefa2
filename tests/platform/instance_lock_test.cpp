#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace trv::platform {
namespace {

namespace fs = std::filesystem;
using Result = InstanceLock::Result;

const char* toString(Result r) {
  switch (r) {
    case Result::Acquired: return "Acquired";
    case Result::AlreadyRunning: return "AlreadyRunning";
    case Result::Error: return "Error";
  }
  return "?";
}

// Runs acquire() in a fresh child process (another program copy) and returns
// what it saw there. The child exits without running destructors.
Result acquireInOtherProcess(const std::string& name, const std::string& folder) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto [result, lock] = InstanceLock::acquire(name, folder);
    ::_exit(static_cast<int>(result));
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  return static_cast<Result>(WEXITSTATUS(status));
}

class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "instance-lock-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(InstanceLockTest, SecondCopyIsRefusedWhileTheFirstHoldsTheLock) {
  auto [result, first] = InstanceLock::acquire("Trevalo.exe", dir_.string());
  ASSERT_EQ(result, Result::Acquired);
  EXPECT_TRUE(first.held());
  EXPECT_EQ(fs::status(dir_ / "Trevalo.exe").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  EXPECT_EQ(acquireInOtherProcess("Trevalo.exe", dir_.string()), Result::AlreadyRunning);
  EXPECT_EQ(InstanceLock::acquire("Trevalo.exe", dir_.string()).first, Result::AlreadyRunning)
      << "a second open in the same process must not share the lock";
  // The two programs have separate names.
  EXPECT_EQ(acquireInOtherProcess("Merisca.exe", dir_.string()), Result::Acquired);

  // Moving the owner keeps the lock; only the new owner lets go.
  InstanceLock moved = std::move(first);
  EXPECT_FALSE(first.held());
  EXPECT_EQ(acquireInOtherProcess("Trevalo.exe", dir_.string()), Result::AlreadyRunning);

  moved.release();
  EXPECT_FALSE(moved.held());
  EXPECT_EQ(acquireInOtherProcess("Trevalo.exe", dir_.string()), Result::Acquired);
  EXPECT_TRUE(fs::exists(dir_ / "Trevalo.exe")) << "the lock file stays for the next start";
}

TEST_F(InstanceLockTest, AssigningOverAHeldLockReleasesIt) {
  auto [r1, a] = InstanceLock::acquire("Trevalo.exe", dir_.string());
  auto [r2, b] = InstanceLock::acquire("Merisca.exe", dir_.string());
  ASSERT_EQ(r1, Result::Acquired);
  ASSERT_EQ(r2, Result::Acquired);
  a = std::move(b);
  EXPECT_EQ(acquireInOtherProcess("Trevalo.exe", dir_.string()), Result::Acquired);
  EXPECT_EQ(acquireInOtherProcess("Merisca.exe", dir_.string()), Result::AlreadyRunning);
}

TEST_F(InstanceLockTest, LockEndsWithTheProcessThatHeldIt) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    auto [result, lock] = InstanceLock::acquire("Trevalo.exe", dir_.string());
    const char byte = result == Result::Acquired ? 'y' : 'n';
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(byte, 'y');

  EXPECT_EQ(InstanceLock::acquire("Trevalo.exe", dir_.string()).first, Result::AlreadyRunning);
  ::kill(holder, SIGKILL);
  ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
  EXPECT_EQ(InstanceLock::acquire("Trevalo.exe", dir_.string()).first, Result::Acquired);
}

TEST_F(InstanceLockTest, UnsafeFoldersAndNamesAreRefused) {
  const fs::path target = dir_ / "target";
  fs::create_directory(target);
  fs::permissions(target, fs::perms::owner_all, fs::perm_options::replace);

  const fs::path open = dir_ / "open";
  fs::create_directory(open);
  fs::permissions(open, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::replace);

  fs::create_directory_symlink(target, dir_ / "link");
  fs::create_symlink(dir_ / "elsewhere", target / "Planted.exe");
  ::mkfifo((target / "Fifo.exe").c_str(), 0600);

  struct Case {
    const char* what;
    fs::path folder;
    InstanceLock::Folder trust;
    std::string name;
    Result expected;
  };
  using F = InstanceLock::Folder;
  const Case cases[] = {
      {"missing private folder is created", dir_ / "fresh", F::Private, "Trevalo.exe", Result::Acquired},
      {"existing private folder", target, F::Private, "Trevalo.exe", Result::Acquired},
      {"private folder open to others", open, F::Private, "Trevalo.exe", Result::Error},
      {"private folder behind a symbolic link", dir_ / "link", F::Private, "Trevalo.exe", Result::Error},
      {"missing trusted folder", dir_ / "absent", F::Trusted, "Trevalo.exe", Result::Error},
      {"lock file is a symbolic link", target, F::Trusted, "Planted.exe", Result::Error},
      {"lock file is a FIFO", target, F::Trusted, "Fifo.exe", Result::Error},
      {"empty name", target, F::Trusted, "", Result::Error},
      {"name with a slash", target, F::Trusted, "../Trevalo.exe", Result::Error},
      {"dot-dot name", target, F::Trusted, "..", Result::Error},
  };
  for (const Case& c : cases) {
    auto [result, lock] = InstanceLock::acquire(c.name, c.folder.string(), c.trust);
    EXPECT_EQ(toString(result), std::string(toString(c.expected))) << c.what;
    EXPECT_EQ(lock.held(), c.expected == Result::Acquired) << c.what;
  }
  EXPECT_EQ(fs::status(dir_ / "fresh").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere")) << "the planted link was followed";

  if (::geteuid() == 0) {
    const fs::path foreign = dir_ / "foreign";
    fs::create_directory(foreign);
    fs::permissions(foreign, fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(InstanceLock::acquire("Trevalo.exe", foreign.string(), F::Private).first, Result::Error)
        << "private folder owned by another user";
  }
}

// Without $XDG_RUNTIME_DIR the lock lives under the user's home, never in a
// fixed folder of /tmp that another user could create first.
TEST_F(InstanceLockTest, DefaultFolderIsTheRuntimeDirElseAFolderInTheUsersHome) {
  const auto savedEnv = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  const std::optional<std::string> runtime = savedEnv("XDG_RUNTIME_DIR");
  const std::optional<std::string> home = savedEnv("HOME");

  ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  EXPECT_EQ(InstanceLock::defaultFolder(), dir_.string());
  {
    auto [result, lock] = InstanceLock::acquire("InstanceLockTest.exe");
    EXPECT_EQ(result, Result::Acquired);
    EXPECT_TRUE(fs::exists(dir_ / "InstanceLockTest.exe"));
  }

  const fs::path userHome = dir_ / "home";
  fs::create_directory(userHome);
  ::setenv("HOME", userHome.c_str(), 1);
  const fs::path fallback = userHome / ".cache" / "Halvenor";
  ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
  EXPECT_EQ(InstanceLock::defaultFolder(), fallback.string());
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(InstanceLock::defaultFolder(), fallback.string());
  {
    auto [result, lock] = InstanceLock::acquire("InstanceLockTest.exe");
    EXPECT_EQ(toString(result), std::string("Acquired"));
    EXPECT_TRUE(fs::exists(fallback / "InstanceLockTest.exe"));
    EXPECT_EQ(fs::status(fallback).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(toString(InstanceLock::acquire("InstanceLockTest.exe").first), std::string("AlreadyRunning"));
  }
  // A Halvenor folder planted as a link is refused, not followed.
  fs::remove_all(fallback);
  fs::create_directory_symlink(dir_, fallback);
  EXPECT_EQ(toString(InstanceLock::acquire("Planted.exe").first), std::string("Error"));
  EXPECT_FALSE(fs::exists(dir_ / "Planted.exe"));

  for (const auto& [name, value] : {std::pair{"XDG_RUNTIME_DIR", runtime}, std::pair{"HOME", home}}) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
}

}  // namespace
}  // namespace trv::platform
