// Intensity alerts and notices: the counters kept per intensity class, the
// alert step that the display refresh runs with the class of each refresh,
// and the playback threads, one per sound, that the receive loop starts and
// never waits for.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <list>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/intensity.h"

namespace trv {

// Plays one sound file. Implementations: ALSA in the platform layer, fakes in
// tests.
class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  // Blocks until the whole sound has played (or stop was requested, which
  // cuts it short). False when the file is missing or cannot be decoded, or
  // no audio device can play it.
  virtual bool play(const std::filesystem::path& file, std::stop_token stop) = 0;
};

// Plays nothing and reports success at once: for offline tools that want the
// alert step's decisions without sound.
class SilentSoundPlayer : public SoundPlayer {
 public:
  bool play(const std::filesystem::path&, std::stop_token) override { return true; }
};

// The scale that the setting "Radio"/"SiSel" selects: 0 JMA, anything else MMI.
inline Scale selectedScale(int siSel) { return siSel != 0 ? Scale::Mmi : Scale::Jma; }

inline constexpr int kAlertClasses = 9;            // classes 1..9 sound
inline constexpr int kMutedClassCount = -536870912;  // 0xE0000000 as a 32-bit pattern
inline constexpr int kClassCountLimit = 1000;      // refreshes

// Indexed by class 1..9; element 0 is never used. Written by the alert step
// (receive thread); the retry flags also by the playback threads.
struct AlertCounters {
  std::array<std::atomic<int>, kAlertClasses + 1> classCount{};
  std::array<std::atomic<int>, kAlertClasses + 1> alertRetry{};
  std::array<std::atomic<int>, kAlertClasses + 1> noticeRetry{};
};

// Sound files relative to the sounds base folder (the working directory):
// Sounds/SiAlert/01.wav .. 09.wav, Sounds/SiNotice/jma_01.wav .. jma_09.wav
// and mmi_01.wav .. mmi_09.wav.
std::filesystem::path alertSoundFile(int cls);
std::filesystem::path noticeSoundFile(int cls, Scale scale);

// A sound the alert step started, printed as "alert:K" or "notice:K".
struct StartedSound {
  enum class Kind { Alert, Notice };
  Kind kind = Kind::Alert;
  int cls = 0;
  std::string label() const;
  friend bool operator==(const StartedSound&, const StartedSound&) = default;
};

// Owner of the short-lived playback threads. start() reaps the threads that
// have finished (each marks itself done as its last action) and never waits
// for one that is still playing. The destructor asks every remaining thread
// to stop and joins them. Used from one thread only (the receive thread, and
// whoever destroys the owner after the receive loop has ended).
class PlaybackThreads {
 public:
  PlaybackThreads() = default;
  PlaybackThreads(const PlaybackThreads&) = delete;
  PlaybackThreads& operator=(const PlaybackThreads&) = delete;
  ~PlaybackThreads();

  // Runs work on a thread of its own. A thread that cannot be started is
  // dropped silently (that playback is lost).
  void start(std::function<void(std::stop_token)> work);
  // Threads not yet reaped, after reaping the finished ones.
  std::size_t running();
  // Joins every thread. For tools and tests; the receive loop never calls it.
  void waitAll();

 private:
  struct Entry {
    std::atomic<bool> done{false};
    std::jthread thread;  // declared last: joined before done goes away
  };
  void reap();
  std::list<Entry> entries_;
};

// The alert step with its counters and playback threads.
class AlertStep {
 public:
  // soundsBase: folder holding Sounds/. siSel: the selected scale as the
  // settings hold it now (0 JMA, else MMI), read when a notice starts playing.
  // The player and siSel must outlive the step.
  AlertStep(SoundPlayer& player, std::filesystem::path soundsBase, const std::atomic<int>& siSel);

  // Runs the step for the class k (0..9) of a display refresh and returns the
  // sounds it started, in start order.
  std::vector<StartedSound> run(int k);

  const AlertCounters& counters() const { return counters_; }
  std::size_t playbacksRunning() { return threads_.running(); }
  // Joins every playback. For tools and tests; the receive loop never calls it.
  void waitForPlaybacks() { threads_.waitAll(); }

 private:
  // Whether the counter of class j has the value `value` while the counters
  // of the next two classes (those that exist) are 0.
  bool reachedAlone(int j, int value) const;
  void startPlayback(StartedSound sound);

  SoundPlayer& player_;
  std::filesystem::path soundsBase_;
  const std::atomic<int>& siSel_;
  AlertCounters counters_;
  PlaybackThreads threads_;  // declared last: joined before the rest goes away
};

}  // namespace trv
