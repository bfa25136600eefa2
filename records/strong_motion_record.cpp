#include "records/strong_motion_record.h"

#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <string_view>

#include "acquisition/clock.h"
#include "records/data_file.h"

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

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto comma = line.find(',');
    fields.push_back(trim(line.substr(0, comma)));
    if (comma == std::string_view::npos) return fields;
    line.remove_prefix(comma + 1);
  }
}

bool parseDouble(std::string_view text, double& value) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

bool parseFinite(std::string_view text, double& value) {
  return parseDouble(text, value) && std::abs(value) <= kMaxRecordGal;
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

// Shift_JIS (cp932) bytes as UTF-8; empty if they do not convert.
std::string shiftJisToUtf8(std::string_view bytes) {
  iconv_t cd = ::iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out(bytes.size() * 3 + 4, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char* o = out.data();
  std::size_t outLeft = out.size();
  const std::size_t r = ::iconv(cd, &in, &inLeft, &o, &outLeft);
  ::iconv_close(cd);
  if (r == static_cast<std::size_t>(-1)) return {};
  out.resize(out.size() - outLeft);
  return out;
}

// A spreadsheet day number (days since 1899-12-30, the fraction the time
// of day) as a wall-clock time to the second.
std::optional<LocalTime> fromDayNumber(double days) {
  if (!(days > 0.0 && days < 2.0e6)) return std::nullopt;
  const auto seconds = static_cast<long long>(std::llround(days * 86400.0));
  return addMilliseconds(LocalTime{1899, 12, 30, 0, 0, 0, 0}, seconds * 1000);
}

JmaRecordHeader parseJmaHeader(std::string_view firstLine) {
  JmaRecordHeader h;
  const auto fields = splitFields(firstLine.substr(kJmaFirstLine.size()));
  const std::string_view site = trim(fields[0]);
  // Three ASCII characters of code, then the name; a header that does not
  // start so gives neither (its bytes are no text we can show).
  const std::string_view code = site.substr(0, std::min<std::size_t>(3, site.size()));
  if (std::all_of(code.begin(), code.end(), [](char c) { return c > ' ' && c < 0x7f; })) {
    h.siteCode = std::string(code);
    if (site.size() > 3) h.siteName = std::string(trim(shiftJisToUtf8(site.substr(3))));
  }
  double v = 0.0;
  const auto number = [&](std::size_t i) -> std::optional<double> {
    return i < fields.size() && parseDouble(fields[i], v) ? std::optional<double>(v) : std::nullopt;
  };
  h.eventLatitude = number(1);
  h.eventLongitude = number(2);
  h.depthKm = number(3);
  h.magnitude = number(4);
  if (const auto day = number(5)) h.origin = fromDayNumber(*day);
  return h;
}

// The lines of a file, read in chunks: one line at a time in memory, none
// longer than kMaxRecordLineBytes, CR LF or LF endings.
class LineSource {
 public:
  LineSource(int fd, const std::filesystem::path& path) : fd_(fd), path_(path) {}

  // The next line without its ending; nothing at the end or on an error
  // (error() says which).
  std::optional<std::string_view> next() {
    if (failed_) return std::nullopt;
    for (;;) {
      const auto newline = buffer_.find('\n', scan_);
      if (newline != std::string::npos) {
        line_.assign(buffer_, 0, newline);
        buffer_.erase(0, newline + 1);
        scan_ = 0;
        return finish();
      }
      scan_ = buffer_.size();
      if (buffer_.size() > kMaxRecordLineBytes) return fail("line longer than " + std::to_string(kMaxRecordLineBytes) + " bytes");
      if (eof_) {
        if (buffer_.empty()) return std::nullopt;
        line_.swap(buffer_);
        buffer_.clear();
        scan_ = 0;
        return finish();
      }
      char chunk[65536];
      ssize_t n;
      do {
        n = ::read(fd_, chunk, sizeof chunk);
      } while (n < 0 && errno == EINTR);
      if (n < 0) return fail("cannot read");
      if (n == 0) eof_ = true;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  std::size_t lineNumber() const { return number_; }  // 1-based, of the line last returned
  const std::string& error() const { return error_; }

 private:
  std::optional<std::string_view> finish() {
    ++number_;
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    if (line_.size() > kMaxRecordLineBytes) return fail("line longer than " + std::to_string(kMaxRecordLineBytes) + " bytes");
    return std::string_view(line_);
  }
  std::nullopt_t fail(const std::string& what) {
    failed_ = true;
    error_ = path_.string() + ":" + std::to_string(number_ + 1) + ": " + what;
    return std::nullopt;
  }

  int fd_;
  const std::filesystem::path& path_;
  std::string buffer_;
  std::size_t scan_ = 0;
  std::string line_;
  std::size_t number_ = 0;
  bool eof_ = false;
  bool failed_ = false;
  std::string error_;
};

std::string where(const std::filesystem::path& path, std::size_t lineNumber) {
  return path.string() + ":" + std::to_string(lineNumber) + ": ";
}

struct RowShape {
  std::size_t fieldCount;
  std::array<std::size_t, 3> xyzColumns;
  std::optional<std::size_t> intensityColumn;
  const char* text;
};

// The remaining lines, the blank ones skipped; columns x, y, z of each row
// of exactly fieldCount fields become one sample, the intensity column (if
// any) one shown intensity, and a station row's time one row time.
bool readRows(LineSource& lines, const RowShape& shape, const std::filesystem::path& path,
              StrongMotionRecord& record, std::string& error) {
  bool rowTimesReadable = record.stationRecording;
  std::int64_t firstRowMs = 0;
  while (const auto line = lines.next()) {
    if (trim(*line).empty()) continue;
    const auto fields = splitFields(*line);
    std::array<double, 3> sample{};
    double intensity = 0.0;
    bool ok = fields.size() == shape.fieldCount;
    for (std::size_t axis = 0; ok && axis < 3; ++axis) ok = parseFinite(fields[shape.xyzColumns[axis]], sample[axis]);
    if (ok && shape.intensityColumn) ok = parseFinite(fields[*shape.intensityColumn], intensity);
    if (!ok) {
      error = where(path, lines.lineNumber()) + "expected a row \"" + shape.text + "\" of finite numbers (at most " +
              std::to_string(static_cast<long>(kMaxRecordGal)) + " gal)";
      return false;
    }
    if (record.stationRecording) {
      const auto time = parseRowTime(fields[0], fields[1], fields[2]);
      if (record.samplesGal.empty()) {
        record.start = time;
        if (time) firstRowMs = wallClockMilliseconds(*time);
      }
      if (time && rowTimesReadable) {
        record.rowMilliseconds.push_back(wallClockMilliseconds(*time) - firstRowMs);
      } else {
        rowTimesReadable = false;
      }
    }
    record.samplesGal.push_back(sample);
    if (shape.intensityColumn) record.shownIntensity.push_back(intensity);
    record.lastSampleLine = lines.lineNumber();
  }
  if (!lines.error().empty()) {
    error = lines.error();
    return false;
  }
  if (!rowTimesReadable) record.rowMilliseconds.clear();
  if (record.samplesGal.empty()) {
    error = path.string() + ": no samples";
    return false;
  }
  return true;
}

bool readJma(LineSource& lines, std::string_view firstLine, const std::filesystem::path& path,
             StrongMotionRecord& record, std::string& error) {
  std::vector<std::string> header{std::string(firstLine)};
  while (header.size() < kJmaHeaderLines) {
    const auto line = lines.next();
    if (!line) {
      error = lines.error().empty() ? path.string() + ": JMA header shorter than 7 lines" : lines.error();
      return false;
    }
    header.emplace_back(*line);
  }
  // The header's site name is Shift_JIS; only these ASCII lines are checked.
  const std::string_view rate = trim(header[3]);
  if (rate.find("SAMPLING RATE") == std::string_view::npos || rate.find("100Hz") == std::string_view::npos) {
    error = where(path, 4) + "sampling rate is not 100Hz";
    return false;
  }
  if (trim(header[4]).find("gal") == std::string_view::npos) {
    error = where(path, 5) + "unit is not gal";
    return false;
  }
  if (trim(header[6]) != "NS,EW,UD") {
    error = where(path, 7) + "columns are not NS,EW,UD";
    return false;
  }
  record.start = parseJmaInitialTime(header[5]);
  record.jma = parseJmaHeader(header[0]);
  // Rows are ns,ew,ud; the station's X is EW, Y NS, Z UD.
  return readRows(lines, {3, {1, 0, 2}, std::nullopt, "ns,ew,ud"}, path, record, error);
}

bool readAccelerogram(LineSource& lines, std::string_view firstLine, const std::filesystem::path& path,
                      StrongMotionRecord& record, std::string& error) {
  const bool headerOk = splitFields(firstLine).size() == 9;
  const auto second = headerOk ? lines.next() : std::nullopt;
  if (!headerOk || !second || !trim(*second).empty()) {
    error = lines.error().empty() ? path.string() + ": accelerogram header line and empty line expected"
                                  : lines.error();
    return false;
  }
  record.stationRecording = true;
  return readRows(lines, {9, {5, 6, 7}, 3, "date,time,ms, intensity, composite, X, Y, Z, velocity"}, path, record,
                  error);
}

}  // namespace

bool isJmaRecordFirstLine(std::string_view firstLine) { return firstLine.starts_with(kJmaFirstLine); }

std::int64_t wallClockMilliseconds(const LocalTime& t) {
  using namespace std::chrono;
  const sys_days date{year{t.year} / month{static_cast<unsigned>(t.month)} / day{static_cast<unsigned>(t.day)}};
  const auto stamp = date + hours{t.hour} + minutes{t.minute} + seconds{t.second} + milliseconds{t.millisecond};
  return duration_cast<milliseconds>(stamp.time_since_epoch()).count();
}

std::optional<StrongMotionRecord> readStrongMotionRecord(const std::filesystem::path& path, std::string& error) {
  // A link to a record is followed (the user may keep records anywhere);
  // a FIFO or a device, linked or not, is refused before any read.
  auto fd = records::openDataFileForReading(path, error, records::Links::Follow);
  if (!fd) return std::nullopt;
  LineSource lines(fd->get(), path);
  const auto first = lines.next();
  StrongMotionRecord record;
  bool ok = false;
  if (!first) {
    error = lines.error().empty() ? path.string() + ": neither a JMA strong-motion CSV nor a station accelerogram CSV"
                                  : lines.error();
  } else if (first->starts_with(kUtf8Bom)) {
    ok = readAccelerogram(lines, first->substr(kUtf8Bom.size()), path, record, error);
  } else if (isJmaRecordFirstLine(*first)) {
    ok = readJma(lines, *first, path, record, error);
  } else {
    error = path.string() + ": neither a JMA strong-motion CSV nor a station accelerogram CSV";
  }
  if (!ok) return std::nullopt;
  return record;
}

}  // namespace trv
