// trevalo-rxmeter: a measured run of reception. Opens a device through the
// serial adapter, receives with the real station and receive loop for a
// number of seconds, and prints how many good frames arrived, how many of
// the simulator's numbered frames went missing, and how much processor time
// the process spent per second of reception.
//
//   trevalo-rxmeter DEVICE SECONDS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <utility>

#include "acquisition/frame_assembler.h"
#include "acquisition/monitor_settings.h"
#include "acquisition/serial_reception.h"
#include "acquisition/station.h"
#include "platform/serial_port.h"
#include "station_version.h"

namespace {

constexpr const char* kHelp =
    "Usage: trevalo-rxmeter DEVICE SECONDS\n"
    "Receives from DEVICE (a serial line or the simulator's pseudo-terminal) with\n"
    "the station's receive loop for SECONDS seconds, then prints how many good\n"
    "frames arrived, how many of the simulator's numbered frames went missing\n"
    "between the first and the last, and the processor time per second of\n"
    "reception. Exit status: 0 done, 1 the device could not be opened, 2 bad\n"
    "command line.\n"
    "\n"
    "Options:\n"
    "  --help     show this help\n"
    "  --version  show the version\n";

class TerminalUi : public trv::ReceptionUi {
 public:
  void setRunningLook() override {}
  void setIdleLook() override {}
  void showMessage(std::string_view text) override {
    std::fprintf(stderr, "trevalo-rxmeter: %.*s\n", static_cast<int>(text.size()), text.data());
  }
};

// Passes the bytes on and cuts the same frames the receive loop cuts, to
// follow the simulator's frame counter (reserved bytes 36..39): any number
// missing between the first and the last frame seen is a lost frame.
class SequenceTap final : public trv::ByteSource {
 public:
  explicit SequenceTap(trv::ByteSource& inner) : inner_(inner) {}
  std::size_t read(std::span<std::uint8_t> buf) override {
    const std::size_t n = inner_.read(buf);
    if (n == 0) {
      assembler_.clear();
      skip_ = false;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (std::exchange(skip_, false)) continue;
      const auto status = assembler_.push(buf[i]);
      skip_ = status == trv::FrameStatus::BadChecksum;
      if (status != trv::FrameStatus::Good) continue;
      const std::uint32_t seq = trv::fieldBits(assembler_.frame(), trv::kReservedOffset / 4);
      if (good_ == 0) first_ = seq;
      last_ = seq;
      ++good_;
    }
    return n;
  }
  std::uint64_t good() const { return good_; }
  std::uint64_t lost() const { return good_ ? (last_ - first_ + 1) - good_ : 0; }

 private:
  trv::ByteSource& inner_;
  trv::FrameAssembler assembler_;
  bool skip_ = false;
  std::uint64_t good_ = 0, first_ = 0, last_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace trv;
  if (versionRequested(argc, argv)) return printVersion("trevalo-rxmeter");
  if (optionGiven(argc, argv, "--help")) return printText(kHelp);
  double seconds = 0;
  if (argc != 3 || (seconds = std::atof(argv[2])) <= 0) {
    std::fprintf(stderr, "usage: trevalo-rxmeter DEVICE SECONDS (try --help)\n");
    return 2;
  }
  AcquisitionSettings settings;
  Station station(settings);
  StationReceptionWork work(station);
  TerminalUi ui;
  std::atomic<int> frames{0};
  ReceptionHooks hooks;
  hooks.sleep = [](std::chrono::milliseconds) {};

  // Reception opens COM1; route it to the device given.
  class DevicePort final : public ReceptionPort {
   public:
    explicit DevicePort(std::string device) : device_(std::move(device)) {}
    bool open(int) override { return port_.openDevice(device_); }
    bool setQueues() override { return port_.setQueues(); }
    bool purge() override { return port_.purge(); }
    bool configureLine() override { return port_.configureLine(); }
    bool setTimeouts() override { return port_.setTimeouts(); }
    bool isOpen() const override { return port_.isOpen(); }
    void close() override { port_.close(); }
    std::size_t read(std::span<std::uint8_t> buf) override { return tap_.read(buf); }
    const SequenceTap& tap() const { return tap_; }

   private:
    std::string device_;
    platform::SerialPort port_;
    SequenceTap tap_{port_};
  } device(argv[1]);

  SerialReception reception(device, work, ui, frames, hooks);
  const std::clock_t cpu0 = std::clock();
  const auto t0 = std::chrono::steady_clock::now();
  reception.StartReception(0);
  if (reception.state.load() != kRunning) return 1;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  reception.RequestStop();
  while (reception.state.load() != kIdle) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  reception.CompleteStop();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
  std::printf("frames %d in %.2f s (%.1f per second), %llu lost between the first and the last, "
              "cpu %.3f s = %.2f ms per second\n",
              frames.load(), wall, frames.load() / wall, static_cast<unsigned long long>(device.tap().lost()), cpu,
              1000.0 * cpu / wall);
  return 0;
}
