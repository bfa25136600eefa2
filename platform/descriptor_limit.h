// The process's limit on open descriptors (RLIMIT_NOFILE). systemd starts
// services with a soft limit of 1024 and a much higher hard one; a server
// that accepts sockets raises the soft limit at start and keeps its sockets
// to a share of what is then allowed, so that the recorder, the archive and
// the other parts always find descriptors for their files.
#pragma once

#include <cstddef>

namespace trv::platform {

// Raises the soft limit to the hard one where that is allowed (an
// unprivileged process may go up to its hard limit) and returns the number
// of descriptors the process may then use: the soft limit, counted within
// the first FD_SETSIZE descriptors, since parts of the program wait on
// their sockets with select(), which takes no higher descriptor. Failures
// leave the limit as it was.
std::size_t raiseDescriptorLimit();

}  // namespace trv::platform
