// One timer tick of CTrevaloDlg while reception runs: the quiet tick (texts
// unchanged: copy, compare, start-up step, stop check, tray check), the
// tick after a display refresh (ten new texts into the fields) and that
// tick with the repaint it causes (the event loop run until the window's
// backing store has been painted and flushed: four times a second in a
// running monitor). Runs on the offscreen platform with a private profile,
// lock folder and block; with QT_QPA_PLATFORM=xcb under an X server, the
// repaint includes sending the pixels to it.
#include <QApplication>

#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "monitor/app/trevalo_dlg.h"

namespace {

using namespace std::chrono_literals;

class QuietPort final : public trv::ReceptionPort {
 public:
  bool open(int) override { return open_ = true; }
  bool setQueues() override { return true; }
  bool purge() override { return true; }
  bool configureLine() override { return true; }
  bool setTimeouts() override { return true; }
  bool isOpen() const override { return open_; }
  void close() override { open_ = false; }
  std::size_t read(std::span<std::uint8_t>) override {
    std::this_thread::sleep_for(5ms);
    return 0;
  }

 private:
  std::atomic<bool> open_{false};
};

std::filesystem::path g_dir;

enum class Tick { Quiet, NewTexts, Repainted };

void runTicks(benchmark::State& state, Tick kind) {
  const bool newTexts = kind != Tick::Quiet;
  QuietPort port;
  trv::monitor::MonitorEnvironment env;
  env.blockName = "/trv_monitor_bench_" + std::to_string(::getpid());
  env.dataRoot = g_dir;
  env.port = &port;
  env.sound = false;
  trv::monitor::CTrevaloDlg dlg(env);
  dlg.show();
  dlg.runCommand(1011);
  for (int i = 0; i < 20; ++i) dlg.tick();  // the start-up sequence done
  trv::LiveTexts a, b;
  b.peakXText = "   12.345 gal";
  b.pgaText = "   15.000";
  b.intensityText = " 2.1";
  long n = 0;
  for (auto _ : state) {
    if (newTexts) dlg.station().live().replaceTexts(++n % 2 ? b : a);
    dlg.tick();
    if (kind == Tick::Repainted) QCoreApplication::processEvents();
  }
  dlg.close();
  ::shm_unlink(env.blockName.c_str());
}

void BM_TickQuiet(benchmark::State& state) { runTicks(state, Tick::Quiet); }
void BM_TickNewTexts(benchmark::State& state) { runTicks(state, Tick::NewTexts); }
void BM_TickRepainted(benchmark::State& state) { runTicks(state, Tick::Repainted); }
BENCHMARK(BM_TickQuiet);
BENCHMARK(BM_TickNewTexts);
BENCHMARK(BM_TickRepainted);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);  // xcb where the caller says so
  char dir[] = "/tmp/trevalo_bench_XXXXXX";
  if (::mkdtemp(dir) == nullptr) return 1;
  g_dir = dir;
  ::setenv("XDG_CONFIG_HOME", dir, 1);
  const std::string runtime = std::string(dir) + "/run";
  std::filesystem::create_directory(runtime);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::filesystem::remove_all(g_dir);
  return 0;
}
