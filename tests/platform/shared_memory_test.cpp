#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <cstring>
#include <string>

namespace trv::platform {
namespace {

// A name of its own per test, removed afterwards whatever happened.
class SharedMemoryTest : public ::testing::Test {
 protected:
  void TearDown() override { ::shm_unlink(name_.c_str()); }

  bool nameExists() const {
    const int fd = ::shm_open(name_.c_str(), O_RDONLY, 0);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
  }

  // An object made by hand, as a program that was killed leaves it behind.
  void leaveObject(off_t bytes, unsigned char fill) {
    const int fd = ::shm_open(name_.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, bytes), 0);
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(p, MAP_FAILED);
    std::memset(p, fill, bytes);
    ::munmap(p, bytes);
    ::close(fd);
  }

  const std::string name_ = "/trv_shm_test_" + std::to_string(::getpid()) + "_" +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name();
};

TEST_F(SharedMemoryTest, NewBlockIsZeroedPrivateAndSharedBetweenMappings) {
  auto a = SharedGalMapping::open(name_);
  ASSERT_TRUE(a.valid());
  for (std::size_t i = 0; i < SharedGalMapping::size(); ++i)
    ASSERT_EQ(a.data()[i], std::byte{0}) << "byte " << i;

  struct stat st {};
  const int fd = ::shm_open(name_.c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fstat(fd, &st), 0);
  ::close(fd);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 256);

  auto b = SharedGalMapping::open(name_);
  ASSERT_TRUE(b.valid());
  ASSERT_NE(a.data(), b.data());
  a.data()[2] = std::byte{30};
  b.data()[255] = std::byte{0x5A};
  EXPECT_EQ(b.data()[2], std::byte{30});
  EXPECT_EQ(a.data()[255], std::byte{0x5A});
}

TEST_F(SharedMemoryTest, NameLivesUntilTheLastMappingLetsGo) {
  auto a = SharedGalMapping::open(name_);
  auto b = SharedGalMapping::open(name_);
  ASSERT_TRUE(a && b);
  a.data()[7] = std::byte{1};
  a.reset();
  EXPECT_FALSE(a.valid());
  EXPECT_TRUE(nameExists()) << "removed while another holder has it";
  EXPECT_EQ(b.data()[7], std::byte{1});

  SharedGalMapping moved = std::move(b);
  EXPECT_FALSE(b.valid());
  b.reset();  // an empty mapping lets go of nothing
  EXPECT_TRUE(nameExists());
  moved.reset();
  EXPECT_FALSE(nameExists()) << "the last holder must remove the name";

  // A later start gets a fresh block, not the old flags.
  auto c = SharedGalMapping::open(name_);
  ASSERT_TRUE(c.valid());
  EXPECT_EQ(c.data()[7], std::byte{0});
}

TEST_F(SharedMemoryTest, NameLivesWhileAnotherProcessHoldsIt) {
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int status = 1;
    {
      auto m = SharedGalMapping::open(name_);
      if (m) {
        m.data()[5] = std::byte{0x42};
        status = 0;
      }
      char c = static_cast<char>(status);
      if (::write(ready[1], &c, 1) != 1) status = 2;
      if (::read(go[0], &c, 1) != 1) status = 3;
    }  // the child lets go here, after the parent did
    ::_exit(status);
  }
  char c = 1;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 0) << "the child could not open the block";

  auto mine = SharedGalMapping::open(name_);
  ASSERT_TRUE(mine.valid());
  EXPECT_EQ(mine.data()[5], std::byte{0x42}) << "the child's byte is not visible";
  mine.reset();
  EXPECT_TRUE(nameExists()) << "removed while the child still holds it";

  ASSERT_EQ(::write(go[1], "g", 1), 1);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  EXPECT_FALSE(nameExists()) << "the child was the last holder";
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

TEST_F(SharedMemoryTest, NameLeftBehindByAKilledHolderIsReusedZeroed) {
  leaveObject(256, 0xFF);
  auto m = SharedGalMapping::open(name_);
  ASSERT_TRUE(m.valid());
  for (std::size_t i = 0; i < SharedGalMapping::size(); ++i)
    ASSERT_EQ(m.data()[i], std::byte{0}) << "stale byte " << i;
}

// A leftover that nobody holds is repaired whatever its size and mode; one
// that another program holds is left alone if it has the wrong size.
TEST_F(SharedMemoryTest, LeftoverOfTheWrongSizeOrModeIsRepairedUnlessHeld) {
  const struct {
    off_t bytes;
    mode_t mode;
  } cases[] = {{512, 0600}, {4096, 0600}, {100, 0600}, {256, 0644}, {512, 0666}};
  for (const auto& c : cases) {
    leaveObject(c.bytes, 0x11);
    ASSERT_EQ(::chmod(("/dev/shm" + name_).c_str(), c.mode), 0);
    {
      auto m = SharedGalMapping::open(name_);
      ASSERT_TRUE(m.valid()) << c.bytes << " bytes, mode " << std::oct << c.mode;
      struct stat st {};
      const int fd = ::shm_open(name_.c_str(), O_RDONLY, 0);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::fstat(fd, &st), 0);
      ::close(fd);
      EXPECT_EQ(st.st_size, 256) << c.bytes << " bytes";
      EXPECT_EQ(st.st_mode & 07777, 0600u) << "mode " << std::oct << c.mode;
      for (std::size_t i = 0; i < SharedGalMapping::size(); ++i)
        ASSERT_EQ(m.data()[i], std::byte{0}) << "stale byte " << i;
    }
    EXPECT_FALSE(nameExists());
  }

  leaveObject(512, 0x11);
  const int holder = ::shm_open(name_.c_str(), O_RDWR, 0);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_SH), 0);
  auto m = SharedGalMapping::open(name_);
  EXPECT_FALSE(m.valid()) << "a wrong-sized block that another program holds";
  EXPECT_TRUE(nameExists()) << "a refused object must not be removed";
  ::close(holder);
}

