#include "platform/thread_name.h"

#include <pthread.h>

#include <cstring>

namespace trv::platform {

void nameCurrentThread(const char* name) {
  char cut[16] = {};  // TASK_COMM_LEN: 15 bytes and the terminating zero
  std::strncpy(cut, name, sizeof cut - 1);
  ::pthread_setname_np(::pthread_self(), cut);
}

}  // namespace trv::platform
