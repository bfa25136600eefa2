// An ALSA configuration whose "default" device writes every sample it is
// given, raw, to a file (through the null device, so nothing waits for a
// sound card). Must be installed before the process's first ALSA call.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace trv::test {

class AlsaFileDevice {
 public:
  AlsaFileDevice() {
    dir_ = std::filesystem::temp_directory_path() / ("live_alsa_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    const auto conf = dir_ / "asound.conf";
    std::ofstream(conf) << "pcm.!default { type file; slave.pcm { type null }; file \"" << raw().string()
                        << "\"; format \"raw\" }\n";
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  }
  ~AlsaFileDevice() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::filesystem::path dir() const { return dir_; }
  std::filesystem::path raw() const { return dir_ / "out.raw"; }
  void clearOutput() const {
    std::error_code ec;
    std::filesystem::remove(raw(), ec);
  }
  std::vector<std::int16_t> output() const {
    std::ifstream in(raw(), std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                             (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
    return samples;
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace trv::test
