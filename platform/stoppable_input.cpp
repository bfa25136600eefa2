/*
 * Polls descriptor 0 in kWakeMs slices and checks the stop word before each, so a stop is noticed
 * within about one slice. End of input, an error or a stop sets ended_, and every later read then
 * returns 0 at once.
 */
#include "platform/stoppable_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace trv::platform {

std::size_t StoppableInput::read(std::span<std::uint8_t> buf) {
  if (ended_ || buf.empty()) return 0;
  for (;;) {
    if (stop_.load() == 1) {
      stopped_ = ended_ = true;
      return 0;
    }
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&in, 1, kWakeMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;  // a slice without bytes, or a signal
    const ssize_t n = ::read(STDIN_FILENO, buf.data(), buf.size());
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) {
      ended_ = true;
      return 0;
    }
    if (errno != EINTR && errno != EAGAIN) break;
  }
  failed_ = ended_ = true;
  return 0;
}

}  // namespace trv::platform
