// trevalo-replay: the monitor's acquisition engine without a window. Reads a
// raw sensor-board byte stream, runs it through the same receive loop and
// station as the monitor, and prints the measures of every accepted frame.
// Exit status: 0 done, 2 bad command line or unreadable input.
#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/file_byte_source.h"
#include "acquisition/monitor_settings.h"
#include "acquisition/receive_loop.h"
#include "acquisition/station.h"
#include "tools/replay/replay_options.h"
#include "tools/replay/replay_output.h"

namespace {

constexpr int kExitUsage = 2;

int fail(const std::string& message) {
  std::fprintf(stderr, "trevalo-replay: %s\n", message.c_str());
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  std::string error;
  const auto options = trv::parseReplayOptions(args, error);
  if (!options) return fail(error + " (see --help)");
  if (options->help) {
    std::fputs(trv::replayUsage().c_str(), stdout);
    return 0;
  }

  auto source = trv::FileByteSource::open(options->input, error);
  if (!source) return fail(error);

  trv::AcquisitionSettings settings;
  trv::applyReplayOptions(*options, settings);
  trv::Station station(settings);
  station.resetForStart();  // as every reception start does

  std::puts(trv::kReplayCsvHeader);
  long long frame = 0;
  station.setFrameObserver([&frame](const trv::Station& s) {
    const std::string line = trv::replayCsvLine(frame++, s);
    std::fwrite(line.data(), 1, line.size(), stdout);
  });

  const std::atomic<int> stopRequested{0};
  std::atomic<int> frameCount{0};
  trv::runReceiveLoop(*source, station, stopRequested, frameCount);

  if (source->failed()) return fail("read error on " + options->input);
  if (std::fflush(stdout) != 0) return fail("cannot write standard output");
  return 0;
}
