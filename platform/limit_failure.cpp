/*
 * Prepares, only under an address-space or data limit, one message per fatal signal and a handler
 * that writes it and exits with the chosen status. sayLimitFailures formats every message into a
 * fixed buffer ahead of time, so the handler calls nothing but write and _exit. gWords and
 * gFailedStatus are the state shared between setup and handler, and setup must finish before any
 * of these signals arrives.
 */
#include "platform/limit_failure.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace trv::platform {
namespace {

// Made before any signal can come: the handler only writes and exits,
// both async-signal-safe.
struct LastWord {
  int signal;
  const char* name;
  char line[256];
  int length;
};
LastWord gWords[] = {{SIGSEGV, "SIGSEGV", {}, 0}, {SIGBUS, "SIGBUS", {}, 0}, {SIGABRT, "SIGABRT", {}, 0}};
int gFailedStatus = 1;

extern "C" void onLibraryFailure(int signal) {
  for (const LastWord& w : gWords) {
    if (w.signal == signal && w.length > 0) {
      [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, w.line, static_cast<std::size_t>(w.length));
    }
  }
  ::_exit(gFailedStatus);
}

bool limited(int resource) {
  rlimit limit{};
  return ::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

}  // namespace

void sayLimitFailures(const char* program, int failedStatus) {
  if (!limited(RLIMIT_AS) && !limited(RLIMIT_DATA)) return;
  gFailedStatus = failedStatus;
  for (LastWord& w : gWords) {
    const int n = std::snprintf(w.line, sizeof w.line,
                                "%s: cannot go on: a library ended the process (%s), most likely for want of "
                                "memory within this process's limits (see ulimit -v)\n",
                                program, w.name);
    // snprintf returns the length it wanted; a negative or truncated result leaves length 0, so
    // the handler writes nothing for that signal but still exits with the status.
    w.length = n > 0 && n < static_cast<int>(sizeof w.line) ? n : 0;
    struct sigaction action {};
    action.sa_handler = onLibraryFailure;
    sigemptyset(&action.sa_mask);
    // The default action is restored on entry, so a second fault inside the handler ends the
    // process the ordinary way.
    action.sa_flags = SA_RESETHAND;
    ::sigaction(w.signal, &action, nullptr);
  }
}

}  // namespace trv::platform
