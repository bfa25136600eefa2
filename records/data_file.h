// Careful access to the files of the data folders. Anything in those
// folders may be a FIFO, a device or a symbolic link planted there; opening
// a FIFO for reading blocks until a writer comes, for good, and a link may
// point anywhere. So every file here is opened with O_NONBLOCK|O_NOFOLLOW
// and used only once fstat() says it is a regular file; new files are made
// with O_EXCL under unique names and renamed into place.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace trv::records {

using platform::UniqueFd;

// Opens path for reading: a regular file, without blocking, and not
// through a symbolic link unless `links` says so (a record the user names
// may be a link; the files the station itself writes never are). Nothing
// and "cannot open PATH (reason)" or "PATH is not a regular file" in error.
enum class Links { Refuse, Follow };
std::optional<UniqueFd> openDataFileForReading(const std::filesystem::path& path, std::string& error,
                                               Links links = Links::Refuse);

// The whole of a regular file of at most maxBytes. A file that does not
// exist gives an empty string (missing set to true).
std::optional<std::string> readDataFile(const std::filesystem::path& path, std::size_t maxBytes, std::string& error,
                                        bool* missing = nullptr);

// Writes bytes at the descriptor's position, through short writes and
// EINTR. False with errno set on failure.
bool writeAll(int fd, std::string_view bytes);

// A file being written beside its target under a unique name
// "TARGET.XXXXXX.tmp" (mkostemps: O_EXCL, so no other writer's file and no
// planted link is ever reused). commit() renames it over the target; a
// temporary that was not committed is removed when its owner goes.
class TemporaryFile {
 public:
  // Nothing and the reason in error if it cannot be made.
  static std::optional<TemporaryFile> create(const std::filesystem::path& target, std::string& error);
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& target() const { return target_; }
  // Writes all of bytes, flushes and closes the file: false and the reason
  // ("cannot write PATH (No space left on device)") in error.
  bool write(std::string_view bytes, std::string& error);
  // Renames the written file over the target.
  bool commit(std::string& error);

 private:
  TemporaryFile(std::filesystem::path target, std::filesystem::path path, UniqueFd fd);
  std::filesystem::path target_;
  std::filesystem::path path_;
  UniqueFd fd_;
  bool committed_ = false;
};

// An exclusive lock across processes on a lock file ("NAME.lock" beside the
// file it guards, kept after use: removing it would let two writers lock
// two different files of the same name). Waits at most `limit`, so that a
// stuck writer elsewhere costs one report, not the report worker.
class FileLock {
 public:
  static std::optional<FileLock> acquire(const std::filesystem::path& lockPath, std::chrono::milliseconds limit,
                                         std::string& error);
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;
  ~FileLock();

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// True if replacing the entry b (a rename over it) would replace a: b is a
// itself, a hard link to it, or the file a links to.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace trv::records
