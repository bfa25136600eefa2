// The serial adapter: a COM port opened exclusively and set up for the
// sensor board (115200 baud, 8N1, raw, no flow control, DTR and RTS raised),
// read with a 500 ms time-out. The one place for <termios.h>.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "acquisition/serial_reception.h"
#include "platform/port_table.h"
#include "platform/unique_fd.h"

namespace trv::platform {

inline constexpr int kReadTimeoutMs = 500;

// Puts a terminal into raw 115200 8N1 without flow control, with reads that
// return what is there (VMIN 0). False with errno set (ENOTTY for a device
// that is not a terminal).
bool setRawLine(int fd);

// TIOCGSERIAL says a UART is behind this legacy serial device node.
bool serialUartPresent(const std::filesystem::path& device);

class SerialPort final : public ReceptionPort {
 public:
  explicit SerialPort(PortTable table = PortTable{}) : table_(std::move(table)) {}

  // Resolves COM<comNumber> through the port table and opens it.
  bool open(int comNumber) override;
  // O_RDWR|O_NOCTTY|O_CLOEXEC|O_NONBLOCK, then TIOCEXCL and an exclusive
  // flock, so a second program (or a second open here) cannot share it.
  bool openDevice(const std::filesystem::path& device);
  // Nothing to size on Linux: succeeds while the port is open.
  bool setQueues() override;
  // tcflush(TCIOFLUSH). A device that is not a terminal has no queues to
  // discard and passes; the line settings reject it.
  bool purge() override;
  // tcgetattr/tcsetattr (raw, 115200 8N1, CLOCAL|CREAD, no CRTSCTS, no
  // IXON/IXOFF), then DTR and RTS through TIOCMBIS; a device without modem
  // lines (a pseudo-terminal) may refuse those, which is not a failure.
  bool configureLine() override;
  // VMIN 0 / VTIME 5 on the line, blocking reads from here on.
  bool setTimeouts() override;
  bool isOpen() const override { return fd_.valid(); }
  // Drops the exclusive mode and closes; harmless when closed.
  void close() override;

  // Up to buf.size() bytes as soon as any is there, else 0 after 500 ms. On a
  // device that has gone (hang-up, EOF, EIO: the pty's master closed, a USB
  // adapter pulled) every call still takes the full 500 ms and returns 0.
  std::size_t read(std::span<std::uint8_t> buf) override;

  // The line has gone since the port was opened: a read met a hang-up, the
  // end of file or an I/O error (the pty's master closed, a USB adapter
  // pulled). Set by the reading thread, readable from any other; cleared by
  // the next open. Such a port never delivers again: it must be reopened.
  bool lineLost() const { return lineLost_.load(std::memory_order_relaxed); }

  // errno of the last step that failed.
  int lastError() const { return lastError_; }
  int fd() const { return fd_.get(); }

 private:
  bool failWith(int err);

  PortTable table_;
  UniqueFd fd_;
  int lastError_ = 0;
  std::atomic<bool> lineLost_{false};
};

}  // namespace trv::platform
