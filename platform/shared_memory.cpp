#include "platform/shared_memory.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>

namespace trv::platform {
namespace {

constexpr off_t kBlockSize = static_cast<off_t>(gal::kBlockBytes);
// A newcomer that opened the name just before the last holder removed it
// finds itself holding an orphan; it starts over. A handful of rounds is
// plenty: each one needs another program to let go at that very moment.
constexpr int kOpenRounds = 8;

// Legitimate exclusive holds are a few system calls long (a creator sizing
// the object, a last holder removing the name). A program that keeps the
// object locked longer is not one of ours: after this long the block is
// given up and the program runs without it, instead of waiting for good.
constexpr auto kLockPatience = std::chrono::milliseconds(200);
constexpr auto kLockPoll = std::chrono::milliseconds(2);

bool lockRetrying(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The holder's shared lock, tried without blocking until kLockPatience.
bool lockSharedPatiently(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
  for (;;) {
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kLockPoll);
  }
}

// ---- Surviving a block that another program shrinks under us ----
//
// Any program of the same user may truncate the object. An access to a
// mapped page beyond the object's end raises SIGBUS, which would kill the
// program. The handler below puts a private zero page in place of the
// block's page (the faulting access then goes on there) and marks the
// mapping as lost; a fault anywhere else is handed to the previous handler.
// The registry is a fixed table of atomics, so that the handler reads it
// without locks or allocation.
constexpr std::size_t kMaxMappings = 16;
struct MappingSlot {
  std::atomic<std::uintptr_t> page{0};  // page-aligned start of a live mapping, 0: free
  std::atomic<bool> lost{false};
};
std::array<MappingSlot, kMaxMappings> gSlots;
std::uintptr_t gPageBytes = 4096;
struct sigaction gPreviousBusAction {};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void onBusError(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (MappingSlot& slot : gSlots) {
    const std::uintptr_t page = slot.page.load(std::memory_order_acquire);
    if (page == 0 || address < page || address >= page + gPageBytes) continue;
    void* fresh = ::mmap(reinterpret_cast<void*>(page), gPageBytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (fresh != MAP_FAILED) {
      slot.lost.store(true, std::memory_order_release);
      return;  // the access is made again, on the zero page
    }
    break;
  }
  // Not ours (or no page to put there): what would have happened without us.
  if (gPreviousBusAction.sa_flags & SA_SIGINFO) {
    if (gPreviousBusAction.sa_sigaction != nullptr) {
      gPreviousBusAction.sa_sigaction(signal, info, context);
      return;
    }
  } else if (gPreviousBusAction.sa_handler != SIG_DFL && gPreviousBusAction.sa_handler != SIG_IGN &&
             gPreviousBusAction.sa_handler != nullptr) {
    gPreviousBusAction.sa_handler(signal);
    return;
  }
  ::signal(SIGBUS, SIG_DFL);  // returning re-raises it, now fatal
}

bool installBusHandler() {
  static const bool installed = [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) gPageBytes = static_cast<std::uintptr_t>(page);
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    return ::sigaction(SIGBUS, &action, &gPreviousBusAction) == 0;
  }();
  return installed;
}

// A free slot for the mapping at `page`, or -1. Nothing has touched the
// mapping yet, so no fault can mark the slot before it is cleared.
int registerMapping(void* page) {
  for (std::size_t i = 0; i < kMaxMappings; ++i) {
    std::uintptr_t expected = 0;
    if (gSlots[i].page.compare_exchange_strong(expected, reinterpret_cast<std::uintptr_t>(page),
                                               std::memory_order_acq_rel)) {
      gSlots[i].lost.store(false, std::memory_order_release);
      return static_cast<int>(i);
    }
  }
  return -1;
}

// True when `name` still refers to the object open on `fd`.
bool nameStillRefersTo(const std::string& name, int fd) {
  UniqueFd again(::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0));
  struct stat a {}, b {};
  if (!again || ::fstat(fd, &a) != 0 || ::fstat(again.get(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum class Round { Held, Retry, Refused };

// "user NAME (uid N)", or "uid N" when the user has no name here.
std::string describeUser(uid_t uid) {
  std::string text = "uid " + std::to_string(uid);
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::array<char, 1024> buffer{};
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return "user " + std::string(found->pw_name) + " (" + text + ")";
  }
  return text;
}

// The owner of the object under `name` (as /dev/shm shows it) when it is
// not us, as the reason an open of ours was refused; else empty.
std::string ownedByAnother(const std::string& name) {
  struct stat st {};
  const std::string path = "/dev/shm" + name;
  if (::lstat(path.c_str(), &st) != 0 || st.st_uid == ::geteuid()) return {};
  return "it belongs to " + describeUser(st.st_uid);
}

// One attempt: open or create, lock, size, and check that the name was not
// removed meanwhile. On Held, `fd` is the object with the holder's shared
// lock; on Refused, `why` says what stood in the way.
Round holdObject(const std::string& name, UniqueFd& fd, std::string& why) {
  fd = UniqueFd(::shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) {
    const int error = errno;
    why = ownedByAnother(name);
    if (why.empty()) why = std::strerror(error);
    return Round::Refused;
  }
  struct stat st {};
  // Someone else's object under our name is never used (nor locked).
  if (::fstat(fd.get(), &st) != 0) {
    why = std::strerror(errno);
    return Round::Refused;
  }
  if (st.st_uid != ::geteuid()) {
    why = "it belongs to " + describeUser(st.st_uid);
    return Round::Refused;
  }
  why = "another program holds it locked or with another size";

  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
    // Nobody else holds it: new (size 0), or left behind by a program that
    // was killed, perhaps shrunk, grown or opened to others on the way.
    // Either way it starts as a fresh block: zeroed, kBlockSize, mode 0600.
    if (::fstat(fd.get(), &st) != 0) return Round::Refused;
    if ((st.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) return Round::Refused;
    if (st.st_size != 0 && ::ftruncate(fd.get(), 0) != 0) return Round::Refused;
    if (::ftruncate(fd.get(), kBlockSize) != 0) return Round::Refused;
    // Downgrade: converting an exclusive flock to shared never conflicts.
    if (!lockRetrying(fd.get(), LOCK_SH)) return Round::Refused;
  } else if (errno == EWOULDBLOCK || errno == EINTR) {
    // Held by others: usually shared, so the shared lock comes at once.
    if (!lockSharedPatiently(fd.get())) return Round::Refused;
  } else {
    return Round::Refused;
  }

  if (!nameStillRefersTo(name, fd.get())) return Round::Retry;
  if (::fstat(fd.get(), &st) != 0 || st.st_size != kBlockSize) return Round::Refused;
  return Round::Held;
}

}  // namespace

SharedGalMapping SharedGalMapping::open(std::string_view name, std::string* why) {
  SharedGalMapping m;
  m.name_.assign(name);
  std::string reason = "it cannot be mapped";
  const auto refuse = [&] {
    if (why != nullptr) *why = std::move(reason);
    return SharedGalMapping{};
  };
  for (int round = 0; round < kOpenRounds; ++round) {
    const Round r = holdObject(m.name_, m.fd_, reason);
    if (r == Round::Refused) {
      m.fd_.reset();  // close without touching the name: it may not be ours
      return refuse();
    }
    if (r == Round::Retry) continue;
    void* p = ::mmap(nullptr, gal::kBlockBytes, PROT_READ | PROT_WRITE, MAP_SHARED, m.fd_.get(), 0);
    if (p == MAP_FAILED) {
      m.reset();  // lets go properly: the name goes too if we were alone
      return refuse();
    }
    m.data_ = static_cast<std::byte*>(p);
    // Unprotected against a shrinking block, a mapping is not handed out.
    m.slot_ = installBusHandler() ? registerMapping(p) : -1;
    if (m.slot_ < 0) {
      m.reset();
      return refuse();
    }
    return m;
  }
  m.fd_.reset();
  reason = "other programs kept removing and making it again";
  return refuse();
}

SharedGalMapping::SharedGalMapping(SharedGalMapping&& other) noexcept
    : name_(std::move(other.name_)),
      fd_(std::move(other.fd_)),
      data_(std::exchange(other.data_, nullptr)),
      slot_(std::exchange(other.slot_, -1)) {}

SharedGalMapping& SharedGalMapping::operator=(SharedGalMapping&& other) noexcept {
  if (this != &other) {
    reset();
    name_ = std::move(other.name_);
    fd_ = std::move(other.fd_);
    data_ = std::exchange(other.data_, nullptr);
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

bool SharedGalMapping::lost() const {
  return slot_ >= 0 && gSlots[static_cast<std::size_t>(slot_)].lost.load(std::memory_order_acquire);
}

bool SharedGalMapping::intact() const {
  if (!valid() || lost()) return false;
  struct stat st {};
  return ::fstat(fd_.get(), &st) == 0 && st.st_size == kBlockSize;
}

SharedGalMapping::Repair SharedGalMapping::repair() {
  if (!valid()) return Repair::Failed;
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return Repair::Failed;
  const bool resized = st.st_size != kBlockSize;
  const bool wasLost = lost();
  if (!resized && !wasLost) return Repair::Intact;
  if (resized && ::ftruncate(fd_.get(), kBlockSize) != 0) return Repair::Failed;
  if (wasLost) {
    // The zero page goes, the block comes back in its place.
    void* p = ::mmap(data_, gal::kBlockBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd_.get(), 0);
    if (p == MAP_FAILED) return Repair::Failed;
    gSlots[static_cast<std::size_t>(slot_)].lost.store(false, std::memory_order_release);
  }
  return Repair::Restored;
}

void SharedGalMapping::reset() {
  if (slot_ >= 0) gSlots[static_cast<std::size_t>(slot_)].page.store(0, std::memory_order_release);
  slot_ = -1;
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
