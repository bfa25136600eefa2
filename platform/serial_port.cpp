#include "platform/serial_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace trv::platform {

namespace {

template <typename F>
int retryEintr(F f) {
  int r;
  do r = f(); while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

bool setRawLine(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return false;
  ::cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, B115200) != 0 || ::cfsetospeed(&t, B115200) != 0) return false;
  return retryEintr([&] { return ::tcsetattr(fd, TCSANOW, &t); }) == 0;
}

bool serialUartPresent(const std::filesystem::path& device) {
  const int fd = retryEintr([&] {
    return ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  });
  if (fd < 0) return false;
  UniqueFd owner(fd);
  serial_struct info{};
  return ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
}

bool SerialPort::failWith(int err) {
  lastError_ = err;
  return false;
}

bool SerialPort::open(int comNumber) {
  close();
  const auto device = table_.resolve(comNumber);
  if (!device) return failWith(ENOENT);
  return openDevice(*device);
}

bool SerialPort::openDevice(const std::filesystem::path& device) {
  close();
  const int fd = retryEintr([&] {
    return ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  });
  if (fd < 0) return failWith(errno);
  UniqueFd owner(fd);
  // TIOCEXCL keeps out later opens (except root's); the flock keeps out a
  // second program that goes through this adapter, root or not. A device that
  // is not a terminal refuses TIOCEXCL; the line settings step reports that.
  if (::isatty(fd)) {
    if (::ioctl(fd, TIOCEXCL) != 0) return failWith(errno);
  }
  if (retryEintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    // Held by another open. Its exclusive mode stays as it is.
    return failWith(errno == EWOULDBLOCK ? EBUSY : errno);
  }
  fd_ = std::move(owner);
  lineLost_.store(false, std::memory_order_relaxed);
  return true;
}

bool SerialPort::setQueues() { return isOpen() || failWith(EBADF); }

bool SerialPort::purge() {
  if (!isOpen()) return failWith(EBADF);
  if (::tcflush(fd_.get(), TCIOFLUSH) == 0) return true;
  if (errno == ENOTTY) return true;
  return failWith(errno);
}

bool SerialPort::configureLine() {
  if (!isOpen()) return failWith(EBADF);
  if (!setRawLine(fd_.get())) return failWith(errno);
  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd_.get(), TIOCMBIS, &lines);  // a pty has no modem lines: ignored
  return true;
}

bool SerialPort::setTimeouts() {
  if (!isOpen()) return failWith(EBADF);
  termios t{};
  if (::tcgetattr(fd_.get(), &t) != 0) return failWith(errno);
  // VMIN 0 and VTIME 5 on a blocking descriptor: read() waits in the kernel
  // for the first byte or for 500 ms, one system call a frame where a poll
  // before each read made two. (The open was non-blocking, so that it could
  // not hang on the modem lines.)
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = kReadTimeoutMs / 100;
  if (retryEintr([&] { return ::tcsetattr(fd_.get(), TCSANOW, &t); }) != 0) return failWith(errno);
  const int flags = ::fcntl(fd_.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return failWith(errno);
  return true;
}

void SerialPort::close() {
  if (!fd_.valid()) return;
  // The exclusive mode belongs to the tty, not to this descriptor: drop it,
  // or another holder of the device (the simulator's own slave end) keeps
  // it exclusive after we are gone.
  if (::isatty(fd_.get())) ::ioctl(fd_.get(), TIOCNXCL);
  fd_.reset();
}

std::size_t SerialPort::read(std::span<std::uint8_t> buf) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
  const auto waitOut = [&] {
    std::this_thread::sleep_until(deadline);
    return std::size_t{0};
  };
  if (!fd_.valid() || buf.empty()) return waitOut();
  const auto start = Clock::now();
  for (;;) {
    // After setTimeouts: returns as soon as a byte is there (with what has
    // come), or 0 when VTIME's 500 ms have passed without one.
    const ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
    if (n > 0) return static_cast<std::size_t>(n);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // The descriptor is non-blocking after all: wait with poll for the
      // rest of the time-out. A hang-up wakes it too; the read then says so.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{fd_.get(), POLLIN, 0};
      const int r = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
      if (r == 0) return 0;  // the time-out: nothing came
      if (r > 0 || errno == EINTR) continue;
      return waitOut();
    }
    // VTIME's time-out: nothing came. VTIME counts in tenths of a second and
    // the kernel in its own ticks, so it may end a little early; a line that
    // has hung up returns its end of file at once.
    if (n == 0 && Clock::now() - start >= std::chrono::milliseconds(kReadTimeoutMs / 2)) return 0;
    // End of file long before the time-out (a hung-up line), EIO (the other
    // end of a pseudo-terminal has closed) or another error: every read
    // returns at once from now on, so sit out the time-out instead of
    // spinning.
    lineLost_.store(true, std::memory_order_relaxed);
    return waitOut();
  }
}

}  // namespace trv::platform
