#include "acquisition/thread_naming.h"

#include <atomic>

namespace trv {

namespace {
// Set once at start, read by every thread the acquisition starts: an atomic
// so that a namer installed (or removed, in tests) while threads run is
// never read torn.
std::atomic<ThreadNamer> g_namer{nullptr};
}  // namespace

void setThreadNamer(ThreadNamer fn) { g_namer.store(fn, std::memory_order_release); }

void nameThisThread(const char* name) {
  if (const ThreadNamer fn = g_namer.load(std::memory_order_acquire)) fn(name);
}

}  // namespace trv
