// trevalo-wakeup-floor COM_NUMBER: the least a monitor can cost at 100
// frames a second, for comparison with the real one. A Qt window of the
// monitor's size (its own event loop on the X server, like the monitor's)
// with a 10 ms precise timer whose slot does nothing, and a receive thread
// that opens the serial port as the monitor does and reads it frame by frame
// (one blocking read a frame), throwing the bytes away. Everything the
// monitor does beyond this is its own work; benchmarks/monitor/trevalo_cpu.sh
// runs this in its place with FLOOR=1.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/serial_port.h"
#include "platform/thread_priority.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: trevalo-wakeup-floor COM_NUMBER\n");
    return 2;
  }
  const int com = std::atoi(argv[1]);
  trv::platform::SerialPort port;
  if (!port.open(com) || !port.setQueues() || !port.purge() || !port.configureLine() || !port.setTimeouts()) {
    std::fprintf(stderr, "trevalo-wakeup-floor: cannot open COM%d\n", com);
    return 1;
  }
  std::atomic<long> bytes{0};
  std::jthread receive([&](std::stop_token stop) {
    trv::platform::raiseCurrentThreadPriority();
    std::array<std::uint8_t, 42> frame{};
    while (!stop.stop_requested()) bytes.fetch_add(static_cast<long>(port.read(frame)), std::memory_order_relaxed);
  });

  QWidget window;
  window.resize(400, 130);
  window.show();
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, &window, [] {});
  timer.start();
  const int status = app.exec();
  receive.request_stop();
  receive.join();
  std::printf("trevalo-wakeup-floor: %ld bytes read\n", bytes.load());
  return status;
}
