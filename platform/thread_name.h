// Names the calling thread, so that top -H, ps -L, perf and gdb show what each
// of the station's threads is ("trv-receive", "trv-feed"...), and the CPU
// measurements can give their breakdown per thread by name. Linux keeps 15
// bytes of a name; a longer one is cut there. Failure is ignored: a name is
// a convenience, never needed for the work.
//
// Its own small library with no dependencies, so that the layers below the
// platform adapters (acquisition, feed, network, reports) can name the
// threads they start.
#pragma once

namespace trv::platform {

void nameCurrentThread(const char* name);

}  // namespace trv::platform
