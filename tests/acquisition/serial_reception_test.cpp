#include "acquisition/serial_reception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace trv {
namespace {

using namespace std::chrono_literals;

// Records every call; the step named in failAt fails.
class FakePort : public ReceptionPort {
 public:
  std::string failAt;
  std::vector<std::string> calls;
  std::vector<int> openedCom;
  int closes = 0;
  bool open_ = false;
  std::atomic<bool>* loopEnded = nullptr;  // to check the loop ended before close
  bool closedUnderLoop = false;

  bool step(const std::string& name) {
    calls.push_back(name);
    return failAt != name;
  }
  bool open(int com) override {
    openedCom.push_back(com);
    if (!step("open")) return false;
    open_ = true;
    return true;
  }
  bool setQueues() override { return step("queues"); }
  bool purge() override { return step("purge"); }
  bool configureLine() override { return step("line"); }
  bool setTimeouts() override { return step("timeouts"); }
  bool isOpen() const override { return open_; }
  void close() override {
    if (!open_) return;
    if (loopEnded && !loopEnded->load()) closedUnderLoop = true;
    calls.push_back("close");
    ++closes;
    open_ = false;
  }
  std::size_t read(std::span<std::uint8_t>) override {
    std::this_thread::sleep_for(1ms);
    return 0;
  }
};

// Stands in for the station and its receive loop.
class FakeWork : public ReceptionWork {
 public:
  std::atomic<int> resets{0}, recordingCloses{0}, loops{0};
  std::atomic<bool> loopEnded{true};
  void resetForStart() override { ++resets; }
  bool endsOnItsOwn = false;  // like a finite source at its end
  void receive(ByteSource& source, const std::atomic<int>& stop, std::atomic<int>& frames) override {
    loopEnded = false;
    ++loops;
    std::uint8_t b[42];
    while (stop.load() != 1 && !endsOnItsOwn) {
      source.read(b);
      ++frames;
    }
    ++recordingCloses;  // the loop closes an open waveform file as it leaves
    loopEnded = true;
  }
  void closeRecording() override { ++recordingCloses; }
};

class FakeUi : public ReceptionUi {
 public:
  std::mutex m;
  std::vector<std::string> events;
  void setRunningLook() override { add("running"); }
  void setIdleLook() override { add("idle"); }
  void showMessage(std::string_view t) override { add("message:" + std::string(t)); }
  void add(std::string e) {
    std::lock_guard g(m);
    events.push_back(std::move(e));
  }
  std::string last() {
    std::lock_guard g(m);
    return events.empty() ? "" : events.back();
  }
};

struct Rig {
  FakePort port;
  FakeWork work;
  FakeUi ui;
  std::atomic<int> frameCount{0};
  std::vector<std::chrono::milliseconds> sleeps;
  ReceptionHooks hooks() {
    ReceptionHooks h;
    h.sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
    return h;
  }
};

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 2000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

struct FailureCase {
  std::string step;
  std::string_view message;
  bool portWasOpened;
  int settleSleeps;  // sleeps before the failing step
};

TEST(SerialReception, EachFailingStepShowsItsMessageOnceAndLeavesReceptionIdle) {
  const FailureCase cases[] = {
      {"open", kMsgPortOpen, false, 0},
      {"queues", kMsgQueues, true, 0},
      {"purge", kMsgPurge, true, 0},
      {"line", kMsgLine, true, 0},
      {"timeouts", kMsgTimeouts, true, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("failing step " + c.step);
    Rig r;
    r.port.failAt = c.step;
    SerialReception rx(r.port, r.work, r.ui, r.frameCount, r.hooks());
    rx.StartReception(0);
    EXPECT_EQ(rx.state.load(), kIdle);
    EXPECT_EQ(rx.receptionActive.load(), 0);
    EXPECT_EQ(rx.stopRequested.load(), 0);
    EXPECT_EQ(r.ui.events, (std::vector<std::string>{"running", "message:" + std::string(c.message), "idle"}));
    EXPECT_FALSE(r.port.isOpen());
    EXPECT_EQ(r.port.closes, c.portWasOpened ? 1 : 0);
    EXPECT_EQ(r.port.calls.back(), c.portWasOpened ? "close" : "open");
    EXPECT_EQ(static_cast<int>(r.sleeps.size()), c.settleSleeps);
    EXPECT_EQ(r.work.resets.load(), 0);
    EXPECT_EQ(r.work.loops.load(), 0);

    // The user may try again, and now it works.
    r.port.failAt.clear();
    rx.StartReception(0);
    EXPECT_EQ(rx.state.load(), kRunning);
    rx.CloseAtExit();
  }
}

TEST(SerialReception, PortSettingNumberIsZeroBased) {
  for (const auto& [setting, com] : {std::pair{0, 1}, {9, 10}, {32, 33}}) {
    Rig r;
    r.port.failAt = "open";
    SerialReception rx(r.port, r.work, r.ui, r.frameCount, r.hooks());
    rx.StartReception(setting);
    EXPECT_EQ(r.port.openedCom, std::vector<int>{com}) << "setting " << setting;
  }
}

TEST(SerialReception, StartRunsTheStepsInOrderThenStopClosesThePortOnTheNextTick) {
  Rig r;
  SerialReception rx(r.port, r.work, r.ui, r.frameCount, r.hooks());
  rx.RequestStop();  // idle: nothing
  EXPECT_EQ(rx.stopRequested.load(), 0);

  rx.StartReception(2);
  EXPECT_EQ(rx.state.load(), kRunning);
  EXPECT_EQ(rx.receptionActive.load(), 1);
  EXPECT_EQ(r.port.calls, (std::vector<std::string>{"open", "queues", "purge", "line", "timeouts"}));
  EXPECT_EQ(r.sleeps, std::vector<std::chrono::milliseconds>(20, 50ms));
  EXPECT_EQ(r.work.resets.load(), 1);
  ASSERT_TRUE(waitFor([&] { return r.frameCount.load() > 0; })) << "the loop reads the port";

  // A second start while running only sets the running look again.
  rx.StartReception(2);
  EXPECT_EQ(r.port.openedCom.size(), 1u);
  EXPECT_EQ(r.work.resets.load(), 1);
  EXPECT_EQ(r.ui.events, (std::vector<std::string>{"running", "running"}));

  rx.CompleteStop();  // nothing requested: nothing happens
  EXPECT_TRUE(r.port.isOpen());

  rx.RequestStop();
  EXPECT_EQ(rx.stopRequested.load(), 1);
  ASSERT_TRUE(waitFor([&] { return rx.state.load() == kIdle; }));
  EXPECT_TRUE(r.port.isOpen()) << "the loop never closes the port itself";
  EXPECT_EQ(rx.receptionActive.load(), 1);

  rx.CompleteStop();
  EXPECT_EQ(r.port.calls.back(), "close");
  EXPECT_EQ(r.port.calls[r.port.calls.size() - 2], "purge");
  EXPECT_EQ(r.ui.last(), "idle");
  EXPECT_EQ(rx.receptionActive.load(), 0);
  EXPECT_EQ(rx.stopRequested.load(), 0);
  EXPECT_EQ(r.work.recordingCloses.load(), 2);  // loop's own close + the tick's

  rx.CompleteStop();  // a second tick changes nothing
  EXPECT_EQ(r.port.closes, 1);
}

TEST(SerialReception, StartWhileAStopIsPendingClosesTheOldPortExactlyOnce) {
  Rig r;
  SerialReception rx(r.port, r.work, r.ui, r.frameCount, r.hooks());
  rx.StartReception(0);
  rx.RequestStop();
  ASSERT_TRUE(waitFor([&] { return rx.state.load() == kIdle; }));

  rx.StartReception(0);  // before the tick that would have closed the port
  EXPECT_EQ(rx.state.load(), kRunning);
  EXPECT_EQ(rx.stopRequested.load(), 0);
  EXPECT_EQ(r.port.closes, 1);
  EXPECT_EQ(r.port.openedCom.size(), 2u);
  EXPECT_TRUE(waitFor([&] { return r.work.loops.load() == 2; }));

  rx.CompleteStop();  // the old stop is done: this tick must not close the new port
  EXPECT_TRUE(r.port.isOpen());
  rx.CloseAtExit();
  EXPECT_EQ(r.port.closes, 2);
}

TEST(SerialReception, StartAfterALoopThatEndedOnItsOwnClosesTheOldPortFirst) {
  Rig r;
  r.work.endsOnItsOwn = true;
  SerialReception rx(r.port, r.work, r.ui, r.frameCount, r.hooks());
  rx.StartReception(0);
  ASSERT_TRUE(waitFor([&] { return rx.state.load() == kIdle; }));
  EXPECT_TRUE(r.port.isOpen());
  rx.StartReception(0);
  EXPECT_EQ(r.port.closes, 1);
  EXPECT_EQ(r.port.openedCom.size(), 2u);
  EXPECT_TRUE(r.port.isOpen());
}

TEST(SerialReception, ThreadThatCannotStartLeavesReceptionIdle) {
  Rig r;
  ReceptionHooks hooks = r.hooks();
  hooks.startThread = [](std::function<void()>) -> std::jthread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  SerialReception rx(r.port, r.work, r.ui, r.frameCount, hooks);
  rx.StartReception(0);
  EXPECT_EQ(rx.state.load(), kIdle);
  EXPECT_EQ(rx.receptionActive.load(), 0);
  EXPECT_EQ(r.ui.last(), "idle");
  EXPECT_FALSE(r.port.isOpen());
  EXPECT_EQ(r.port.closes, 1);
  rx.RequestStop();  // nothing is running: no stop to wait for
  EXPECT_EQ(rx.stopRequested.load(), 0);
}

TEST(SerialReception, ExitStopsAndJoinsTheLoopBeforeClosingThePort) {
  for (bool viaDestructor : {false, true}) {
    SCOPED_TRACE(viaDestructor ? "destructor" : "CloseAtExit");
    Rig r;
    r.port.loopEnded = &r.work.loopEnded;
    {
      SerialReception rx(r.port, r.work, r.ui, r.frameCount, r.hooks());
      rx.StartReception(0);
      ASSERT_TRUE(waitFor([&] { return r.frameCount.load() > 0; }));
      if (!viaDestructor) {
        rx.CloseAtExit();
        EXPECT_EQ(rx.state.load(), kIdle);
        EXPECT_EQ(rx.stopRequested.load(), 0);
      }
    }
    EXPECT_TRUE(r.work.loopEnded.load());
    EXPECT_FALSE(r.port.closedUnderLoop);
    EXPECT_EQ(r.port.closes, 1);
  }
}

}  // namespace
}  // namespace trv
