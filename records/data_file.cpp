/*
 * Reads and writes record files with POSIX calls wrapped in retryOnEintr, and reports each failure
 * as one line in the caller's error string. Reading accepts only a regular file and caps its size.
 * Writing goes through a TemporaryFile beside the target: write fills it once, commit renames it
 * over the target, and the destructor unlinks it unless it was committed. FileLock holds an
 * exclusive flock on a lock file, polled up to a time limit.
 */
#include "records/data_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace trv::records {

namespace fs = std::filesystem;

namespace {

// Repeats a call only while it fails with EINTR; success (non-negative) or any other failure is
// returned with errno as the call left it.
template <class Call>
auto retryOnEintr(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

std::string reason() { return std::strerror(errno); }

}  // namespace

std::optional<UniqueFd> openDataFileForReading(const fs::path& path, std::string& error, Links links) {
  const int noFollow = links == Links::Refuse ? O_NOFOLLOW : 0;
  UniqueFd fd(retryOnEintr(
      [&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | noFollow | O_CLOEXEC | O_NOCTTY); }));
  if (!fd) {
    error = "cannot open " + path.string() + " (" + (errno == ELOOP ? "a symbolic link" : reason()) + ")";
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path.string() + " is not a regular file";
    return std::nullopt;
  }
  return fd;
}

std::optional<std::string> readDataFile(const fs::path& path, std::size_t maxBytes, std::string& error,
                                        bool* missing) {
  if (missing != nullptr) *missing = false;
  std::error_code ec;
  // symlink_status counts a dangling link as present, so only an absent entry returns an empty
  // string with *missing set.
  if (!fs::exists(fs::symlink_status(path, ec))) {
    if (missing != nullptr) *missing = true;
    return std::string();
  }
  auto fd = openDataFileForReading(path, error);
  if (!fd) return std::nullopt;
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const ssize_t n = retryOnEintr([&] { return ::read(fd->get(), chunk, sizeof chunk); });
    if (n < 0) {
      error = "cannot read " + path.string() + " (" + reason() + ")";
      return std::nullopt;
    }
    if (n == 0) return bytes;
    // The cap is checked before appending: with maxBytes 100, 80 bytes held and a 30-byte chunk,
    // 110 > 100 fails; a file of exactly 100 bytes is accepted.
    if (bytes.size() + static_cast<std::size_t>(n) > maxBytes) {
      error = path.string() + " is larger than " + std::to_string(maxBytes) + " bytes";
      return std::nullopt;
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = retryOnEintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

TemporaryFile::TemporaryFile(fs::path target, fs::path path, UniqueFd fd)
    : target_(std::move(target)), path_(std::move(path)), fd_(std::move(fd)) {}

// The source is marked committed, so its destructor does not unlink the file this object now owns.
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : target_(std::move(other.target_)),
      path_(std::move(other.path_)),
      fd_(std::move(other.fd_)),
      committed_(std::exchange(other.committed_, true)) {}

TemporaryFile::~TemporaryFile() {
  fd_.reset();
  if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
}

std::optional<TemporaryFile> TemporaryFile::create(const fs::path& target, std::string& error) {
  constexpr std::string_view kSuffix = ".tmp";
  // The template sits beside the target, so commit's rename stays within one directory. For
  // example, report.txt gives report.txt.XXXXXX.tmp, and mkostemps fills the six X's while keeping
  // the 4-byte suffix.
  std::string name = target.string() + ".XXXXXX" + std::string(kSuffix);
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  UniqueFd fd(retryOnEintr(
      [&] { return ::mkostemps(buffer.data(), static_cast<int>(kSuffix.size()), O_CLOEXEC); }));
  if (!fd) {
    error = "cannot create " + name + " (" + reason() + ")";
    return std::nullopt;
  }
  // mkostemps makes the file 0600; a report is as readable as its record.
  ::fchmod(fd.get(), 0644);
  return TemporaryFile(target, fs::path(buffer.data()), std::move(fd));
}

bool TemporaryFile::write(std::string_view bytes, std::string& error) {
  // The descriptor is closed whatever happens, so the file is filled once; a second call finds fd_
  // empty and fails.
  const bool written = fd_ && writeAll(fd_.get(), bytes);
  // close may overwrite errno, so the message reports the write's error if writing failed, else
  // the close's.
  const int writeErrno = errno;
  const int closed = fd_ ? ::close(fd_.release()) : -1;
  if (!written || closed != 0) {
    errno = written ? errno : writeErrno;
    error = "cannot write " + path_.string() + " (" + reason() + ")";
    return false;
  }
  return true;
}

bool TemporaryFile::commit(std::string& error) {
  // rename replaces an existing target in one step, so readers see the old file or the new one,
  // never a partial one.
  if (::rename(path_.c_str(), target_.c_str()) != 0) {
    error = "cannot rename to " + target_.string() + " (" + reason() + ")";
    return false;
  }
  committed_ = true;
  return true;
}

std::optional<FileLock> FileLock::acquire(const fs::path& lockPath, std::chrono::milliseconds limit,
                                          std::string& error) {
  UniqueFd fd(retryOnEintr([&] {
    return ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
  }));
  if (!fd) {
    error = "cannot open the lock file " + lockPath.string() + " (" + reason() + ")";
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "the lock file " + lockPath.string() + " is not a regular file";
    return std::nullopt;
  }
  // Polled rather than a blocking flock(), which no time-out can end.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (retryOnEintr([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
    if (errno != EWOULDBLOCK) {
      error = "cannot lock " + lockPath.string() + " (" + reason() + ")";
      return std::nullopt;
    }
    // With a 0 ms limit there is still one attempt; if the lock is busy, the deadline has already
    // passed and acquire fails at once.
    if (std::chrono::steady_clock::now() >= deadline) {
      error = "cannot lock " + lockPath.string() + " (held by another writer for " +
              std::to_string(limit.count()) + " ms)";
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return FileLock(std::move(fd));
}

FileLock::~FileLock() {
  if (fd_) ::flock(fd_.get(), LOCK_UN);
}

bool sameFile(const fs::path& a, const fs::path& b) {
  // b's entry itself (lstat): a rename over b replaces that entry, not what
  // it links to. a both as an entry and as the file it may link to.
  struct stat sb {};
  if (::lstat(b.c_str(), &sb) != 0) return false;
  const auto same = [&](const struct stat& sa) { return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino; };
  struct stat entry {}, file {};
  // If a is a symbolic link to b, lstat(a) finds the link's own inode, but stat(a) reaches b's, so
  // the result is true.
  return (::lstat(a.c_str(), &entry) == 0 && same(entry)) || (::stat(a.c_str(), &file) == 0 && same(file));
}

}  // namespace trv::records
