#include "acquisition/serial_reception.h"

#include <system_error>
#include <utility>

#include "acquisition/receive_loop.h"
#include "acquisition/station.h"

namespace trv {

namespace {
constexpr int kSettleSleeps = 20;                         // x 50 ms = one second
constexpr std::chrono::milliseconds kSettleSleep{50};
}  // namespace

void StationReceptionWork::resetForStart() { station_.resetForStart(); }

void StationReceptionWork::receive(ByteSource& source, const std::atomic<int>& stopRequested,
                                   std::atomic<int>& frameCount) {
  runReceiveLoop(source, station_, stopRequested, frameCount);
}

void StationReceptionWork::closeRecording() { station_.closeRecording(); }

SerialReception::SerialReception(ReceptionPort& port, ReceptionWork& work, ReceptionUi& ui,
                                 std::atomic<int>& frameCount, ReceptionHooks hooks)
    : port_(port), work_(work), ui_(ui), frameCount_(frameCount), hooks_(std::move(hooks)) {}

SerialReception::~SerialReception() { CloseAtExit(); }

void SerialReception::StartReception(int portNumber) {
  ui_.setRunningLook();
  receptionActive.store(1);
  if (state.load() != kIdle) return;

  // A stop may still be pending: the loop has ended but the timer tick that
  // closes the port has not come yet (or the loop ended on its own at the end
  // of a finite source). Finish it here, so that the old handle is closed
  // exactly once and never overwritten by the new one.
  const bool hadLoop = loop_.joinable();
  joinLoop();
  if (hadLoop || stopRequested.load() == 1) {
    releasePort();
    work_.closeRecording();
  }

  state.store(kOpening);
  stopRequested.store(0);

  if (!port_.open(portNumber + 1)) return fail(kMsgPortOpen, false);
  if (!port_.setQueues()) return fail(kMsgQueues, true);
  if (!port_.purge()) return fail(kMsgPurge, true);
  if (!port_.configureLine()) return fail(kMsgLine, true);
  for (int i = 0; i < kSettleSleeps; ++i) hooks_.sleep(kSettleSleep);
  if (!port_.setTimeouts()) return fail(kMsgTimeouts, true);

  work_.resetForStart();

  state.store(kRunning);
  try {
    loop_ = hooks_.startThread([this] {
      work_.receive(port_, stopRequested, frameCount_);
      state.store(kIdle);
    });
  } catch (const std::system_error&) {
    // No loop: nothing would ever set the state back, so undo the start here.
    // There is no message of its own for this; the idle look shows it.
    port_.close();
    ui_.setIdleLook();
    receptionActive.store(0);
    state.store(kIdle);
  }
}

void SerialReception::RequestStop() {
  if (state.load() == kRunning) stopRequested.store(1);
}

void SerialReception::CompleteStop() {
  if (stopRequested.load() != 1 || state.load() != kIdle) return;
  joinLoop();  // has already left its body: state is Idle
  releasePort();
  work_.closeRecording();
  ui_.setIdleLook();
  receptionActive.store(0);
  stopRequested.store(0);
  state.store(kIdle);
}

void SerialReception::CloseAtExit() {
  // The loop must have ended before the port it reads is closed.
  if (loop_.joinable()) {
    stopRequested.store(1);
    joinLoop();
  }
  work_.closeRecording();
  releasePort();
  stopRequested.store(0);
  state.store(kIdle);
}

std::string_view englishReceptionMessage(std::string_view japanese) {
  static constexpr std::pair<std::string_view, std::string_view> kEnglish[] = {
      {kMsgPortOpen, "cannot open the port"},
      {kMsgQueues, "cannot set up the send and receive buffers"},
      {kMsgPurge, "cannot clear the input and output buffers"},
      {kMsgLine, "cannot set up the line (115200 baud, 8N1)"},
      {kMsgTimeouts, "cannot set the read time-outs"},
  };
  for (const auto& [ja, en] : kEnglish) {
    if (japanese == ja) return en;
  }
  return japanese;
}

void SerialReception::fail(std::string_view message, bool closePort) {
  ui_.showMessage(message);
  if (closePort) port_.close();
  ui_.setIdleLook();
  receptionActive.store(0);
  state.store(kIdle);
}

void SerialReception::releasePort() {
  if (!port_.isOpen()) return;
  port_.purge();
  port_.close();
}

void SerialReception::joinLoop() {
  if (loop_.joinable()) loop_.join();
}

}  // namespace trv
