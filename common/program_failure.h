// The last word of a program whose run an exception ended: the process ran
// out of something (memory under ulimit -v, descriptors under ulimit -n,
// threads under ulimit -u) where a thread, a socket or a buffer was made.
// One line on standard error and the program's failure status, instead of
// the runtime's "terminate called after throwing ..." and an abort.
#pragma once

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <system_error>

namespace trv {

// What ran out, in words: "out of memory", "Too many open files", "no
// thread could be started (Resource temporarily unavailable)" (std::thread
// says EAGAIN when there is no memory for its stack or the thread limit is
// reached), or the exception's own text.
inline std::string describeFailure(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return "out of memory";
  if (const auto* s = dynamic_cast<const std::system_error*>(&e)) {
    if (s->code() == std::errc::resource_unavailable_try_again) {
      return "no thread could be started (" + s->code().message() + ")";
    }
    return s->code().message();
  }
  return e.what();
}

// Runs `body` and returns its exit status; an exception that leaves it is
// said as "<program>: cannot go on: <reason> ..." and gives `failedStatus`.
template <class Body>
int runOrSayWhy(const char* program, int failedStatus, Body&& body) noexcept {
  std::string reason;
  try {
    return body();
  } catch (const std::exception& e) {
    try {
      reason = describeFailure(e);
    } catch (...) {
      reason = "out of memory";
    }
  } catch (...) {
    reason = "unknown failure";
  }
  std::fprintf(stderr, "%s: cannot go on: %s (within this process's limits: see ulimit -v, -n and -u)\n", program,
               reason.c_str());
  return failedStatus;
}

}  // namespace trv
