/*
 * Turns SIGINT, SIGTERM and SIGHUP into bytes on a non-blocking pipe. install sets up the pipe and
 * the handlers once; onSignal writes each signal's number. wait then polls the read end and folds
 * every pending byte into one Event: SIGHUP alone gives Reload, and any other byte gives
 * Terminate, whatever the order.
 */
#include "platform/service_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace trv::platform {
namespace {

// Pipe ends; the handler writes one byte per signal: the signal's number.
int gReadEnd = -1;
int gWriteEnd = -1;

void onSignal(int number) {
  const int saved = errno;
  const char byte = static_cast<char>(number);
  // The write end is non-blocking, so when the pipe is full the byte is dropped instead of
  // stalling the handler; the bytes already queued still wake wait.
  [[maybe_unused]] const ssize_t n = ::write(gWriteEnd, &byte, 1);
  errno = saved;
}

}  // namespace

bool ServiceSignals::install() {
  // The static initializer runs once per process; every later call gets that first result, even
  // false, with no second attempt.
  static const bool installed = [] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    gReadEnd = fds[0];
    gWriteEnd = fds[1];
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
      if (::sigaction(number, &action, nullptr) != 0) return false;
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
  }();
  return installed;
}

ServiceSignals::Event ServiceSignals::wait(std::chrono::milliseconds timeout) {
  if (gReadEnd < 0) return Event::None;
  pollfd p{gReadEnd, POLLIN, 0};
  const int ms = timeout.count() < 0 ? 0 : static_cast<int>(timeout.count());
  if (::poll(&p, 1, ms) <= 0) return Event::None;  // time-out, or EINTR: the caller loops anyway
  Event event = Event::None;
  char bytes[64];
  ssize_t n;
  while ((n = ::read(gReadEnd, bytes, sizeof bytes)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      if (bytes[i] == SIGHUP) {
        // Reload never replaces Terminate: SIGTERM followed by SIGHUP still gives Terminate.
        if (event == Event::None) event = Event::Reload;
      } else {
        event = Event::Terminate;
      }
    }
  }
  return event;
}

}  // namespace trv::platform
