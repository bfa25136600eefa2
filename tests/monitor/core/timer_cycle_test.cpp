// The timer cycle against a recording host: the start-up sequence, the
// fields, the icon redraws, the tray hide, the drag and the observation line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "acquisition/clock.h"
#include "acquisition/live_values.h"
#include "monitor/core/timer_cycle.h"

namespace trv::monitor {
namespace {

namespace fs = std::filesystem;

class FakeHost : public TimerCycleHost {
 public:
  bool receptionRunning() const override { return running; }
  void showFields(const FieldTexts& texts) override { shown = texts, ++showCount; }
  void redrawIntensityIcon() override { log.push_back("icon"); }
  void repaintAll() override { log.push_back("repaint"); }
  void makeTopmost() override { log.push_back("topmost"); }
  void startReceiveRateCounter() override { log.push_back("counter"); }
  void startReception() override {
    log.push_back("start");
    if (onStart) onStart();
  }
  void minimise() override {
    log.push_back("minimise");
    isMinimised = true;
  }
  void completeStop() override { ++completeStops; }
  PixelPoint cursorPos() const override { return cursor; }
  void applyPlacement(const WindowPlacement& p) override { placed.push_back(p.normal()); }
  bool minimised() const override { return isMinimised; }
  void hideWindow() override { ++hides; }

  bool running = false;
  bool isMinimised = false;
  FieldTexts shown;
  int showCount = 0;
  int completeStops = 0;
  int hides = 0;
  PixelPoint cursor;
  std::vector<WindowRect> placed;
  std::vector<std::string> log;
  std::function<void()> onStart;
};

class TimerCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("trevalo_cycle_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "Observation");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void ticks(TimerCycle& cycle, int n, const CycleSettings& s) {
    for (int i = 0; i < n; ++i) {
      cycle.tick(s);
      clock_.advance(10);
    }
  }

