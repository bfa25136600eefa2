// A move-only owner of one data file that the feed writes: opened with
// O_NOFOLLOW|O_CLOEXEC|O_NOCTTY (a planted link is refused), written whole
// with EINTR retries, closed once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

namespace trv::feed {

class DataFile {
 public:
  DataFile() = default;
  DataFile(DataFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  DataFile& operator=(DataFile&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;
  ~DataFile() { close(); }

  // `append`: O_APPEND (a day file); otherwise O_TRUNC (a file written anew).
  // False with "<path>: <reason>" in `error`.
  bool open(const std::filesystem::path& path, bool append, std::string& error);
  // Read and write, neither truncated nor appended: a small file rewritten
  // in place (writeAt), which then needs no new blocks on a full disk.
  bool openForUpdate(const std::filesystem::path& path, std::string& error);
  // All bytes or false (errno kept for the caller's message).
  bool write(const std::uint8_t* data, std::size_t size);
  bool writeAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size);
  // The data on the disk (fdatasync); false with errno.
  bool sync();
  void close();
  bool isOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace trv::feed
