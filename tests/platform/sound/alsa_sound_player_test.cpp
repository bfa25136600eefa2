/*
 * Plays generated 16-bit WAV files through AlsaSoundPlayer onto a default ALSA device that writes
 * raw samples to a file, then compares that file with the samples written. The device object is a
 * static local, so its configuration is installed on the first device() call, which every test
 * makes before building a player.
 */
#include "platform/alsa_sound_player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sound/alsa_file_device.h"

namespace trv {
namespace {

// Installed before any test of this process touches ALSA.
const test::AlsaFileDevice& device() {
  // Built once and kept for the whole process, so later tests reuse the same configuration and
  // folder.
  static const test::AlsaFileDevice d;
  return d;
}

// Little-endian, low byte first: 0x1234 goes out as 0x34 and then 0x12.
void put16(std::ofstream& out, int v) {
  out.put(static_cast<char>(v & 0xFF));
  out.put(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::ofstream& out, std::uint32_t v) {
  put16(out, static_cast<int>(v & 0xFFFF));
  put16(out, static_cast<int>(v >> 16));
}

// A 16-bit PCM WAV of the given interleaved samples.
void writeWav(const std::filesystem::path& path, int rate, int channels, const std::vector<std::int16_t>& s) {
  std::ofstream out(path, std::ios::binary);
  const auto dataBytes = static_cast<std::uint32_t>(s.size() * 2);
  out.write("RIFF", 4);
  // The RIFF size counts everything after this field, 36 header bytes plus the data. For example,
  // 800 mono samples give 1600 data bytes and a size of 1636.
  put32(out, 36 + dataBytes);
  out.write("WAVEfmt ", 8);
  put32(out, 16);
  // Format 1 is PCM. The byte rate and block align follow from 16-bit samples, so 8000 Hz mono
  // gives 16000 bytes a second and 2-byte blocks.
  put16(out, 1);
  put16(out, channels);
  put32(out, static_cast<std::uint32_t>(rate));
  put32(out, static_cast<std::uint32_t>(rate * channels * 2));
  put16(out, channels * 2);
  put16(out, 16);
  out.write("data", 4);
  put32(out, dataBytes);
  for (auto v : s) put16(out, v);
}

std::vector<std::int16_t> sweep(std::size_t n) {
  std::vector<std::int16_t> s(n);
  // A chirp whose phase grows with i squared, so a dropped or shifted sample shows. The amplitude
  // of 20000 stays inside the int16 range.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>(std::lround(20000.0 * std::sin(0.001 * i * i)));
  return s;
}

TEST(AlsaSoundPlayer, PlaysEverySampleOfTheFileOnTheDefaultDevice) {
  struct Case {
    int rate;
    int channels;
    std::size_t frames;
  };
  // The 10-frame case checks that a very short file still plays every sample.
  for (const Case c : {Case{8000, 1, 8000}, Case{22050, 2, 30000}, Case{44100, 1, 10}}) {
    const auto samples = sweep(c.frames * static_cast<std::size_t>(c.channels));
    const auto wav = device().dir() / "sweep.wav";
    writeWav(wav, c.rate, c.channels, samples);
    device().clearOutput();
    platform::AlsaSoundPlayer player;
    const std::string ctx = std::to_string(c.rate) + " Hz x" + std::to_string(c.channels);
    ASSERT_TRUE(player.play(wav, {})) << ctx;
    EXPECT_EQ(device().output(), samples) << ctx;
  }
}

TEST(AlsaSoundPlayer, FailsOnMissingOrUndecodableFilesAndUnknownDevices) {
  const auto corrupt = device().dir() / "corrupt.wav";
  std::ofstream(corrupt) << "RIFF this is not a sound at all";
  const auto empty = device().dir() / "empty.wav";
  std::ofstream{empty};
  const auto good = device().dir() / "good.wav";
  writeWav(good, 8000, 1, sweep(800));

  platform::AlsaSoundPlayer player;
  EXPECT_FALSE(player.play(device().dir() / "missing.wav", {})) << "missing";
  EXPECT_FALSE(player.play(corrupt, {})) << "corrupt";
  EXPECT_FALSE(player.play(empty, {})) << "empty";
  EXPECT_FALSE(player.play(device().dir(), {})) << "a folder";
  platform::AlsaSoundPlayer nowhere("no_such_station_device");
  EXPECT_FALSE(nowhere.play(good, {})) << "unknown device";
}

TEST(AlsaSoundPlayer, StopRequestCutsTheSoundShort) {
  const auto wav = device().dir() / "long.wav";
  const auto samples = sweep(8000 * 5);
  writeWav(wav, 8000, 1, samples);
  device().clearOutput();
  std::stop_source stop;
  // The stop is requested before play starts, so play must return early yet still report success.
  stop.request_stop();
  platform::AlsaSoundPlayer player;
  EXPECT_TRUE(player.play(wav, stop.get_token())) << "a cut sound is not a failure to retry";
  // Output shorter than the 40000 samples written shows that the sound was cut.
  EXPECT_LT(device().output().size(), samples.size());
}

}  // namespace
}  // namespace trv
