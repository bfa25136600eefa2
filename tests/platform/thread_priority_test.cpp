#include "platform/thread_priority.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace {

struct ThreadState {
  int policy = -1;
  int fifoPriority = -1;
  int nice = 0;
};

ThreadState stateOfThisThread() {
  ThreadState s;
  sched_param p{};
  pthread_getschedparam(pthread_self(), &s.policy, &p);
  s.fifoPriority = p.sched_priority;
  s.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  return s;
}

// What the call reports must be what the thread got, and only that thread
// may change: the caller (the user-interface thread in the monitor) keeps
// its scheduling whatever is granted.
TEST(ThreadPriority, RaisesOnlyTheCallingThreadAndReportsWhatWasGranted) {
  const ThreadState before = stateOfThisThread();
  trv::platform::ThreadPriority granted{};
  ThreadState inside;
  std::thread([&] {
    granted = trv::platform::raiseCurrentThreadPriority();
    inside = stateOfThisThread();
  }).join();

  switch (granted) {
    case trv::platform::ThreadPriority::RealTime:
      EXPECT_EQ(inside.policy, SCHED_FIFO);
      EXPECT_EQ(inside.fifoPriority, trv::platform::kReceiveFifoPriority);
      break;
    case trv::platform::ThreadPriority::Nice:
      EXPECT_EQ(inside.policy, SCHED_OTHER);
      EXPECT_LT(inside.nice, before.nice);
      break;
    case trv::platform::ThreadPriority::Unchanged:
      EXPECT_EQ(inside.policy, before.policy);
      EXPECT_EQ(inside.nice, before.nice);
      break;
  }
  const ThreadState after = stateOfThisThread();
  EXPECT_EQ(after.policy, before.policy);
  EXPECT_EQ(after.nice, before.nice);
  EXPECT_STRNE(trv::platform::describe(granted), "unknown");
}

}  // namespace
