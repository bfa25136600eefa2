#include "detection/detection_book.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "common/csv.h"
#include "platform/unique_fd.h"

namespace trv::detection {

namespace {

std::string fixed(double value, int decimals) {
  if (!std::isfinite(value)) return "";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

double number(const std::string& text) {
  try {
    return text.empty() ? 0.0 : std::stod(text);
  } catch (...) {
    return 0.0;
  }
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ';';
    out += n;
  }
  return out;
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, ';'))
    if (!part.empty()) out.push_back(part);
  return out;
}

// Writes all of `text` to fd; false on a failure.
bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The whole file; "" when it is not a readable regular file.
std::string readWhole(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return {};
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<std::string> detectionsHeader() {
  return {"start", "end", "duration_s", "peak_ratio", "pga_gal", "dominant_hz", "verdict", "confirmed_by", "catalog"};
}

std::string catalogLabelText(const CatalogLabel& label) {
  std::string text = "M" + fixed(label.magnitude, 1);
  if (!label.place.empty()) text += " " + label.place;
  text += ", " + fixed(label.depthKm, 0) + " km deep, " + fixed(label.distanceKm, 0) + " km";
  return text;
}

std::vector<std::string> detectionFields(const Detection& d, const std::string& catalogText) {
  return {isoLocalTime(d.startMicros),
          isoLocalTime(d.endMicros),
          fixed(d.durationSeconds(), 2),
          fixed(d.peakRatio, 1),
          fixed(d.pgaGal, 3),
          fixed(d.dominantHz, 1),
          std::string(verdictName(d.verdict)),
          joined(d.confirmedBy),
          d.catalog ? catalogLabelText(*d.catalog) : catalogText};
}

std::string isoLocalTime(std::int64_t utcMicros) {
  std::int64_t seconds = utcMicros / 1000000;
  std::int64_t micros = utcMicros % 1000000;
  if (micros < 0) {
    micros += 1000000;
    --seconds;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  char fraction[16];
  if (micros % 1000 == 0)
    std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(micros / 1000));
  else
    std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(micros));
  const long offset = local.tm_gmtoff;
  const long absOffset = offset < 0 ? -offset : offset;
  char zone[32];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', absOffset / 3600, (absOffset % 3600) / 60);
  return std::string(date) + fraction + zone;
}

bool parseIsoTime(const std::string& text, std::int64_t& utcMicros) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int used = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &used) != 6)
    return false;
  std::size_t i = static_cast<std::size_t>(used);
  std::int64_t micros = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    std::int64_t scale = 100000;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      micros += (text[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
  }
  long offsetSeconds = 0;
  if (i < text.size() && text[i] == 'Z') {
    ++i;
  } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    int oh = 0, om = 0;
    if (std::sscanf(text.c_str() + i + 1, "%2d:%2d", &oh, &om) != 2) return false;
    offsetSeconds = (text[i] == '-' ? -1 : 1) * (oh * 3600L + om * 60L);
    i += 6;
  } else {
    return false;
  }
  if (i != text.size() || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return false;
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  const std::int64_t asUtc = static_cast<std::int64_t>(timegm(&fields));
  utcMicros = (asUtc - offsetSeconds) * 1000000 + micros;
  return true;
}

DetectionBook::DetectionBook(std::filesystem::path csvFile, Say say)
    : csvFile_(std::move(csvFile)), say_(std::move(say)) {
  if (!csvFile_.empty()) readPrevious();
}

void DetectionBook::readPrevious() {
  std::error_code ec;
  if (!std::filesystem::exists(csvFile_, ec)) return;
  const std::vector<CsvRow> rows = parseCsv(readWhole(csvFile_));
  if (rows.empty()) return;
  const CsvRow& header = rows.front();
  const auto column = [&](const char* name) -> std::ptrdiff_t {
    const auto it = std::find(header.begin(), header.end(), name);
    return it == header.end() ? -1 : it - header.begin();
  };
  const std::ptrdiff_t cStart = column("start"), cEnd = column("end"), cRatio = column("peak_ratio"),
                       cPga = column("pga_gal"), cHz = column("dominant_hz"), cVerdict = column("verdict"),
                       cConfirmed = column("confirmed_by"), cCatalog = column("catalog");
  std::size_t unreadable = 0;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const CsvRow& row = rows[r];
    const auto field = [&](std::ptrdiff_t c) {
      return c >= 0 && static_cast<std::size_t>(c) < row.size() ? row[static_cast<std::size_t>(c)] : std::string();
    };
    Entry e;
    if (!parseIsoTime(field(cStart), e.detection.startMicros)) {
      ++unreadable;
      continue;
    }
    if (!parseIsoTime(field(cEnd), e.detection.endMicros)) e.detection.endMicros = e.detection.startMicros;
    e.detection.peakRatio = number(field(cRatio));
    e.detection.pgaGal = number(field(cPga));
    e.detection.dominantHz = number(field(cHz));
    e.detection.verdict = verdictFromName(field(cVerdict)).value_or(Verdict::Unknown);
    e.detection.confirmedBy = split(field(cConfirmed));
    e.catalogText = field(cCatalog);
    entries_.push_back(std::move(e));
  }
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Entry& a, const Entry& b) { return a.detection.startMicros < b.detection.startMicros; });
  if (unreadable > 0 && say_)
    say_("detections: " + std::to_string(unreadable) + " rows of " + csvFile_.string() +
         " without a readable start time are not kept");
}

