// The one serial reception of the monitor: opens and configures the COM port
// chosen in the settings, resets the receive loop's state, runs the loop on
// a thread of its own and takes the port down again when the loop has ended.
//
// Shared words (one writer each, polled by the other side):
//   state            written by the user-interface thread before the loop
//                    starts, and once by the receive thread when it ends;
//   stopRequested    written by the user-interface thread, polled by the loop;
//   receptionActive  written by the user-interface thread, read by the
//                    settings dialog.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string_view>
#include <thread>

#include "acquisition/byte_source.h"

namespace trv {

// What reception needs of a serial port: one call per configuration step, so
// that each failing step can be reported with its own message. The platform's
// serial adapter implements it; the tests use a fake.
class ReceptionPort : public ByteSource {
 public:
  // Opens COM<comNumber> (1-based) exclusively.
  virtual bool open(int comNumber) = 0;
  // Input and output queues of 1024 bytes each.
  virtual bool setQueues() = 0;
  // Discards everything queued in both directions.
  virtual bool purge() = 0;
  // 115200 baud, 8N1, raw, no flow control, DTR and RTS raised.
  virtual bool configureLine() = 0;
  // Reads return a byte as soon as one is there, or nothing after 500 ms.
  virtual bool setTimeouts() = 0;
  virtual bool isOpen() const = 0;
  // Releases the port; harmless when it is not open.
  virtual void close() = 0;
};

// What reception drives on the acquisition side: the reset of a reception
// start, the receive loop itself and the closing of open recordings.
class ReceptionWork {
 public:
  virtual ~ReceptionWork() = default;
  // The reset list of a reception start (assembler, sample index, windows...).
  virtual void resetForStart() = 0;
  // Runs the receive loop until stopRequested is 1 (on the receive thread).
  virtual void receive(ByteSource& source, const std::atomic<int>& stopRequested,
                       std::atomic<int>& frameCount) = 0;
  // Closes the waveform file if one is open. The observation log holds no
  // handle between minutes, so this is all there is to close.
  virtual void closeRecording() = 0;
};

class Station;

// The station's side of a reception: Station::resetForStart, runReceiveLoop
// and Station::closeRecording. The station must outlive the reception.
class StationReceptionWork final : public ReceptionWork {
 public:
  explicit StationReceptionWork(Station& station) : station_(station) {}
  void resetForStart() override;
  void receive(ByteSource& source, const std::atomic<int>& stopRequested,
               std::atomic<int>& frameCount) override;
  void closeRecording() override;

 private:
  Station& station_;
};

// The user-interface side: the main window in the monitor, the terminal in
// the replay.
class ReceptionUi {
 public:
  virtual ~ReceptionUi() = default;
  // Start button disabled, stop button enabled and focused.
  virtual void setRunningLook() = 0;
  // Start button enabled and focused, stop button disabled.
  virtual void setIdleLook() = 0;
  // One message box, OK only; the text is UTF-8 and stays Japanese.
  virtual void showMessage(std::string_view utf8) = 0;
};

inline constexpr std::string_view kMsgPortOpen = "指定COMポートが開けません";
inline constexpr std::string_view kMsgQueues = "送受信バッファが初期化できません";
inline constexpr std::string_view kMsgPurge = "入出力バッファをクリアできません";
inline constexpr std::string_view kMsgLine = "UART 設定に失敗しました";
inline constexpr std::string_view kMsgTimeouts = "待ち時間設定に失敗しました";

// The same five messages in one of the station's languages (0 Japanese,
// 1 English, 2 Traditional Chinese, 3 Simplified Chinese, 4 Korean; English
// for any other number), for the terminal programs; the window shows the
// Japanese ones. Any other text comes back as it is.
std::string_view receptionMessageIn(std::string_view japanese, int languageNumber);

enum ReceptionState : int { kIdle = 0, kRunning = 1, kOpening = 2 };

struct ReceptionHooks {
  // The start command's one-second wait is 20 of these sleeps of 50 ms.
  std::function<void(std::chrono::milliseconds)> sleep =
      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  // Starts the receive thread; may throw std::system_error like std::jthread.
  std::function<std::jthread(std::function<void()>)> startThread =
      [](std::function<void()> body) { return std::jthread(std::move(body)); };
};

class SerialReception {
 public:
  SerialReception(ReceptionPort& port, ReceptionWork& work, ReceptionUi& ui,
                  std::atomic<int>& frameCount, ReceptionHooks hooks = {});
  SerialReception(const SerialReception&) = delete;
  SerialReception& operator=(const SerialReception&) = delete;
  // Same as CloseAtExit: the loop is stopped and joined before the port closes.
  ~SerialReception();

  // The start command. portNumber is the zero-based "Port"/"Number" setting:
  // n opens COM(n+1). Failures are shown once and leave reception idle.
  void StartReception(int portNumber);
  // The stop command: asks a running loop to end; does nothing otherwise.
  void RequestStop();
  // Every 10 ms timer tick: once the loop has ended after a stop request,
  // purges and closes the port, closes the recording, restores the idle look.
  void CompleteStop();
  // At program exit: stops and joins the loop, closes the recording and the port.
  void CloseAtExit();

  std::atomic<int> state{kIdle};
  std::atomic<int> stopRequested{0};
  std::atomic<int> receptionActive{0};

 private:
  void fail(std::string_view message, bool closePort);
  void releasePort();
  void joinLoop();

  ReceptionPort& port_;
  ReceptionWork& work_;
  ReceptionUi& ui_;
  std::atomic<int>& frameCount_;
  ReceptionHooks hooks_;
  std::jthread loop_;
};

}  // namespace trv
