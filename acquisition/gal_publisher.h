// Publication of the monitor's results in the 256-byte shared block (layout
// and flag protocol in common/shared_gal_block.h). The publisher does not own
// the block's mapping; it writes through a view that outlives it, and keeps
// the private 256-byte image in which the five samples of a batch collect.
// One writer: the receive thread. The reader (the viewer, another process)
// is never waited for.
#pragma once

#include <array>
#include <cstddef>

#include "acquisition/measures.h"
#include "common/shared_gal_block.h"

namespace trv {

class GalPublisher {
 public:
  // view: the mapped 256-byte block, or nullptr when the block could not be
  // created; then every publication is skipped (the image still collects).
  explicit GalPublisher(std::byte* view) : view_(view) {}

  bool hasBlock() const { return view_ != nullptr; }

  // Zero-fills the block and the private image (once, at the window's start).
  void clear();

  // Every frame: stores the three axis accelerations (gal) as element
  // sampleIndex mod 5 of the image's arrays; after element 4, copies the
  // batch (bytes 16..159) into the block between accelBusy = 1 and the
  // busy/new store 0xFF00 at offset 5.
  void storeSample(int sampleIndex, double accelX, double accelY, double accelZ);
  void storeSample(int sampleIndex, const SensorReadings& r) {
    storeSample(sampleIndex, r.accelX, r.accelY, r.accelZ);
  }

  // Every display refresh: intensityValue from the JMA peak, then 0xFF00 at 0.
  void publishIntensity(double peakJma);

  // Once a second: the four environment doubles at 208..239, then 0xFF00 at 192.
  void publishEnvironment(const SensorReadings& readings);

  const std::array<std::byte, gal::kBlockBytes>& image() const { return image_; }

 private:
  std::byte* view_ = nullptr;
  std::array<std::byte, gal::kBlockBytes> image_{};
};

}  // namespace trv