void DetectionBook::lost(const std::string& what) {
  ++rowsNotWritten_;
  if (say_)
    say_("detections: " + what + " (" + std::to_string(rowsNotWritten_) + " rows not written so far)");
}

bool DetectionBook::appendRow(const Entry& e) {
  std::error_code ec;
  std::filesystem::create_directories(csvFile_.parent_path(), ec);
  platform::UniqueFd fd(::open(csvFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!fd) {
    lost(csvFile_.string() + ": " + std::strerror(errno));
    return false;
  }
  struct stat st{};
  std::string text;
  if (::fstat(fd.get(), &st) == 0 && st.st_size == 0) text = csvLine(detectionsHeader()) + "\n";
  text += csvLine(detectionFields(e.detection, e.catalogText)) + "\n";
  if (!writeAll(fd.get(), text) || ::fsync(fd.get()) != 0) {
    lost(csvFile_.string() + ": " + std::strerror(errno));
    return false;
  }
  return true;
}

bool DetectionBook::rewriteTable() {
  // The rows of the table that memory no longer holds are kept as they are.
  std::string text = csvLine(detectionsHeader()) + "\n";
  std::vector<std::pair<std::int64_t, std::string>> lines;
  const std::int64_t oldestKept = entries_.empty() ? 0 : entries_.front().detection.startMicros;
  std::error_code ec;
  if (std::filesystem::exists(csvFile_, ec)) {
    const std::vector<CsvRow> rows = parseCsv(readWhole(csvFile_));
    for (std::size_t r = 1; r < rows.size(); ++r) {
      std::int64_t start = 0;
      if (rows[r].empty() || !parseIsoTime(rows[r][0], start) || start >= oldestKept) continue;
      lines.emplace_back(start, csvLine(rows[r]));
    }
  }
  for (const Entry& e : entries_)
    lines.emplace_back(e.detection.startMicros, csvLine(detectionFields(e.detection, e.catalogText)));
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [start, line] : lines) text += line + "\n";

  std::filesystem::create_directories(csvFile_.parent_path(), ec);
  std::filesystem::path temporary = csvFile_;
  temporary += ".new";
  platform::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  bool ok = fd && writeAll(fd.get(), text) && ::fsync(fd.get()) == 0;
  const int error = errno;
  fd.reset();
  if (ok && std::rename(temporary.c_str(), csvFile_.c_str()) != 0) ok = false;
  if (!ok) {
    const int renameError = errno;
    ::unlink(temporary.c_str());
    lost(csvFile_.string() + " could not be rewritten: " + std::strerror(error ? error : renameError));
    return false;
  }
  // The rename is durable once the folder is synced.
  platform::UniqueFd folder(::open(csvFile_.parent_path().empty() ? "." : csvFile_.parent_path().c_str(),
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
  return true;
}

void DetectionBook::add(Detection d) {
  std::vector<Listener> listeners;
  Detection copy;
  {
    std::lock_guard lock(mutex_);
    Entry e{std::move(d), {}};
    if (!csvFile_.empty()) appendRow(e);
    const auto at = std::upper_bound(entries_.begin(), entries_.end(), e.detection.startMicros,
                                     [](std::int64_t s, const Entry& x) { return s < x.detection.startMicros; });
    copy = entries_.insert(at, std::move(e))->detection;
    if (entries_.size() > kKeptInMemory) entries_.erase(entries_.begin());
    listeners = listeners_;
  }
  for (const auto& l : listeners) l(copy, true);
}

bool DetectionBook::update(std::int64_t startMicros, const std::function<void(Detection&)>& change) {
  std::vector<Listener> listeners;
  Detection copy;
  {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& e) { return e.detection.startMicros == startMicros; });
    if (it == entries_.end()) return false;
    change(it->detection);
    it->detection.startMicros = startMicros;  // the key stays
    copy = it->detection;
    if (!csvFile_.empty()) rewriteTable();
    listeners = listeners_;
  }
  for (const auto& l : listeners) l(copy, false);
  return true;
}

std::vector<Detection> DetectionBook::recent(std::size_t count) const {
  std::lock_guard lock(mutex_);
  std::vector<Detection> out;
  const std::size_t first = entries_.size() > count ? entries_.size() - count : 0;
  for (std::size_t i = first; i < entries_.size(); ++i) out.push_back(entries_[i].detection);
  return out;
}

void DetectionBook::subscribe(Listener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

std::uint64_t DetectionBook::rowsNotWritten() const {
  std::lock_guard lock(mutex_);
  return rowsNotWritten_;
}

}  // namespace trv::detection
