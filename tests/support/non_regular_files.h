// Things that are not regular files, planted where a program expects one of
// its files, and a bounded run of code that might block on them.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace trv::test {

// The device is a null device of the test's own (a node made beside the
// file, which needs root): a program that wrongly writes through a link
// must never replace a system device such as /dev/null.
enum class SpecialFile { Fifo, Directory, LinkToFifo, LinkToDevice };
inline constexpr SpecialFile kSpecialFiles[] = {SpecialFile::Fifo, SpecialFile::Directory, SpecialFile::LinkToFifo,
                                                SpecialFile::LinkToDevice};

inline const char* describe(SpecialFile kind) {
  switch (kind) {
    case SpecialFile::Fifo: return "a FIFO";
    case SpecialFile::Directory: return "a folder";
    case SpecialFile::LinkToFifo: return "a link to a FIFO";
    case SpecialFile::LinkToDevice: return "a link to a null device";
  }
  return "?";
}

// Replaces whatever is at `path` with the thing (its target, if any, goes
// beside it as <path>.target); returns its type as symlink_status sees it,
// or file_type::none if it cannot be made here (a device node without root).
inline std::filesystem::file_type plantSpecialFile(const std::filesystem::path& path, SpecialFile kind) {
  namespace fs = std::filesystem;
  const fs::path target = fs::path(path) += ".target";
  fs::remove_all(path);
  fs::remove_all(target);
  fs::create_directories(path.parent_path());
  switch (kind) {
    case SpecialFile::Fifo: ::mkfifo(path.c_str(), 0600); break;
    case SpecialFile::Directory: fs::create_directory(path); break;
    case SpecialFile::LinkToFifo:
      ::mkfifo(target.c_str(), 0600);
      fs::create_symlink(target, path);
      break;
    case SpecialFile::LinkToDevice:
      if (::mknod(target.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return fs::file_type::none;
      fs::create_symlink(target, path);
      break;
  }
  return fs::symlink_status(path).type();
}

// Removes the thing and its target.
inline void removeSpecialFile(const std::filesystem::path& path) {
  std::filesystem::remove_all(path);
  std::filesystem::remove_all(std::filesystem::path(path) += ".target");
}

// Runs `work` on a thread. If it has not returned within `limit`, it is
// taken to hang on the FIFO at (or linked from) `fifo`: the FIFO is then opened and closed at
// both ends until `work` returns (a blocked open or read goes on, a write
// meets a closed pipe), and the result is false.
inline bool finishesWithin(std::chrono::milliseconds limit, const std::filesystem::path& fifo,
                           const std::function<void()>& work) {
  ::signal(SIGPIPE, SIG_IGN);  // a writer released this way meets a closed pipe
  std::atomic<bool> done{false};
  std::jthread runner([&] {
    work();
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (done) return true;
  while (!done) {
    const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (fd >= 0) ::close(fd);
  }
  return false;
}

// A slow disk: opens the FIFO for reading (waiting for its writer) and
// reads it to its end, `chunk` bytes at a time with a pause after each.
inline std::string readFifoSlowly(const std::filesystem::path& fifo, std::size_t chunk,
                                  std::chrono::milliseconds pause) {
  std::string bytes;
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  std::string buf(chunk, '\0');
  for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) {
    bytes.append(buf.data(), static_cast<std::size_t>(n));
    std::this_thread::sleep_for(pause);
  }
  ::close(fd);
  return bytes;
}

}  // namespace trv::test
