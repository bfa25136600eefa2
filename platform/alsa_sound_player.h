// Plays a sound file on an ALSA device: libsndfile decodes it to interleaved
// 16-bit samples, ALSA plays them at the file's rate and channel count. Each
// call opens its own PCM, so overlapping playbacks on several threads are
// independent (whether they mix is up to the device: "default" usually does
// through dmix; a busy hardware device makes the later call fail).
#pragma once

#include <filesystem>
#include <stop_token>
#include <string>

#include "acquisition/alerts.h"

namespace trv::platform {

class AlsaSoundPlayer : public SoundPlayer {
 public:
  AlsaSoundPlayer() = default;
  explicit AlsaSoundPlayer(std::string device) : device_(std::move(device)) {}

  // Blocks until the sound has played to the end (drained), or until stop is
  // requested (checked between chunks of about 50 ms; the rest is dropped).
  // False when the file is missing or undecodable, or the device cannot be
  // opened or configured, or a write fails beyond recovery.
  bool play(const std::filesystem::path& file, std::stop_token stop) override;

  // Whether the device can be opened for playback now (opened without
  // blocking and closed again at once). A headless station without a sound
  // card then stays silent instead of retrying every alert four times a second.
  bool deviceAvailable() const;

 private:
  std::string device_ = "default";
};

}  // namespace trv::platform
