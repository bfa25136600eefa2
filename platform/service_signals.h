// The signals a headless service answers: SIGINT and SIGTERM end it the
// orderly way, SIGHUP reloads its settings. The handlers only write the
// signal's number into a pipe; the service's main loop waits on that pipe
// with a time-out, so it sleeps between its own deadlines and still wakes at
// once for a signal. SIGPIPE is ignored, so that a closed standard output
// gives failed writes instead of ending the service mid-recording.
#pragma once

#include <chrono>

namespace trv::platform {

class ServiceSignals {
 public:
  enum class Event {
    None,       // the time-out passed
    Terminate,  // SIGINT or SIGTERM
    Reload,     // SIGHUP
  };

  // Installs the handlers (once per process). False when the pipe or a
  // handler cannot be set up.
  static bool install();

  // Waits up to `timeout` for a signal and returns it; when several are
  // pending, Terminate wins over Reload. Interrupted waits are resumed.
  static Event wait(std::chrono::milliseconds timeout);
};

}  // namespace trv::platform
