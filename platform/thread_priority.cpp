/*
 * Tries SCHED_FIFO at kReceiveFifoPriority for the calling thread; if that is refused, it lowers
 * the thread's own nice value within RLIMIT_NICE. describe turns the outcome into text.
 */
#include "platform/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace trv::platform {

namespace {

// Linux keeps a nice value per thread: setpriority(PRIO_PROCESS, tid) changes
// only the thread with that id, not the whole process.
bool lowerNiceOfThisThread() {
  // getpriority and setpriority take the kernel thread id, so gettid is used rather than
  // pthread_self.
  const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
  // -1 is also a valid nice value; only a nonzero errno marks a failure.
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (current == -1 && errno != 0) return false;
  // RLIMIT_NICE allows nice values down to 20 - limit.
  rlimit limit{};
  int floor = 0;
  if (::getrlimit(RLIMIT_NICE, &limit) == 0) {
    // A limit of 30 gives floor 20 - 30 = -10; an unlimited limit is capped at 40, giving -20. If
    // getrlimit fails, floor stays 0.
    const rlim_t l = limit.rlim_cur == RLIM_INFINITY ? 40 : std::min<rlim_t>(limit.rlim_cur, 40);
    floor = 20 - static_cast<int>(l);
  }
  if (::geteuid() == 0) floor = -20;
  const int wanted = std::max(floor, -10);
  // A thread already at or below the target, e.g. at -15 with wanted -10, is left alone and
  // reported Unchanged.
  if (wanted >= current) return false;
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), wanted) == 0;
}

}  // namespace

ThreadPriority raiseCurrentThreadPriority() {
  sched_param param{};
  param.sched_priority = kReceiveFifoPriority;
  if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0) {
    return ThreadPriority::RealTime;
  }
  return lowerNiceOfThisThread() ? ThreadPriority::Nice : ThreadPriority::Unchanged;
}

const char* describe(ThreadPriority priority) {
  switch (priority) {
    case ThreadPriority::RealTime: return "real-time (SCHED_FIFO)";
    case ThreadPriority::Nice: return "raised nice value";
    case ThreadPriority::Unchanged: return "unchanged (not permitted)";
  }
  return "unknown";
}

}  // namespace trv::platform
