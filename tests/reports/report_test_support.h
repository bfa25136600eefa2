// Station recordings for the report tests, written with the recorder's own
// row format; temporary folders and file reading come from the tools' tests.
#pragma once

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

#include "acquisition/clock.h"
#include "acquisition/wave_recorder.h"
#include "tools/replay/replay_process.h"

namespace trv::testing {

// A station recording as the recorder writes it: byte order mark, header,
// empty line, `rows` rows from `first` on, 10 ms apart; a 2 Hz shake of
// `amplitude` gal on X starting at the trigger row (1000), intensity column
// rising to `shown` during the shake.
inline std::filesystem::path writeStationRecording(const std::filesystem::path& dir, const LocalTime& first,
                                                   int rows, double amplitude, double shown) {
  const std::filesystem::path path = dir / waveFileName(first);
  std::string bytes =
      "\xEF\xBB\xBF"
      "日付,時間,ms, 震度, 合成GAL(フィルタ有), X軸(E-W), Y軸(N-S), Z軸(U-D), 合成速度\r\n\r\n";
  for (int i = 0; i < rows; ++i) {
    const bool shaking = i >= 1000 && i < 1500;
    const double x = shaking ? amplitude * std::sin(2 * std::numbers::pi * 2.0 * (i - 1000) / 100.0) : 0.0;
    appendWaveRow(bytes, addMilliseconds(first, 10LL * i), {shaking ? shown : -1.0, 0.0, x, 0.0, 0.0, 0.0});
  }
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

}  // namespace trv::testing
