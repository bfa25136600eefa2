#include "acquisition/alerts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace trv {
namespace {

// Records every file it is asked to play; succeeds or fails as told.
class RecordingPlayer : public SoundPlayer {
 public:
  bool play(const std::filesystem::path& file, std::stop_token) override {
    std::lock_guard lock(mutex_);
    files_.push_back(file.generic_string());
    return succeed.load();
  }
  std::vector<std::string> files() {
    std::lock_guard lock(mutex_);
    return files_;
  }
  std::atomic<bool> succeed{true};

 private:
  std::mutex mutex_;
  std::vector<std::string> files_;
};

std::string joined(const std::vector<StartedSound>& sounds) {
  std::string s;
  for (const auto& x : sounds) s += (s.empty() ? "" : " ") + x.label();
  return s;
}

// Runs one refresh per class, letting each refresh's playbacks finish before
// the next (as the quarter second between refreshes does), and returns the
// started sounds of each refresh.
std::vector<std::string> runClasses(AlertStep& step, const std::vector<int>& classes) {
  std::vector<std::string> out;
  for (int k : classes) {
    out.push_back(joined(step.run(k)));
    step.waitForPlaybacks();
  }
  return out;
}

std::vector<int> repeated(std::vector<int> head, int k, int times) {
  head.insert(head.end(), static_cast<std::size_t>(times), k);
  return head;
}

struct SequenceCase {
  const char* name;
  std::vector<int> classes;
  std::vector<std::pair<std::size_t, std::string>> sounding;  // refresh index -> sounds
};

TEST(AlertStep, SequencesStartAlertsAndNoticesAtTheRightRefreshes) {
  const std::vector<SequenceCase> cases = {
      {"0,3,3 then eight more 3", repeated({0}, 3, 10), {{2, "alert:3"}, {10, "notice:3"}}},
      {"3,3,4,4", {3, 3, 4, 4}, {{1, "alert:3"}, {3, "alert:4"}}},
      {"3,3,6,6,6", {3, 3, 6, 6, 6}, {{1, "alert:3"}, {2, "alert:3"}, {3, "alert:3 alert:6"}}},
      {"3,3,1,3,3", {3, 3, 1, 3, 3}, {{1, "alert:3"}, {4, "alert:3"}}},
      {"2 held 12 refreshes", repeated({}, 2, 12), {{1, "alert:2"}, {9, "notice:2"}}},
      {"9 held: no higher counters to test", repeated({}, 9, 10), {{1, "alert:9"}, {9, "notice:9"}}},
      {"8 then 9: alert 8 tests only counter 9", {8, 8, 9, 9}, {{1, "alert:8"}, {3, "alert:9"}}},
      {"higher class keeps the lower counter", {2, 5, 2}, {{2, "alert:2"}}},
      {"class 0 in between starts over", {4, 0, 4, 0, 4, 4}, {{5, "alert:4"}}},
      {"muted lower class stays silent for its notice", repeated({2, 2, 3, 3}, 2, 12), {{1, "alert:2"}, {3, "alert:3"}}},
  };
  for (const auto& c : cases) {
    RecordingPlayer player;
    std::atomic<int> siSel{0};
    AlertStep step(player, "base", siSel);
    const auto got = runClasses(step, c.classes);
    std::vector<std::string> want(c.classes.size());
    for (const auto& [i, s] : c.sounding) want[i] = s;
    EXPECT_EQ(got, want) << c.name;
  }
}

TEST(AlertStep, AlertMutesLowerClassesUntilTheClassDropsBelowThem) {
  RecordingPlayer player;
  std::atomic<int> siSel{0};
  AlertStep step(player, "base", siSel);
  runClasses(step, {0, 3, 3});
  EXPECT_EQ(step.counters().classCount[1].load(), kMutedClassCount);
  EXPECT_EQ(step.counters().classCount[2].load(), kMutedClassCount);
  EXPECT_EQ(step.counters().classCount[3].load(), 2);

  runClasses(step, {1, 3});
  EXPECT_EQ(step.counters().classCount[1].load(), kMutedClassCount + 1) << "class 1 counts on while muted";
  EXPECT_EQ(step.counters().classCount[3].load(), 1) << "the drop to 1 reset class 3";
}

TEST(AlertStep, PlaysFilesOfTheScaleSelectedWhenThePlaybackStarts) {
  for (int siSel : {0, 1}) {
    RecordingPlayer player;
    std::atomic<int> sel{siSel};
    AlertStep step(player, "/data/run", sel);
    runClasses(step, repeated({}, 1, 10));
    const std::string notice = siSel ? "/data/run/Sounds/SiNotice/mmi_01.wav" : "/data/run/Sounds/SiNotice/jma_01.wav";
    EXPECT_EQ(player.files(), (std::vector<std::string>{"/data/run/Sounds/SiAlert/01.wav", notice}))
        << "siSel " << siSel;
  }
  EXPECT_EQ(alertSoundFile(9).generic_string(), "Sounds/SiAlert/09.wav");
  EXPECT_EQ(noticeSoundFile(7, Scale::Mmi).generic_string(), "Sounds/SiNotice/mmi_07.wav");
}

TEST(AlertStep, CounterStopsAtTheLimit) {
  RecordingPlayer player;
  std::atomic<int> siSel{0};
  AlertStep step(player, "base", siSel);
  for (int i = 0; i < 1500; ++i) step.run(5);
  step.waitForPlaybacks();
  EXPECT_EQ(step.counters().classCount[5].load(), kClassCountLimit);
  EXPECT_EQ(player.files().size(), 2u) << "one alert and one notice in the whole episode";
}

TEST(AlertStep, FailedPlaybackIsRetriedAtEveryRefreshUntilItSucceeds) {
  RecordingPlayer player;
  player.succeed = false;
  std::atomic<int> siSel{0};
  AlertStep step(player, "base", siSel);
  EXPECT_EQ(runClasses(step, {3, 3, 3, 3}), (std::vector<std::string>{"", "alert:3", "alert:3", "alert:3"}));
  EXPECT_EQ(step.counters().alertRetry[3].load(), 1);

  player.succeed = true;
  EXPECT_EQ(runClasses(step, {3, 3}), (std::vector<std::string>{"alert:3", ""}));
  EXPECT_EQ(step.counters().alertRetry[3].load(), 0);

  // A failing notice replays in the same way, after the alerts of its refresh.
  player.succeed = false;
  const auto got = runClasses(step, repeated({}, 3, 6));
  EXPECT_EQ(got[3], "notice:3");
  EXPECT_EQ(got[4], "notice:3");
  EXPECT_EQ(got[5], "notice:3");
}

TEST(AlertStep, ClassZeroClearsEveryCounterAndRetryFlagIncludingMutedOnes) {
  RecordingPlayer player;
  player.succeed = false;
  std::atomic<int> siSel{0};
  AlertStep step(player, "base", siSel);
  runClasses(step, repeated({2, 2}, 4, 10));  // alerts and a notice fail, classes 1..3 muted
  ASSERT_EQ(step.counters().classCount[1].load(), kMutedClassCount);
  ASSERT_EQ(step.counters().noticeRetry[4].load(), 1);

  EXPECT_EQ(joined(step.run(0)), "") << "class 0 never sounds, even with retries pending";
  step.waitForPlaybacks();
  for (int j = 1; j <= kAlertClasses; ++j) {
    EXPECT_EQ(step.counters().classCount[j].load(), 0) << "class " << j;
    EXPECT_EQ(step.counters().alertRetry[j].load(), 0) << "class " << j;
    EXPECT_EQ(step.counters().noticeRetry[j].load(), 0) << "class " << j;
  }
}

// Plays until asked to stop: a sound longer than the program's life.
class EndlessPlayer : public SoundPlayer {
 public:
  bool play(const std::filesystem::path&, std::stop_token stop) override {
    ++started;
    while (!stop.stop_requested()) std::this_thread::yield();
    ++stopped;
    return true;
  }
  std::atomic<int> started{0};
  std::atomic<int> stopped{0};
};

TEST(AlertStep, NeverWaitsForPlaybackAndStopsTheRestAtDestruction) {
  EndlessPlayer player;
  std::atomic<int> siSel{0};
  {
    AlertStep step(player, "base", siSel);
    step.run(3);
    step.run(3);  // alert 3 starts and keeps playing
    for (int i = 0; i < 8; ++i) step.run(3);  // notice 3 starts beside it
    EXPECT_EQ(step.playbacksRunning(), 2u);
  }
  EXPECT_EQ(player.started.load(), 2);
  EXPECT_EQ(player.stopped.load(), 2);
}

TEST(PlaybackThreads, ReapsFinishedThreadsWithoutJoiningRunningOnes) {
  PlaybackThreads threads;
  std::atomic<bool> release{false};
  threads.start([&](std::stop_token stop) {
    while (!release.load() && !stop.stop_requested()) std::this_thread::yield();
  });
  for (int i = 0; i < 3; ++i) threads.start([](std::stop_token) {});
  // The three short threads end on their own; the long one stays.
  while (threads.running() > 1) std::this_thread::yield();
  EXPECT_EQ(threads.running(), 1u);
  release = true;
  while (threads.running() > 0) std::this_thread::yield();
}

}  // namespace
}  // namespace trv
