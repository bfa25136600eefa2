// Writes the monitor's 27 alert and notice sounds as 16-bit mono WAV files:
//   <out>/SiAlert/01.wav .. 09.wav          alerts, one per intensity class
//   <out>/SiNotice/jma_01.wav .. jma_09.wav notices on the JMA scale
//   <out>/SiNotice/mmi_01.wav .. mmi_09.wav notices on the Mercalli scale
// Alerts are repeated beeps, higher and faster for higher classes. Notices
// are two-note chimes (falling on the JMA scale, rising on the Mercalli
// scale) whose pitch climbs with the class; the build may append spoken
// words to them.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 22050;          // samples per second
constexpr double kAmplitude = 0.45;   // of full scale
constexpr double kFadeSeconds = 0.008;
constexpr double kPi = 3.14159265358979323846;

using Samples = std::vector<double>;  // -1..1

// A sine tone of `seconds` with short fades so that it does not click.
void appendTone(Samples& s, double hz, double seconds) {
  const int n = static_cast<int>(seconds * kRate);
  const int fade = static_cast<int>(kFadeSeconds * kRate);
  for (int i = 0; i < n; ++i) {
    double env = 1.0;
    if (i < fade) env = static_cast<double>(i) / fade;
    if (n - i < fade) env = static_cast<double>(n - i) / fade;
    // A touch of the octave makes the beep cut through.
    const double t = static_cast<double>(i) / kRate;
    s.push_back(env * (0.8 * std::sin(2 * kPi * hz * t) + 0.2 * std::sin(4 * kPi * hz * t)));
  }
}

void appendSilence(Samples& s, double seconds) { s.insert(s.end(), static_cast<std::size_t>(seconds * kRate), 0.0); }

// Class 1: 4 slow beeps at 523 Hz; class 9: 12 quick beeps near 1.7 kHz.
Samples alert(int cls) {
  const double hz = 523.25 * std::pow(2.0, (cls - 1) / 5.0);
  const double beep = 0.20 - 0.016 * (cls - 1);  // 0.200 .. 0.072 s
  const int beeps = 3 + cls;
  Samples s;
  for (int b = 0; b < beeps; ++b) {
    appendTone(s, hz, beep);
    appendSilence(s, beep * 0.6);
  }
  return s;
}

Samples notice(int cls, bool mercalli) {
  const double hz = 392.0 * std::pow(2.0, (cls - 1) / 8.0);
  const double second = mercalli ? hz * 5.0 / 4.0 : hz * 3.0 / 4.0;
  Samples s;
  appendTone(s, hz, 0.35);
  appendTone(s, second, 0.55);
  appendSilence(s, 0.15);
  return s;
}

void put16(std::ofstream& out, std::uint16_t v) {
  const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  out.write(b, 2);
}
void put32(std::ofstream& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

// RIFF/WAVE, PCM, 1 channel, 16-bit little-endian.
bool writeWav(const std::filesystem::path& path, const Samples& s) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  const auto dataBytes = static_cast<std::uint32_t>(s.size() * 2);
  out.write("RIFF", 4);
  put32(out, 36 + dataBytes);
  out.write("WAVEfmt ", 8);
  put32(out, 16);
  put16(out, 1);          // PCM
  put16(out, 1);          // channels
  put32(out, kRate);
  put32(out, kRate * 2);  // bytes per second
  put16(out, 2);          // bytes per frame
  put16(out, 16);         // bits per sample
  out.write("data", 4);
  put32(out, dataBytes);
  for (double v : s) {
    const long q = std::lround(v * kAmplitude * 32767.0);
    put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(q)));
  }
  return static_cast<bool>(out);
}

std::string two(int cls) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", cls);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <Sounds folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(out / "SiAlert", ec);
  std::filesystem::create_directories(out / "SiNotice", ec);
  bool ok = true;
  for (int cls = 1; cls <= 9; ++cls) {
    ok = writeWav(out / "SiAlert" / (two(cls) + ".wav"), alert(cls)) && ok;
    ok = writeWav(out / "SiNotice" / ("jma_" + two(cls) + ".wav"), notice(cls, false)) && ok;
    ok = writeWav(out / "SiNotice" / ("mmi_" + two(cls) + ".wav"), notice(cls, true)) && ok;
  }
  if (!ok) std::fprintf(stderr, "%s: could not write every sound under %s\n", argv[0], out.c_str());
  return ok ? 0 : 1;
}
