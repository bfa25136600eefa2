// merisca_feed: publishes a strong-motion record into the shared block as
// the monitor does (a batch of five samples per axis every 5 frames, an
// intensity byte every 25 frames), but each item only once the viewer has
// taken the one before (its "new" bit cleared), so that every item is drawn
// whatever the machine's load: two runs of the viewer see the very same
// sequence. For screenshots of the graphs, not for timing.
// Usage: merisca_feed RECORD FIRST_FRAME FRAMES [BLOCK_NAME]
// Exit status 1 when the viewer stops taking items (5 s without).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/shared_gal_block.h"
#include "platform/shared_memory.h"
#include "tools/support/strong_motion_record.h"

namespace {

using namespace std::chrono_literals;
namespace gal = trv::gal;

// Waits until the viewer has taken the item at busyOffset.
bool taken(const std::byte* block, std::size_t busyOffset) {
  for (int i = 0; i < 5000; ++i) {
    if (!gal::itemWaiting(block, busyOffset)) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: merisca_feed RECORD FIRST_FRAME FRAMES [BLOCK_NAME]\n");
    return 2;
  }
  std::string error;
  const auto record = trv::readStrongMotionRecord(argv[1], error);
  if (!record) {
    std::fprintf(stderr, "merisca_feed: %s\n", error.c_str());
    return 2;
  }
  const std::size_t first = std::strtoul(argv[2], nullptr, 10);
  const std::size_t frames = std::strtoul(argv[3], nullptr, 10);
  trv::platform::SharedGalMapping mapping = trv::platform::SharedGalMapping::open(argc > 4 ? argv[4] : gal::kShmName);
  std::byte* block = mapping.data();
  if (block == nullptr) {
    std::fprintf(stderr, "merisca_feed: cannot open the shared block\n");
    return 2;
  }
  double peakGal = 0.0;
  for (std::size_t f = first; f < first + frames && f < record->samplesGal.size(); ++f) {
    const auto& sample = record->samplesGal[f];
    const std::size_t slot = f % gal::kBatchFrames;
    for (int axis = 0; axis < 3; ++axis)
      gal::storeDouble(block, gal::axisOffset(axis) + slot * sizeof(double), sample[static_cast<std::size_t>(axis)]);
    peakGal = std::max(peakGal, std::hypot(sample[0], sample[1], sample[2]));
    if (slot == gal::kBatchFrames - 1) {
      gal::storeFlagPair(block, gal::kAccelBusy, gal::kPublishedFlags);
      if (!taken(block, gal::kAccelBusy)) return 1;
    }
    if (f % 25 == 24) {
      // A stand-in for the refresh's intensity: 2 log10(peak) + 0.94, as a byte.
      gal::storeByte(block, gal::kIntensityValue, gal::intensityByte(peakGal > 0 ? 2 * std::log10(peakGal) + 0.94 : -3));
      gal::storeFlagPair(block, gal::kIntensityBusy, gal::kPublishedFlags);
      if (!taken(block, gal::kIntensityBusy)) return 1;
      peakGal = 0.0;
    }
  }
  return 0;
}
