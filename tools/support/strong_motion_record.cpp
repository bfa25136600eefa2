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
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value) &&
         std::abs(value) <= kMaxRecordGal;
}

bool parseInt(std::string_view text, int& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// A plausible calendar time; anything else counts as no time at all.
std::optional<LocalTime> checkedTime(const LocalTime& t) {
  const bool ok = t.year >= 1900 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
                  t.day <= 31 && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 &&
                  t.second >= 0 && t.second <= 60 && t.millisecond >= 0 && t.millisecond <= 999;
  return ok ? std::optional<LocalTime>(t) : std::nullopt;
}

// "INITIAL TIME = 2000 10 06 13 30 10".
std::optional<LocalTime> parseJmaInitialTime(std::string_view line) {
  const auto eq = line.find('=');
  if (!trim(line).starts_with("INITIAL TIME") || eq == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(eq + 1);
  int parts[6] = {};
  for (int& part : parts) {
    rest = trim(rest);
    const auto space = rest.find(' ');
    if (!parseInt(rest.substr(0, space), part)) return std::nullopt;
    rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space);
  }
  return checkedTime({parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], 0});
}

// A station row's "YYYY-MM-DD", "hh:mm:ss" and "mmm" fields.
std::optional<LocalTime> parseRowTime(std::string_view date, std::string_view time, std::string_view ms) {
  LocalTime t;
  if (date.size() != 10 || time.size() != 8 || date[4] != '-' || date[7] != '-' || time[2] != ':' ||
      time[5] != ':' || !parseInt(date.substr(0, 4), t.year) || !parseInt(date.substr(5, 2), t.month) ||
      !parseInt(date.substr(8, 2), t.day) || !parseInt(time.substr(0, 2), t.hour) ||
      !parseInt(time.substr(3, 2), t.minute) || !parseInt(time.substr(6, 2), t.second) ||
      !parseInt(ms, t.millisecond)) {
    return std::nullopt;
  }
  return checkedTime(t);
}

std::string where(const std::filesystem::path& path, std::size_t lineIndex) {
  return path.string() + ":" + std::to_string(lineIndex + 1) + ": ";
}

// Rows from firstRow on, the blank ones skipped; columns x, y, z of each row
// of exactly fieldCount fields become one sample, and the intensity column
// (if any) one shown intensity.
bool readRows(const std::vector<std::string_view>& lines, std::size_t firstRow, std::size_t fieldCount,
              const std::array<std::size_t, 3>& xyzColumns, std::optional<std::size_t> intensityColumn,
              const char* rowShape, const std::filesystem::path& path, StrongMotionRecord& record,
              std::string& error) {
  for (std::size_t i = firstRow; i < lines.size(); ++i) {
    if (trim(lines[i]).empty()) continue;
    const auto fields = splitFields(lines[i]);
    std::array<double, 3> sample{};
    double intensity = 0.0;
    bool ok = fields.size() == fieldCount;
    for (std::size_t axis = 0; ok && axis < 3; ++axis) ok = parseFinite(fields[xyzColumns[axis]], sample[axis]);
    if (ok && intensityColumn) ok = parseFinite(fields[*intensityColumn], intensity);
    if (!ok) {
      error = where(path, i) + "expected a row \"" + rowShape + "\" of finite numbers (at most " +
              std::to_string(static_cast<long>(kMaxRecordGal)) + " gal)";
      return false;
    }
    record.samplesGal.push_back(sample);
    if (intensityColumn) record.shownIntensity.push_back(intensity);
    record.lastSampleLine = i + 1;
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
  record.start = parseJmaInitialTime(lines[5]);
  // Rows are ns,ew,ud; the station's X is EW, Y NS, Z UD.
  return readRows(lines, kJmaHeaderLines, 3, {1, 0, 2}, std::nullopt, "ns,ew,ud", path, record, error);
}

bool readAccelerogram(const std::vector<std::string_view>& lines, const std::filesystem::path& path,
                      StrongMotionRecord& record, std::string& error) {
  if (lines.size() < 2 || splitFields(lines[0]).size() != 9 || !trim(lines[1]).empty()) {
    error = path.string() + ": accelerogram header line and empty line expected";
    return false;
  }
  record.stationRecording = true;
  if (!readRows(lines, 2, 9, {5, 6, 7}, 3, "date,time,ms, intensity, composite, X, Y, Z, velocity", path, record,
                error)) {
    return false;
  }
  for (std::size_t i = 2; i < lines.size(); ++i) {
    if (trim(lines[i]).empty()) continue;
    const auto fields = splitFields(lines[i]);  // nine fields: readRows checked them
    record.start = parseRowTime(fields[0], fields[1], fields[2]);
    break;
  }
  return true;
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
