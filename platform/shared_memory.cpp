#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace trv::platform {
namespace {

constexpr off_t kBlockSize = static_cast<off_t>(gal::kBlockBytes);
// A newcomer that opened the name just before the last holder removed it
// finds itself holding an orphan; it starts over. A handful of rounds is
// plenty: each one needs another program to let go at that very moment.
constexpr int kOpenRounds = 8;

bool lockRetrying(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// True when `name` still refers to the object open on `fd`.
bool nameStillRefersTo(const std::string& name, int fd) {
  UniqueFd again(::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0));
  struct stat a {}, b {};
  if (!again || ::fstat(fd, &a) != 0 || ::fstat(again.get(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum class Round { Held, Retry, Refused };

// One attempt: open or create, lock, size, and check that the name was not
// removed meanwhile. On Held, `fd` is the object with the holder's shared lock.
Round holdObject(const std::string& name, UniqueFd& fd) {
  fd = UniqueFd(::shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return Round::Refused;
  struct stat st {};
  // Someone else's object under our name is never used (nor locked).
  if (::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid()) return Round::Refused;

  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
    // Nobody else holds it: new (size 0), or left behind by a program that
    // was killed. Either way it starts zeroed, like a fresh block.
    if (::fstat(fd.get(), &st) != 0) return Round::Refused;
    if (st.st_size != 0 && st.st_size != kBlockSize) return Round::Refused;
    if (st.st_size != 0 && ::ftruncate(fd.get(), 0) != 0) return Round::Refused;
    if (::ftruncate(fd.get(), kBlockSize) != 0) return Round::Refused;
    // Downgrade: converting an exclusive flock to shared never conflicts.
    if (!lockRetrying(fd.get(), LOCK_SH)) return Round::Refused;
  } else if (errno == EWOULDBLOCK || errno == EINTR) {
    // Held by others; waits only while a creator sizes it or a last holder
    // removes it, both a few system calls long.
    if (!lockRetrying(fd.get(), LOCK_SH)) return Round::Refused;
  } else {
    return Round::Refused;
  }

  if (!nameStillRefersTo(name, fd.get())) return Round::Retry;
  if (::fstat(fd.get(), &st) != 0 || st.st_size != kBlockSize) return Round::Refused;
  return Round::Held;
}

}  // namespace

SharedGalMapping SharedGalMapping::open(std::string_view name) {
  SharedGalMapping m;
  m.name_.assign(name);
  for (int round = 0; round < kOpenRounds; ++round) {
    const Round r = holdObject(m.name_, m.fd_);
    if (r == Round::Refused) {
      m.fd_.reset();  // close without touching the name: it may not be ours
      return SharedGalMapping{};
    }
    if (r == Round::Retry) continue;
    void* p = ::mmap(nullptr, gal::kBlockBytes, PROT_READ | PROT_WRITE, MAP_SHARED, m.fd_.get(), 0);
    if (p == MAP_FAILED) {
      m.reset();  // lets go properly: the name goes too if we were alone
      return SharedGalMapping{};
    }
    m.data_ = static_cast<std::byte*>(p);
    return m;
  }
  m.fd_.reset();
  return SharedGalMapping{};
}

SharedGalMapping::SharedGalMapping(SharedGalMapping&& other) noexcept
    : name_(std::move(other.name_)),
      fd_(std::move(other.fd_)),
      data_(std::exchange(other.data_, nullptr)) {}

SharedGalMapping& SharedGalMapping::operator=(SharedGalMapping&& other) noexcept {
  if (this != &other) {
    reset();
    name_ = std::move(other.name_);
    fd_ = std::move(other.fd_);
    data_ = std::exchange(other.data_, nullptr);
  }
  return *this;
}

void SharedGalMapping::reset() {
  if (data_ != nullptr) ::munmap(data_, gal::kBlockBytes);
  data_ = nullptr;
  if (fd_) {
    // The exclusive lock is granted only when no other program holds the
    // object; a failed attempt merely drops our shared lock, and we close
    // right after anyway.
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) ::shm_unlink(name_.c_str());
    fd_.reset();
  }
  name_.clear();
}

}  // namespace trv::platform