  fs::path dir_;
  SteppingClock clock_{LocalTime{2026, 3, 1, 12, 0, 5, 0}};
  LiveValues live_;
  FakeHost host_;
};

TEST_F(TimerCycleTest, StartupSequenceOneStepPerTick) {
  TimerCycle cycle(host_, clock_, live_, dir_);
  const CycleSettings s{.onTop = 1, .autoStart = 1, .minStart = 1, .obsWrite = 0};
  cycle.tick(s);
  EXPECT_EQ(host_.log, (std::vector<std::string>{"repaint"}));
  cycle.tick(s);
  EXPECT_EQ(host_.log, (std::vector<std::string>{"repaint", "topmost", "icon", "counter"}));
  cycle.tick(s);
  EXPECT_EQ(host_.log.back(), "start");
  EXPECT_EQ(host_.hides, 0);
  cycle.tick(s);  // minimised on the fourth tick and, being minimised, hidden at once
  EXPECT_EQ(host_.log.back(), "minimise");
  EXPECT_EQ(host_.hides, 1);
  EXPECT_EQ(cycle.tray().value(), 1);
  ticks(cycle, 20, s);
  EXPECT_EQ(cycle.startupStep(), TimerCycle::kFinalStep);
  EXPECT_EQ(host_.log.size(), 6u);  // nothing ran twice
  EXPECT_EQ(host_.completeStops, 24);
  EXPECT_EQ(host_.hides, 21);  // every tick while minimised
}

TEST_F(TimerCycleTest, NothingOptionalRunsWithTheSettingsOff) {
  TimerCycle cycle(host_, clock_, live_, dir_);
  ticks(cycle, 12, CycleSettings{.onTop = 0, .autoStart = 0, .minStart = 0, .obsWrite = 0});
  EXPECT_EQ(host_.log, (std::vector<std::string>{"repaint", "icon", "counter"}));
  EXPECT_EQ(cycle.tray().value(), 0);
}

// A failing automatic start shows a box whose event loop ticks on: the
// re-entered cycle goes on with the later steps, and none runs twice.
TEST_F(TimerCycleTest, ReenteredTickDuringAutoStartGoesOn) {
  TimerCycle cycle(host_, clock_, live_, dir_);
  const CycleSettings s{.onTop = 0, .autoStart = 1, .minStart = 1, .obsWrite = 0};
  int nested = 0;
  host_.onStart = [&] {
    for (; nested < 10; ++nested) cycle.tick(s);  // the message box's loop
  };
  ticks(cycle, 3, s);
  EXPECT_EQ(nested, 10);
  EXPECT_EQ(cycle.startupStep(), TimerCycle::kFinalStep);
  EXPECT_EQ(std::count(host_.log.begin(), host_.log.end(), "start"), 1);
  EXPECT_EQ(std::count(host_.log.begin(), host_.log.end(), "minimise"), 1);
  EXPECT_GT(host_.hides, 0);  // hidden while the box is open
}

TEST_F(TimerCycleTest, FieldsFollowTheLiveTextsOnlyWhileRunning) {
  TimerCycle cycle(host_, clock_, live_, dir_);
  LiveTexts t;
  t.peakXText = "   12.345 gal";
  t.intensityText = " 3.2";
  live_.replaceTexts(t);
  ticks(cycle, 3, {});
  EXPECT_EQ(host_.showCount, 0);            // idle: the fields keep what they show
  EXPECT_EQ(cycle.fieldTexts()[0], t.peakXText);  // but the texts are copied
  host_.running = true;
  ticks(cycle, 1, {});
  EXPECT_EQ(host_.showCount, 1);
  EXPECT_EQ(host_.shown[0], "   12.345 gal");
  EXPECT_EQ(host_.shown[9], " 3.2");
  EXPECT_EQ(host_.shown[3], "0.000");
}

TEST_F(TimerCycleTest, IconRedrawsOnClassChangeAndAfterPaint) {
  TimerCycle cycle(host_, clock_, live_, dir_);
  ticks(cycle, 11, {.onTop = 0});
  host_.log.clear();
  live_.setIntensityClass(3);
  live_.noteClassChange();
  cycle.requestIconRedraw();
  ticks(cycle, 1, {});
  EXPECT_EQ(host_.log, (std::vector<std::string>{"icon", "icon"}));  // both in one tick
  ticks(cycle, 5, {});
  EXPECT_EQ(host_.log.size(), 2u);  // never per tick without a request
}

TEST_F(TimerCycleTest, DragMovesByTheCursorDifference) {
  TimerCycle cycle(host_, clock_, live_, dir_);
  WindowPlacement p(WindowRect{100, 200, 522, 448}, 0);
  host_.cursor = {500, 500};
  cycle.drag().begin(p, host_.cursor);
  host_.cursor = {530, 480};
  ticks(cycle, 1, {});
  ASSERT_EQ(host_.placed.size(), 1u);
  EXPECT_EQ(host_.placed[0], (WindowRect{130, 180, 552, 428}));
  cycle.drag().end();
  ticks(cycle, 1, {});
  EXPECT_EQ(host_.placed.size(), 1u);
}

TEST_F(TimerCycleTest, ObservationLineOncePerMinute) {
  clock_.set(LocalTime{2026, 3, 1, 12, 0, 58, 0});
  TimerCycle cycle(host_, clock_, live_, dir_);
  // 58 s .. 1:01:03 in 10 ms ticks: the minute 12:01:00 starts once.
  ticks(cycle, 500, CycleSettings{.onTop = 0, .obsWrite = 1});
  EXPECT_EQ(cycle.observationLinesWritten(), 1);
  std::ifstream in(dir_ / "Observation" / "20260301.txt", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(all.rfind("2026-03-01,12:01:00,", 0), 0u) << all;
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1);
  // Logging off: no line.
  clock_.set(LocalTime{2026, 3, 1, 12, 1, 59, 0});
  ticks(cycle, 200, CycleSettings{.onTop = 0, .obsWrite = 0});
  EXPECT_EQ(cycle.observationLinesWritten(), 1);
}

TEST_F(TimerCycleTest, RemovedLogFolderIsMadeAgainAndAnUnusableOneCostsTheLineOnly) {
  fs::remove_all(dir_ / "Observation");
  clock_.set(LocalTime{2026, 3, 1, 12, 0, 59, 990});
  {
    TimerCycle cycle(host_, clock_, live_, dir_);
    ticks(cycle, 3, CycleSettings{.onTop = 0, .obsWrite = 1});
    EXPECT_EQ(cycle.lastObservation(), ObservationTick::Written);
    EXPECT_TRUE(fs::is_directory(dir_ / "Observation"));
  }
  // A file where the folder should be: that minute's line is lost, nothing else.
  fs::remove_all(dir_ / "Observation");
  std::ofstream(dir_ / "Observation") << "not a folder";
  host_.completeStops = 0;
  clock_.set(LocalTime{2026, 3, 1, 12, 1, 59, 990});
  TimerCycle cycle(host_, clock_, live_, dir_);
  ticks(cycle, 3, CycleSettings{.onTop = 0, .obsWrite = 1});
  EXPECT_EQ(cycle.lastObservation(), ObservationTick::OpenFailed);
  EXPECT_EQ(host_.completeStops, 3);  // the rest of the tick went on
}

}  // namespace
}  // namespace trv::monitor
