// Single-instance lock: one program copy per user, held as an exclusive
// flock() on a lock file named after the program ("Trevalo.exe",
// "Merisca.exe"). The kernel drops the lock when the process ends, however it
// ends, so a crashed copy never blocks the next start.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/unique_fd.h"

namespace trv::platform {

class InstanceLock {
 public:
  enum class Result { Acquired, AlreadyRunning, Error };

  // How far a folder handed to acquire() is trusted.
  enum class Folder {
    Trusted,  // used as it is (the user's $XDG_RUNTIME_DIR, a test folder)
    Private,  // created with mode 0700 if missing; refused when it is a
              // symbolic link, owned by another user or open to group/others
  };

  InstanceLock() = default;

  // Locks `name` in $XDG_RUNTIME_DIR when that is set to an absolute path,
  // else in the private folder ~/.cache/Halvenor ($HOME, else the password
  // database's home; ~/.cache is created if missing, Halvenor with mode
  // 0700 and refused if it is a link, another user's or open to group or
  // others). `name` must be a plain
  // file name (no '/', not "." or ".."). Error covers an unusable folder or
  // lock file; the returned lock is then empty.
  static std::pair<Result, InstanceLock> acquire(std::string_view name);
  // The same in a given folder.
  static std::pair<Result, InstanceLock> acquire(std::string_view name, const std::string& folder,
                                                 Folder trust = Folder::Trusted);

  // The folder acquire(name) uses: $XDG_RUNTIME_DIR or ~/.cache/Halvenor
  // (empty when no home folder is known: acquire(name) then gives Error).
  static std::string defaultFolder();

  bool held() const { return fd_.valid(); }
  // Unlocks and closes the lock file (also done by the destructor). The file
  // itself stays: removing it would let two starts lock different files.
  void release();

  InstanceLock(InstanceLock&&) noexcept = default;
  InstanceLock& operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
      release();
      fd_ = std::move(other.fd_);
    }
    return *this;
  }
  ~InstanceLock() { release(); }

 private:
  explicit InstanceLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace trv::platform
