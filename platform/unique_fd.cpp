/*
 * Replaces the owned descriptor, closing the old one unless it equals the new one.
 */
#include "platform/unique_fd.h"

#include <unistd.h>

namespace trv::platform {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

}  // namespace trv::platform
