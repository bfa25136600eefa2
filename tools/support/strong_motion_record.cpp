#include "tools/support/strong_motion_record.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string_view>

namespace trv {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kJmaFirstLine = "SITE CODE=";
constexpr std::size_t kJmaHeaderLines = 7;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  for (auto& line : lines) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  return lines;
}

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto comma = line.find(',');
    fields.push_back(trim(line.substr(0, comma)));
    if (comma == std::string_view::npos) return fields;
    line.remove_prefix(comma + 1);
  }
}

bool parseFinite(std::string_view text, double& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

std::string where(const std::filesystem::path& path, std::size_t lineIndex) {
  return path.string() + ":" + std::to_string(lineIndex + 1) + ": ";
}

// Rows from firstRow on, the blank ones skipped; columns x, y, z of each row
// of exactly fieldCount fields become one sample.
bool readRows(const std::vector<std::string_view>& lines, std::size_t firstRow, std::size_t fieldCount,
              const std::array<std::size_t, 3>& xyzColumns, const char* rowShape,
              const std::filesystem::path& path, StrongMotionRecord& record, std::string& error) {
  for (std::size_t i = firstRow; i < lines.size(); ++i) {
    if (trim(lines[i]).empty()) continue;
    const auto fields = splitFields(lines[i]);
    std::array<double, 3> sample{};
    bool ok = fields.size() == fieldCount;
    for (std::size_t axis = 0; ok && axis < 3; ++axis) ok = parseFinite(fields[xyzColumns[axis]], sample[axis]);
    if (!ok) {
      error = where(path, i) + "expected a row \"" + rowShape + "\" of finite numbers";
      return false;
    }
    record.samplesGal.push_back(sample);
  }
  if (record.samplesGal.empty()) {
    error = path.string() + ": no samples";
    return false;
  }
  return true;
}

bool readJma(const std::vector<std::string_view>& lines, const std::filesystem::path& path,
             StrongMotionRecord& record, std::string& error) {
  if (lines.size() < kJmaHeaderLines) {
    error = path.string() + ": JMA header shorter than 7 lines";
    return false;
  }
  // The header's Japanese site name stays undecoded; only these ASCII lines
  // are checked.
  const std::string_view rate = trim(lines[3]);
  if (rate.find("SAMPLING RATE") == std::string_view::npos || rate.find("100Hz") == std::string_view::npos) {
    error = where(path, 3) + "sampling rate is not 100Hz";
    return false;
  }
  if (trim(lines[4]).find("gal") == std::string_view::npos) {
    error = where(path, 4) + "unit is not gal";
    return false;
  }
  if (trim(lines[6]) != "NS,EW,UD") {
    error = where(path, 6) + "columns are not NS,EW,UD";
    return false;
  }
  // Rows are ns,ew,ud; the station's X is EW, Y NS, Z UD.
  return readRows(lines, kJmaHeaderLines, 3, {1, 0, 2}, "ns,ew,ud", path, record, error);
}

bool readAccelerogram(const std::vector<std::string_view>& lines, const std::filesystem::path& path,
                      StrongMotionRecord& record, std::string& error) {
  if (lines.size() < 2 || splitFields(lines[0]).size() != 9 || !trim(lines[1]).empty()) {
    error = path.string() + ": accelerogram header line and empty line expected";
    return false;
  }
  return readRows(lines, 2, 9, {5, 6, 7}, "date,time,ms, intensity, composite, X, Y, Z, velocity", path, record,
                  error);
}

}  // namespace

std::optional<StrongMotionRecord> readStrongMotionRecord(const std::filesystem::path& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  if (!in || std::filesystem::is_directory(path, ec)) {
    error = "cannot open " + path.string();
    return std::nullopt;
  }
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    error = "cannot read " + path.string();
    return std::nullopt;
  }
  StrongMotionRecord record;
  const std::string_view text = bytes;
  bool ok = false;
  if (text.starts_with(kUtf8Bom)) {
    ok = readAccelerogram(splitLines(text.substr(kUtf8Bom.size())), path, record, error);
  } else if (text.starts_with(kJmaFirstLine)) {
    ok = readJma(splitLines(text), path, record, error);
  } else {
    error = path.string() + ": neither a JMA strong-motion CSV nor a station accelerogram CSV";
  }
  if (!ok) return std::nullopt;
  return record;
}

std::vector<FrameBytes> packRecordFrames(const StrongMotionRecord& record, const FramePackOptions& options) {
  const auto boardValue = [](const std::vector<double>& values, std::size_t i) {
    return i < values.size() ? static_cast<float>(values[i]) : 0.0f;
  };
  std::vector<FrameBytes> frames;
  frames.reserve(record.samplesGal.size());
  for (std::size_t i = 0; i < record.samplesGal.size(); ++i) {
    const auto& s = record.samplesGal[i];
    frames.push_back(encodeFrame({boardValue(options.siGal, i), boardValue(options.velocity, i),
                                  static_cast<float>(s[0]), static_cast<float>(s[1]), static_cast<float>(s[2]),
                                  options.temperature, options.humidity, options.pressure,
                                  options.seaLevelPressure}));
  }
  return frames;
}

}  // namespace trv
