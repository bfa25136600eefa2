#include "acquisition/alerts.h"
#include "acquisition/thread_naming.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace trv {

namespace {

std::string twoDigits(int cls) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", cls);
  return buf;
}

std::size_t at(int cls) { return static_cast<std::size_t>(cls); }

}  // namespace

std::filesystem::path alertSoundFile(int cls) {
  return std::filesystem::path("Sounds") / "SiAlert" / (twoDigits(cls) + ".wav");
}

std::filesystem::path noticeSoundFile(int cls, Scale scale) {
  const char* prefix = scale == Scale::Mmi ? "mmi_" : "jma_";
  return std::filesystem::path("Sounds") / "SiNotice" / (prefix + twoDigits(cls) + ".wav");
}

std::string StartedSound::label() const {
  return (kind == Kind::Alert ? "alert:" : "notice:") + std::to_string(cls);
}

// ---- PlaybackThreads ----

PlaybackThreads::~PlaybackThreads() {
  for (auto& e : entries_) e.thread.request_stop();
  entries_.clear();  // each jthread joins as it is destroyed
}

void PlaybackThreads::reap() {
  entries_.remove_if([](Entry& e) { return e.done.load(std::memory_order_acquire); });
}

void PlaybackThreads::start(std::function<void(std::stop_token)> work) {
  reap();
  Entry& e = entries_.emplace_back();
  try {
    e.thread = std::jthread([&done = e.done, work = std::move(work)](std::stop_token stop) {
      nameThisThread("trv-sound");
      work(stop);
      done.store(true, std::memory_order_release);
    });
  } catch (const std::exception&) {
    entries_.pop_back();  // the thread could not be started: that playback is lost
  }
}

std::size_t PlaybackThreads::running() {
  reap();
  return entries_.size();
}

void PlaybackThreads::waitAll() {
  for (auto& e : entries_) {
    if (e.thread.joinable()) e.thread.join();
  }
  entries_.clear();
}

// ---- AlertStep ----

AlertStep::AlertStep(SoundPlayer& player, std::filesystem::path soundsBase,
                     const std::atomic<int>& siSel)
    : player_(player), soundsBase_(std::move(soundsBase)), siSel_(siSel) {}

bool AlertStep::reachedAlone(int j, int value) const {
  if (counters_.classCount[at(j)].load() != value) return false;
  for (int i = j + 1; i <= j + 2 && i <= kAlertClasses; ++i) {
    if (counters_.classCount[at(i)].load() != 0) return false;
  }
  return true;
}

std::vector<StartedSound> AlertStep::run(int k) {
  std::vector<StartedSound> started;
  if (k <= 0) {
    for (int j = 1; j <= kAlertClasses; ++j) {
      counters_.classCount[at(j)].store(0);
      counters_.alertRetry[at(j)].store(0);
      counters_.noticeRetry[at(j)].store(0);
    }
    return started;
  }
  if (k > kAlertClasses) k = kAlertClasses;

  for (int j = k + 1; j <= kAlertClasses; ++j) counters_.classCount[at(j)].store(0);
  if (counters_.classCount[at(k)].load() < kClassCountLimit) counters_.classCount[at(k)].fetch_add(1);

  for (int j = 1; j <= kAlertClasses; ++j) {
    if (counters_.alertRetry[at(j)].load() == 1 || reachedAlone(j, 2)) {
      for (int i = 1; i < j; ++i) counters_.classCount[at(i)].store(kMutedClassCount);
      started.push_back({StartedSound::Kind::Alert, j});
      startPlayback(started.back());
    }
  }
  for (int j = 1; j <= kAlertClasses; ++j) {
    if (counters_.noticeRetry[at(j)].load() == 1 || reachedAlone(j, 10)) {
      started.push_back({StartedSound::Kind::Notice, j});
      startPlayback(started.back());
    }
  }
  return started;
}

void AlertStep::startPlayback(StartedSound sound) {
  auto& retry = sound.kind == StartedSound::Kind::Alert ? counters_.alertRetry[at(sound.cls)]
                                                        : counters_.noticeRetry[at(sound.cls)];
  // Cleared here rather than on the new thread, so that a refresh coming
  // before the thread runs cannot start the same sound a second time.
  retry.store(0);
  threads_.start([this, sound, &retry](std::stop_token stop) {
    const std::filesystem::path file =
        sound.kind == StartedSound::Kind::Alert
            ? alertSoundFile(sound.cls)
            : noticeSoundFile(sound.cls, selectedScale(siSel_.load()));
    if (!player_.play(soundsBase_ / file, stop)) retry.store(1);
  });
}

}  // namespace trv
