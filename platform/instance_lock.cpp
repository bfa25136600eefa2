#include "platform/instance_lock.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trv::platform {
namespace {

template <typename Call>
int retryOnEintr(Call call) {
  int rc;
  do {
    rc = call();
  } while (rc < 0 && errno == EINTR);
  return rc;
}

bool isPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The private folder must be a real directory (not a link to one), belong to
// this user and be closed to everybody else, since another user who could
// write there could take our lock name first or swap the lock file.
UniqueFd openPrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return {};
  UniqueFd dir(retryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
  if (!dir) return {};
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0)
    return {};
  return dir;
}

UniqueFd openTrustedFolder(const std::string& path) {
  return UniqueFd(retryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
}

}  // namespace

namespace {

const char* runtimeDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && runtime[0] == '/' ? runtime : nullptr;
}

// $HOME when it is an absolute path, else the home folder of the password
// database; empty if neither is known.
std::string homeDir() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return pw->pw_dir;
  return {};
}

}  // namespace

std::string InstanceLock::defaultFolder() {
  if (const char* runtime = runtimeDir()) return runtime;
  // Not a fixed name in /tmp, which another user could create first (as a
  // link or a folder of theirs) and so switch the guard off: only this user
  // can create folders in their home.
  const std::string home = homeDir();
  return home.empty() ? std::string() : home + "/.cache/Halvenor";
}

std::pair<InstanceLock::Result, InstanceLock> InstanceLock::acquire(std::string_view name) {
  if (runtimeDir()) return acquire(name, defaultFolder(), Folder::Trusted);
  const std::string folder = defaultFolder();
  if (folder.empty()) return {Result::Error, InstanceLock()};
  // ~/.cache may not exist yet; the user's own choice of it (a link, its
  // mode) is kept. Halvenor inside it is checked as a private folder.
  const std::string cache = folder.substr(0, folder.rfind('/'));
  if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) return {Result::Error, InstanceLock()};
  return acquire(name, folder, Folder::Private);
}

std::pair<InstanceLock::Result, InstanceLock> InstanceLock::acquire(std::string_view name,
                                                                    const std::string& folder,
                                                                    Folder trust) {
  if (!isPlainFileName(name)) return {Result::Error, InstanceLock()};
  const UniqueFd dir = trust == Folder::Private ? openPrivateFolder(folder) : openTrustedFolder(folder);
  if (!dir) return {Result::Error, InstanceLock()};

  // O_NOFOLLOW: a planted symbolic link is refused, not followed.
  // O_NONBLOCK: opening a planted FIFO must not hang the start-up.
  const std::string file(name);
  UniqueFd fd(retryOnEintr([&] {
    return ::openat(dir.get(), file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK,
                    0600);
  }));
  if (!fd) return {Result::Error, InstanceLock()};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {Result::Error, InstanceLock()};

  if (retryOnEintr([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
    return {errno == EWOULDBLOCK ? Result::AlreadyRunning : Result::Error, InstanceLock()};
  }
  return {Result::Acquired, InstanceLock(std::move(fd))};
}

void InstanceLock::release() {
  if (!fd_) return;
  // Unlock explicitly: a child forked without exec shares the open file
  // description and would otherwise keep the lock after we let go.
  retryOnEintr([&] { return ::flock(fd_.get(), LOCK_UN); });
  fd_.reset();
}

}  // namespace trv::platform
