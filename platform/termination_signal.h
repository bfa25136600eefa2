// Turns SIGINT and SIGTERM into a readable descriptor, so that an event loop
// can end a program the orderly way (close its window, save its settings)
// instead of being killed in the middle of it.
#pragma once

#include "platform/unique_fd.h"

namespace trv::platform {

class TerminationSignal {
 public:
  // Installs the handlers for SIGINT and SIGTERM (once per process). The
  // descriptor becomes readable when either arrives. Returns an invalid
  // descriptor when the pipe or the handlers cannot be set up.
  static int install();
};

}  // namespace trv::platform
