#include "platform/descriptor_limit.h"

#include <sys/resource.h>
#include <sys/select.h>

#include <algorithm>

namespace trv::platform {

std::size_t raiseDescriptorLimit() {
  rlimit limit{};
  // getrlimit cannot fail for RLIMIT_NOFILE on Linux; should it, assume
  // the smallest default any system starts a process with.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 64;
  if (limit.rlim_cur != RLIM_INFINITY && (limit.rlim_max == RLIM_INFINITY || limit.rlim_cur < limit.rlim_max)) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, FD_SETSIZE));
}

}  // namespace trv::platform
