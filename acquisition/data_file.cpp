#include "acquisition/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace trv {

namespace {

int openNoFollow(const std::filesystem::path& path, DataFileMode mode) {
  const int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC |
                    (mode == DataFileMode::Append ? O_APPEND : 0);
  int fd;
  do fd = ::open(path.c_str(), flags, 0666);  // as fopen: the umask decides
  while (fd < 0 && errno == EINTR);
  return fd;
}

std::string reason(const std::filesystem::path& path, const char* what) { return path.string() + ": " + what; }

}  // namespace

std::FILE* openDataFile(const std::filesystem::path& path, DataFileMode mode, std::string& error) {
  int fd = openNoFollow(path, mode);
  if (fd < 0 && errno == ENOENT) {
    // The folder was removed under the running station: make it again.
    if (::mkdir(path.parent_path().c_str(), 0777) == 0 || errno == EEXIST) fd = openNoFollow(path, mode);
  }
  if (fd < 0) {
    // O_NOFOLLOW on a link gives ELOOP; a FIFO without a reader ENXIO.
    error = reason(path, errno == ELOOP ? "is a symbolic link" : std::strerror(errno));
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = reason(path, "is not a regular file");
    return nullptr;
  }
  // Emptied only now that it is known to be a regular file; the writes
  // block again like any file's.
  const int flags = ::fcntl(fd, F_GETFL);
  if ((mode == DataFileMode::Truncate && ::ftruncate(fd, 0) != 0) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = reason(path, std::strerror(errno));
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, mode == DataFileMode::Append ? "ab" : "wb");
  if (file == nullptr) {
    error = reason(path, std::strerror(errno));
    ::close(fd);
  }
  return file;
}

bool truncateDataFile(std::FILE* file, std::uintmax_t size) {
  return ::ftruncate(::fileno(file), static_cast<off_t>(size)) == 0;
}

bool removeDataFileIfSame(std::FILE* file, const std::filesystem::path& path) {
  struct stat open {}, named {};
  if (::fstat(::fileno(file), &open) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  if (open.st_dev != named.st_dev || open.st_ino != named.st_ino) return false;
  return ::unlink(path.c_str()) == 0;
}

}  // namespace trv
