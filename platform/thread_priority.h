// Raises the calling thread's scheduling priority as far as the system allows.
// Used for the receive thread only: a frame arrives every 10 ms and the board
// does not repeat one that was missed, so that thread must not wait behind
// the desktop. Never call it on a user-interface thread.
#pragma once

namespace trv::platform {

enum class ThreadPriority {
  RealTime,  // SCHED_FIFO at a modest priority (kReceiveFifoPriority)
  Nice,      // SCHED_FIFO refused; the thread's nice value was lowered
  Unchanged  // both refused (no privilege, no RLIMIT_RTPRIO/RLIMIT_NICE room)
};

// The real-time priority asked for: well below the kernel's own threaded
// interrupt handlers (50), so a busy receive thread cannot starve them.
inline constexpr int kReceiveFifoPriority = 10;

// Tries SCHED_FIFO at kReceiveFifoPriority, then the lowest nice value that
// RLIMIT_NICE allows (down to -10). Only the calling thread is changed; a
// refusal is not an error. Reports what was granted.
ThreadPriority raiseCurrentThreadPriority();

const char* describe(ThreadPriority priority);

}  // namespace trv::platform
