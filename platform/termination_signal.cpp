/*
 * Turns SIGINT and SIGTERM into a byte on a non-blocking pipe and returns the pipe's read end. The
 * setup runs once per process, so later calls get the same descriptor, or -1 if the setup failed.
 */
#include "platform/termination_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace trv::platform {
namespace {

// Written by the handler: only async-signal-safe calls there.
int gWriteEnd = -1;

void onTermination(int) {
  const int saved = errno;
  // The byte's value carries nothing; only the read end becoming readable matters.
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(gWriteEnd, &byte, 1);
  errno = saved;
}

}  // namespace

int TerminationSignal::install() {
  static int readEnd = [] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    gWriteEnd = fds[1];
    struct sigaction action {};
    action.sa_handler = onTermination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, nullptr) != 0 || ::sigaction(SIGTERM, &action, nullptr) != 0) {
      return -1;
    }
    return fds[0];
  }();
  return readEnd;
}

}  // namespace trv::platform
