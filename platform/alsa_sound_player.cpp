#include "platform/alsa_sound_player.h"

#include <alsa/asoundlib.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace trv::platform {

namespace {

// Move-only owners of the libsndfile handle and of the ALSA PCM handle.
struct SndFileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
struct PcmCloser {
  void operator()(snd_pcm_t* p) const { snd_pcm_close(p); }
};
using SndFile = std::unique_ptr<SNDFILE, SndFileCloser>;
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

SndFile openSound(const std::filesystem::path& path, SF_INFO& info) {
  return SndFile(sf_open(path.c_str(), SFM_READ, &info));
}

Pcm openPlayback(const std::string& device, int mode = 0) {
  snd_pcm_t* p = nullptr;
  if (snd_pcm_open(&p, device.c_str(), SND_PCM_STREAM_PLAYBACK, mode) < 0) return Pcm();
  return Pcm(p);
}

// ALSA prints its own complaints to stderr; a failed sound is retried four
// times a second, and the monitor keeps no diagnostic log, so they are muted.
void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

void muteAlsaErrors() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(ignoreAlsaError); });
}

constexpr unsigned kLatencyMicroseconds = 100000;  // ALSA buffer, 0.1 s
constexpr int kChunkMilliseconds = 50;             // between two stop checks

}  // namespace

bool AlsaSoundPlayer::deviceAvailable() const {
  muteAlsaErrors();
  return static_cast<bool>(openPlayback(device_, SND_PCM_NONBLOCK));
}

bool AlsaSoundPlayer::play(const std::filesystem::path& file, std::stop_token stop) {
  SF_INFO info{};
  SndFile sound = openSound(file, info);
  if (!sound || info.channels <= 0 || info.samplerate <= 0) return false;

  muteAlsaErrors();
  Pcm pcm = openPlayback(device_);
  if (!pcm) return false;
  if (snd_pcm_set_params(pcm.get(), SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                         static_cast<unsigned>(info.channels), static_cast<unsigned>(info.samplerate),
                         1 /* allow resampling */, kLatencyMicroseconds) < 0) {
    return false;
  }

  const auto channels = static_cast<std::size_t>(info.channels);
  const sf_count_t chunkFrames = std::max<sf_count_t>(1, info.samplerate * kChunkMilliseconds / 1000);
  std::vector<std::int16_t> buffer(static_cast<std::size_t>(chunkFrames) * channels);

  while (!stop.stop_requested()) {
    const sf_count_t frames = sf_readf_short(sound.get(), buffer.data(), chunkFrames);
    if (frames <= 0) break;  // end of the file
    const std::int16_t* at = buffer.data();
    snd_pcm_uframes_t left = static_cast<snd_pcm_uframes_t>(frames);
    while (left > 0) {
      const snd_pcm_sframes_t n = snd_pcm_writei(pcm.get(), at, left);
      if (n < 0) {
        // An underrun (-EPIPE) or a suspend (-ESTRPIPE) is recovered and the
        // chunk written again; anything else ends the playback as a failure.
        if (snd_pcm_recover(pcm.get(), static_cast<int>(n), 1) < 0) return false;
        continue;
      }
      at += static_cast<std::size_t>(n) * channels;
      left -= static_cast<snd_pcm_uframes_t>(n);
    }
  }
  if (stop.stop_requested()) {
    snd_pcm_drop(pcm.get());
    return true;
  }
  // A decode error in the middle of the file shows as an error state.
  if (sf_error(sound.get()) != SF_ERR_NO_ERROR) return false;
  return snd_pcm_drain(pcm.get()) >= 0;
}

}  // namespace trv::platform
