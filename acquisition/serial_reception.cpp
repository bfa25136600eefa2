#include "acquisition/serial_reception.h"

#include <array>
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

std::string_view receptionMessageIn(std::string_view japanese, int languageNumber) {
  // Columns: Japanese (the window's own text), English, Traditional Chinese,
  // Simplified Chinese, Korean: the station's language numbers 0 to 4.
  static constexpr std::array<std::string_view, 5> kTexts[] = {
      {kMsgPortOpen, "cannot open the port", "無法開啟指定的 COM 連接埠", "无法打开指定的 COM 端口",
       "지정한 COM 포트를 열 수 없습니다"},
      {kMsgQueues, "cannot set up the send and receive buffers", "無法初始化收發緩衝區", "无法初始化收发缓冲区",
       "송수신 버퍼를 초기화할 수 없습니다"},
      {kMsgPurge, "cannot clear the input and output buffers", "無法清除輸入輸出緩衝區", "无法清除输入输出缓冲区",
       "입출력 버퍼를 지울 수 없습니다"},
      {kMsgLine, "cannot set up the line (115200 baud, 8N1)", "UART 設定失敗 (115200 baud, 8N1)",
       "UART 设置失败 (115200 baud, 8N1)", "UART 설정에 실패했습니다 (115200 baud, 8N1)"},
      {kMsgTimeouts, "cannot set the read time-outs", "等待時間設定失敗", "等待时间设置失败",
       "대기 시간 설정에 실패했습니다"},
  };
  const std::size_t column = languageNumber >= 0 && languageNumber < 5 ? static_cast<std::size_t>(languageNumber) : 1;
  for (const auto& texts : kTexts) {
    if (japanese == texts[0]) return texts[column];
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
