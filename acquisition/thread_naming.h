// Names for the threads the acquisition starts ("trv-recorder", "trv-rate",
// "trv-sound"), so that top -H, ps -L, perf and gdb can tell them apart.
//
// Naming a thread is an OS call (pthread_setname_np), and the acquisition
// stays free of OS headers and of the platform layer above it. So it only
// holds a hook: the program that assembles the station installs the
// platform's namer (platform::nameCurrentThread) once at start, before any
// of these threads starts. Until then, and in programs and tests that never
// install one, nameThisThread does nothing: a name is a convenience, never
// needed for the work.
#pragma once

namespace trv {

// Same signature as platform::nameCurrentThread. Called on the thread to be
// named; must be safe to call from any thread at any time.
using ThreadNamer = void (*)(const char* name);

// Installs fn as the process-wide namer (nullptr removes it). Threads that
// already started keep the name they had.
void setThreadNamer(ThreadNamer fn);

// Names the calling thread through the installed namer; nothing if none.
void nameThisThread(const char* name);

}  // namespace trv