// A program that keeps the object exclusively locked: open gives up soon
// and the caller runs without the block.
TEST_F(SharedMemoryTest, AnExclusiveLockHeldByAnotherProgramGivesAnEmptyMappingSoon) {
  leaveObject(256, 0);
  const int holder = ::shm_open(name_.c_str(), O_RDWR, 0);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  auto pending = std::async(std::launch::async, [&] { return SharedGalMapping::open(name_); });
  const bool returned = pending.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "open waited for the lock";
  ::close(holder);  // lets a waiting open go on
  EXPECT_FALSE(pending.get().valid()) << "a block held exclusively is not ours to use";
}

// Another program truncates the object while it is mapped: accesses go on
// (on a private zero page) instead of raising SIGBUS, lost() says so, and
// letting go still works. In a child process, so that a SIGBUS shows as a
// failure here.
TEST_F(SharedMemoryTest, ABlockShrunkUnderTheMappingIsSurvived) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto run = [this] {
    // The child runs under a name of its own (its own pid): it removes it.
    const auto finish = [this](int code) {
      ::shm_unlink(name_.c_str());
      _exit(code);
    };
    auto m = SharedGalMapping::open(name_);
    auto other = SharedGalMapping::open(name_);
    if (!m || !other) finish(3);
    m.data()[10] = std::byte{7};
    if (m.lost() || !m.intact()) finish(4);
    const int fd = ::shm_open(name_.c_str(), O_RDWR, 0);
    if (fd < 0 || ::ftruncate(fd, 0) != 0) finish(5);
    if (m.intact()) finish(6);  // seen before any access faults
    m.data()[20] = std::byte{9};  // would raise SIGBUS
    volatile std::byte read = m.data()[10];
    if (read != std::byte{0} || m.data()[20] != std::byte{9} || !m.lost()) finish(7);
    if (other.lost()) finish(8);  // not touched yet
    const volatile std::byte* otherBytes = other.data();
    (void)otherBytes[0];
    if (!other.lost()) finish(9);
    ::close(fd);
    m.reset();
    other.reset();
    if (nameExists()) finish(10);  // the last holder still removes the name
    auto again = SharedGalMapping::open(name_);
    finish(again.intact() && !again.lost() ? 0 : 11);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// The publisher makes a shrunk block whole again: after a fault (the zero
// page stands in) and before one (only the size changed). Its writes reach
// the other holders again at the same address.
TEST_F(SharedMemoryTest, APublisherMakesAShrunkBlockWholeAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto run = [this] {
    const auto finish = [this](int code) {
      ::shm_unlink(name_.c_str());
      _exit(code);
    };
    auto publisher = SharedGalMapping::open(name_);
    auto viewer = SharedGalMapping::open(name_);
    if (!publisher || !viewer) finish(3);
    if (publisher.repair() != SharedGalMapping::Repair::Intact) finish(4);
    const int fd = ::shm_open(name_.c_str(), O_RDWR, 0);
    if (fd < 0) finish(5);
    for (const bool touched : {true, false}) {
      if (::ftruncate(fd, 0) != 0) finish(6);
      if (touched) publisher.data()[1] = std::byte{1};  // faults: the zero page stands in
      if (publisher.repair() != SharedGalMapping::Repair::Restored) finish(touched ? 7 : 8);
      if (publisher.lost() || !publisher.intact()) finish(touched ? 9 : 10);
      publisher.data()[30] = std::byte{touched ? 42 : 43};
      if (viewer.data()[30] != std::byte{touched ? 42 : 43}) finish(touched ? 11 : 12);
    }
    ::close(fd);
    finish(publisher.repair() == SharedGalMapping::Repair::Intact ? 0 : 13);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// A name that another user's object holds is never used, and the reason
// names that user (root gives the object to nobody to show it).
TEST_F(SharedMemoryTest, ANameHeldByAnotherUserSaysWhoHoldsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make an object that belongs to nobody";
  const int fd = ::shm_open(name_.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
  ::close(fd);
  std::string why;
  auto m = SharedGalMapping::open(name_, &why);
  EXPECT_FALSE(m.valid());
  EXPECT_NE(why.find("belongs to "), std::string::npos) << why;
  EXPECT_NE(why.find("(uid 65534)"), std::string::npos) << why;
}

TEST_F(SharedMemoryTest, InvalidNamesGiveAnEmptyMapping) {
  for (const char* bad : {"", "/", "/a/b", "/trv/../x"}) {
    auto m = SharedGalMapping::open(bad);
    EXPECT_FALSE(m.valid()) << "name \"" << bad << "\"";
    EXPECT_EQ(m.data(), nullptr) << "name \"" << bad << "\"";
  }
}

}  // namespace
}  // namespace trv::platform
