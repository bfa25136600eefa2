#include "acquisition/gal_publisher.h"

#include <atomic>
#include <cstring>

namespace trv {

void GalPublisher::clear() {
  image_.fill(std::byte{0});
  if (view_ != nullptr) std::memset(view_, 0, gal::kBlockBytes);
}

void GalPublisher::storeSample(int sampleIndex, double accelX, double accelY, double accelZ) {
  // sampleIndex is 0..999; the modulo of a negative index would pick no slot.
  const int j = ((sampleIndex % 5) + 5) % 5;
  const std::size_t slot = static_cast<std::size_t>(j) * sizeof(double);
  gal::storeDouble(image_.data(), gal::axisOffset(0) + slot, accelX);
  gal::storeDouble(image_.data(), gal::axisOffset(1) + slot, accelY);
  gal::storeDouble(image_.data(), gal::axisOffset(2) + slot, accelZ);
  if (j != 4 || view_ == nullptr) return;

  gal::storeByte(view_, gal::kAccelBusy, 1);
  // The busy mark must be visible before any byte of the new batch, so that a
  // reader that re-checks the flags after copying can tell a torn copy.
  std::atomic_thread_fence(std::memory_order_release);
  std::memcpy(view_ + gal::kBatchBegin, image_.data() + gal::kBatchBegin, gal::kBatchBytes);
  gal::storeFlagPair(view_, gal::kAccelBusy, gal::kPublishedFlags);
}

void GalPublisher::publishIntensity(double peakJma) {
  if (view_ == nullptr) return;
  gal::storeByte(view_, gal::kIntensityValue, gal::intensityByte(peakJma));
  gal::storeFlagPair(view_, gal::kIntensityBusy, gal::kPublishedFlags);
}

void GalPublisher::publishEnvironment(const SensorReadings& readings) {
  if (view_ == nullptr) return;
  gal::storeDouble(view_, gal::kEnvTemperature, readings.temperature);
  gal::storeDouble(view_, gal::kEnvHumidity, readings.humidity);
  gal::storeDouble(view_, gal::kEnvPressure, readings.pressure);
  gal::storeDouble(view_, gal::kEnvSeaLevelPressure, readings.seaLevelPressure);
  gal::storeFlagPair(view_, gal::kEnvBusy, gal::kPublishedFlags);
}

}  // namespace trv
