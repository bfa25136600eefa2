/*
 * Opens a raw pseudo-terminal pair, opens the simulator's output targets and writes to them within
 * a total time limit. openPty and openOutput report a failure through the error string as the
 * failing step plus its errno text, while writeWithin returns only the count written. The raw line
 * settings come from setRawLine, shared with the serial adapter.
 */
#include "platform/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/serial_port.h"

namespace trv::platform {

std::string errorText(int err) { return std::strerror(err); }

std::optional<PtyPair> openPty(std::string& error) {
  // Reads errno when called, so it must run right after the call that failed; its nullopt converts
  // to the empty optional<PtyPair>.
  const auto failed = [&](const char* step) {
    error = std::string(step) + ": " + errorText(errno);
    return std::nullopt;
  };
  PtyPair pty;
  pty.master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!pty.master) return failed("posix_openpt");
  if (::grantpt(pty.master.get()) != 0) return failed("grantpt");
  if (::unlockpt(pty.master.get()) != 0) return failed("unlockpt");
  char name[128];
  if (::ptsname_r(pty.master.get(), name, sizeof name) != 0) return failed("ptsname");
  pty.slavePath = name;
  pty.slave.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!pty.slave) return failed("open slave");
  if (!setRawLine(pty.slave.get())) return failed("raw mode");
  return pty;
}

UniqueFd openOutput(const std::filesystem::path& path, std::string& error) {
  struct stat st {};
  // A path that cannot be stat'ed, usually one not yet created, counts as regular and is created;
  // an existing device or FIFO is opened without O_CREAT and O_TRUNC.
  const bool regular = ::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
  const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | (regular ? O_CREAT | O_TRUNC : 0);
  int fd;
  do fd = ::open(path.c_str(), flags, 0644); while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = path.string() + ": " + errorText(errno);
    return UniqueFd{};
  }
  UniqueFd out(fd);
  // Only a terminal gets line settings; a file or FIFO is written as it is.
  if (::isatty(fd) && !setRawLine(fd)) {
    error = path.string() + ": line settings: " + errorText(errno);
    return UniqueFd{};
  }
  return out;
}

std::size_t writeWithin(int fd, std::span<const std::uint8_t> bytes, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) break;
    // The deadline is fixed once, so all waits together stay within timeoutMs: with 100 ms allowed
    // and 60 ms already spent, poll waits at most 40 ms.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLOUT, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    // A poll interrupted by a signal loops back to write again rather than ending early; a write
    // that returns 0 waits for room like EAGAIN.
    if (r == 0 || (r < 0 && errno != EINTR)) break;
  }
  return done;
}

}  // namespace trv::platform
