#include "network/web/archive_views.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "feed/network_settings.h"
#include "feed/sds_reader.h"
#include "network/web/recordings.h"
#include "records/data_file.h"
#include "reports/jma_intensity.h"

namespace trv::net::web {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kSecond = 1'000'000;
constexpr std::int64_t kDayMicros = 86400 * kSecond;
constexpr double kGalPerCount = 1e-4;  // the archive's acceleration counts
constexpr const char* kAccelChannels[] = {"HNE", "HNN", "HNZ"};
constexpr std::size_t kQueueLimit = 4;    // requests waiting for the worker
constexpr std::size_t kCacheLimit = 12;   // pictures kept
constexpr std::int64_t kTodayFreshMicros = 60 * kSecond;
constexpr int kMaxTraceSeconds = 3600;
constexpr std::size_t kMaxDetectionsBytes = 16u << 20;

bool knownChannel(std::string_view c) {
  return std::ranges::any_of(kAccelChannels, [c](const char* k) { return c == k; });
}

std::optional<std::string> queryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return std::string(pair.substr(name.size() + 1));
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::optional<long long> wholeNumber(const std::string& text) {
  if (text.empty() || text.size() > 15) return std::nullopt;
  long long v = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '-' && i == 0 && text.size() > 1) continue;
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return text[0] == '-' ? -v : v;
}

// "YYYY-MM-DD" of a real calendar day: its UTC midnight in µs.
std::optional<std::int64_t> dayStartOf(const std::string& date) {
  if (!feed::isIsoDate(date)) return std::nullopt;
  using namespace std::chrono;
  const year_month_day ymd{year{std::stoi(date.substr(0, 4))},
                           month{static_cast<unsigned>(std::stoi(date.substr(5, 2)))},
                           day{static_cast<unsigned>(std::stoi(date.substr(8, 2)))}};
  return static_cast<std::int64_t>(sys_days{ymd}.time_since_epoch().count()) * kDayMicros;
}

std::string dateOf(std::int64_t micros) {
  using namespace std::chrono;
  const year_month_day ymd{sys_days{days{feed::utcDay(micros)}}};
  char t[16];
  std::snprintf(t, sizeof t, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return t;
}

// ISO 8601 with an offset: "2026-12-17T09:30:05.25+09:00" (or Z, or
// +0900); nothing when it is not one.
std::optional<std::int64_t> isoMicros(std::string_view s) {
  int y, mo, d, h, mi;
  double sec;
  int used = 0;
  const std::string text(s);
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%*1[T ]%2d:%2d:%lf%n", &y, &mo, &d, &h, &mi, &sec, &used) != 6) {
    return std::nullopt;
  }
  std::string_view zone = std::string_view(text).substr(static_cast<std::size_t>(used));
  long offset = 0;
  if (zone == "Z") {
    offset = 0;
  } else if (zone.size() >= 5 && (zone[0] == '+' || zone[0] == '-')) {
    int oh = 0, om = 0;
    const std::string z(zone.substr(1));
    if (std::sscanf(z.c_str(), "%2d:%2d", &oh, &om) != 2 && std::sscanf(z.c_str(), "%2d%2d", &oh, &om) != 2) {
      return std::nullopt;
    }
    offset = (oh * 3600L + om * 60L) * (zone[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", y, mo, d);
  const auto day = dayStartOf(date);
  if (!day || h > 23 || mi > 59 || sec < 0 || sec >= 61) return std::nullopt;
  return *day + (h * 3600LL + mi * 60LL - offset) * kSecond + std::llround(sec * 1e6);
}

// RFC 4180 rows: fields split at commas, quoted fields may hold commas,
// doubled quotes and line breaks.
std::vector<std::vector<std::string>> csvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(std::move(field));
      field.clear();
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      rows.back().push_back(std::move(field));
      field.clear();
      rows.emplace_back();
    } else {
      field += c;
    }
  }
  if (!field.empty() || !rows.back().empty()) rows.back().push_back(std::move(field));
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

// A station recording's name is its start in local time,
// "YYYYMMDD-hhmmss": UTC µs, or nothing.
std::optional<std::int64_t> recordingStartMicros(const std::string& name) {
  std::tm tm{};
  if (std::sscanf(name.c_str(), "%4d%2d%2d-%2d%2d%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec) != 6) {
    return std::nullopt;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(t) * kSecond;
}

struct Recording {
  std::string name;
  std::int64_t beginMicros, endMicros;
  bool hasPlot, hasSummary;
};

// The station's recordings: from the start in the name to the file's last
// change (its last row), at least a second, at most a day.
std::vector<Recording> stationRecordings(const fs::path& folder) {
  std::vector<Recording> out;
  for (const RecordingEntry& e : listRecordings(folder)) {
    if (!e.stationRecording) continue;
    const auto begin = recordingStartMicros(e.name);
    if (!begin) continue;
    struct stat st {};
    std::int64_t end = *begin + kSecond;
    if (::lstat((folder / (e.name + ".csv")).c_str(), &st) == 0) {
      end = std::max(end, static_cast<std::int64_t>(st.st_mtim.tv_sec) * kSecond + st.st_mtim.tv_nsec / 1000);
    }
    out.push_back({e.name, *begin, std::min(end, *begin + kDayMicros), e.hasPlot, e.hasSummary});
  }
  return out;
}

struct Detection {
  std::int64_t beginMicros, endMicros;
  std::string verdict;
};

// Detections/detections.csv when it is there and readable; rows whose
// times cannot be read are passed over.
std::vector<Detection> detections(const fs::path& dataDir) {
  std::vector<Detection> out;
  std::string error;
  const auto text = records::readDataFile(dataDir / "Detections" / "detections.csv", kMaxDetectionsBytes, error);
  if (!text || text->empty()) return out;
  const auto rows = csvRows(*text);
  if (rows.empty()) return out;
  const auto column = [&rows](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < rows[0].size(); ++i) {
      if (rows[0][i] == name) return i;
    }
    return std::nullopt;
  };
  const auto start = column("start"), end = column("end"), verdict = column("verdict");
  if (!start || !end) return out;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const auto& row = rows[r];
    if (row.size() <= std::max(*start, *end)) continue;
    const auto b = isoMicros(row[*start]), e = isoMicros(row[*end]);
    if (!b || !e || *e < *b) continue;
    out.push_back({*b, *e, verdict && *verdict < row.size() ? row[*verdict] : ""});
  }
  return out;
}

ArchiveAnswer refusal(int status, std::string why) { return {status, "text/plain; charset=utf-8", why + "\n"}; }

std::int64_t systemNowMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

HelicorderSettings readHelicorderSettings(const SettingLookup& lookup, std::vector<std::string>& problems) {
  HelicorderSettings s;
  if (const auto v = lookup("channel")) {
    if (knownChannel(*v)) {
      s.channel = *v;
    } else {
      problems.push_back("[Helicorder] channel must be HNZ, HNN or HNE; using HNZ");
    }
  }
  if (const auto v = lookup("minutesPerLine")) {
    const auto n = wholeNumber(*v);
    if (!n || (*n != 15 && *n != 30)) {
      s.minutesPerLine = n && *n < 23 ? 15 : 30;
      problems.push_back("[Helicorder] minutesPerLine must be 15 or 30; using " + std::to_string(s.minutesPerLine));
    } else {
      s.minutesPerLine = static_cast<int>(*n);
    }
  }
  return s;
}

ArchiveViews::ArchiveViews(ArchiveViewsOptions options) : options_(std::move(options)) {
  worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

ArchiveViews::~ArchiveViews() {
  worker_.request_stop();
  wake_.notify_all();
}

std::int64_t ArchiveViews::now() const { return options_.nowMicros ? options_.nowMicros() : systemNowMicros(); }

bool ArchiveViews::handles(std::string_view path) { return path == "/api/helicorder" || path == "/api/traces"; }

void ArchiveViews::run(std::stop_token stop) {
  for (;;) {
    Waiting next;
    {
      std::unique_lock lock(mutex_);
      // Once a minute at least: a day that ended gets its files.
      wake_.wait_for(lock, stop, std::chrono::seconds(60), [this] { return !queue_.empty(); });
      if (stop.stop_requested()) break;
      if (!queue_.empty()) {
        next = std::move(queue_.front());
        queue_.pop_front();
      }
    }
    if (next.job) {
      ArchiveAnswer answer;
      try {
        answer = next.job();
      } catch (const std::exception& e) {
        answer = refusal(500, std::string("cannot read the archive: ") + e.what());
      }
      next.done(std::move(answer));  // outside the lock
    }
    if (options_.writeDailyFiles && feed::utcDay(now()) != lastDayChecked_) {
      lastDayChecked_ = feed::utcDay(now());
      writeFinishedDays();
    }
  }
  // Requests still queued get an answer: the station is stopping.
  std::deque<Waiting> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(queue_);
  }
  for (auto& w : left) w.done(refusal(503, "the station is stopping"));
}

bool ArchiveViews::submit(Job job, std::function<void(ArchiveAnswer)> done) {
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= kQueueLimit) return false;
    queue_.push_back({std::move(job), std::move(done)});
  }
  wake_.notify_one();
  return true;
}

std::variant<ArchiveAnswer, ArchiveViews::Job> ArchiveViews::prepare(std::string_view path, std::string_view query) {
  if (path == "/api/traces") {
    const auto startText = queryValue(query, "start");
    if (!startText) return refusal(400, "start is missing: a UTC time in seconds since 1970 or ISO 8601 with offset");
    std::optional<std::int64_t> start;
    if (const auto n = wholeNumber(*startText)) {
      start = *n * kSecond;
    } else {
      // "+" of an offset may come as %2B.
      std::string text = *startText;
      if (const auto at = text.find("%2B"); at != std::string::npos) text.replace(at, 3, "+");
      if (const auto at = text.find("%3A"); at != std::string::npos) text.replace(at, 3, ":");
      start = isoMicros(text);
    }
    if (!start) return refusal(400, "start must be seconds since 1970 (UTC) or ISO 8601 with an offset");
    const auto seconds = wholeNumber(queryValue(query, "seconds").value_or("900"));
    if (!seconds || *seconds < 1 || *seconds > kMaxTraceSeconds) {
      return refusal(400, "seconds must be a whole number from 1 to " + std::to_string(kMaxTraceSeconds));
    }
    const auto points = wholeNumber(queryValue(query, "points").value_or("1000"));
    if (!points || *points < 10 || *points > 4000) return refusal(400, "points must be a whole number from 10 to 4000");
    return Job([this, s = *start, n = static_cast<int>(*seconds), p = static_cast<int>(*points)] {
      return traces(s, n, p);
    });
  }
  const std::string channel = queryValue(query, "cha").value_or(options_.helicorder.channel);
  if (!knownChannel(channel)) return refusal(400, "cha must be HNZ, HNN or HNE");
  const std::int64_t today = feed::utcDay(now()) * kDayMicros;
  std::int64_t dayStart = today;
  if (const auto date = queryValue(query, "date")) {
    const auto d = dayStartOf(*date);
    if (!d) return refusal(400, "date must be a UTC day written YYYY-MM-DD");
    dayStart = *d;
  }
  if (dayStart > today) return refusal(404, "no archive for " + dateOf(dayStart) + ": that day has not come yet");
  const std::string key = dateOf(dayStart) + channel;
  {
    std::lock_guard lock(mutex_);
    const auto it = cache_.find(key);
    if (it != cache_.end() && (dayStart < today || now() - it->second.madeMicros < kTodayFreshMicros)) {
      return ArchiveAnswer{200, "image/png", it->second.png};
    }
  }
  return Job([this, dayStart, channel, key, today]() -> ArchiveAnswer {
    std::string error;
    // A finished day's file, when written, is the day as it was drawn then.
    if (dayStart < today) {
      if (auto file = readRegularFile(dailyFile(dayStart, channel), 64u << 20)) {
        return ArchiveAnswer{200, "image/png", std::move(*file)};
      }
    }
    auto png = drawDay(dayStart, channel, error);
    if (!png) return refusal(error.starts_with("no archive") ? 404 : 500, error);
    std::lock_guard lock(mutex_);
    if (cache_.size() >= kCacheLimit) cache_.erase(cache_.begin());  // the oldest day
    cache_[key] = {*png, now()};
    return ArchiveAnswer{200, "image/png", std::move(*png)};
  });
}

std::vector<reports::HelicorderMark> ArchiveViews::marksBetween(std::int64_t beginMicros,
                                                                std::int64_t endMicros) const {
  std::vector<reports::HelicorderMark> marks;
  for (const Recording& r : stationRecordings(options_.dataDir / "Accelerogram")) {
    if (r.endMicros > beginMicros && r.beginMicros < endMicros) {
      marks.push_back({r.beginMicros, r.endMicros, reports::HelicorderMark::Kind::Recording});
    }
  }
  for (const Detection& d : detections(options_.dataDir)) {
    if (d.endMicros > beginMicros && d.beginMicros < endMicros) {
      marks.push_back({d.beginMicros, d.endMicros, reports::HelicorderMark::Kind::Detection});
    }
  }
  return marks;
}

std::optional<std::string> ArchiveViews::drawDay(std::int64_t dayStartMicros, const std::string& channel,
                                                 std::string& error) {
  feed::StreamId stream = options_.station;
  stream.channel = channel;
  if (!feed::sdsDayExists(options_.archiveRoot, stream, dayStartMicros)) {
    error = "no archive for " + dateOf(dayStartMicros) + " " + channel;
    return std::nullopt;
  }
  reports::HelicorderDay day({dayStartMicros, options_.helicorder.minutesPerLine, reports::kHelicorderColumns});
  const feed::SdsReadStats stats = feed::readSdsRange(
      options_.archiveRoot, stream, dayStartMicros, dayStartMicros + kDayMicros,
      [&day](std::int64_t start, double rate, std::span<const std::int32_t> counts) { day.add(start, rate, counts); });
  day.marks = marksBetween(dayStartMicros, dayStartMicros + kDayMicros);
  reports::HelicorderText text;
  text.title = stream.network + "." + stream.station + "." + stream.location + "." + channel + "   " +
               dateOf(dayStartMicros) + " (UTC day)";
  text.galPerCount = kGalPerCount;
  text.utcOffsetSeconds = reports::systemUtcOffsetSeconds;
  if (stats.recordsBad > 0) {
    text.note = std::to_string(stats.recordsBad) + " damaged records skipped";
    say("helicorder " + dateOf(dayStartMicros) + " " + channel + ": " + stats.problem);
  } else if (!stats.problem.empty()) {
    text.note = stats.problem;
  }
  return reports::renderHelicorderPng(day, text, error);
}

fs::path ArchiveViews::dailyFile(std::int64_t dayStartMicros, const std::string& channel) const {
  const auto& s = options_.station;
  return options_.archiveRoot / "Helicorder" /
         (s.network + "." + s.station + "." + s.location + "." + channel + "." + dateOf(dayStartMicros) + ".png");
}

int ArchiveViews::writeFinishedDays() {
  const std::int64_t today = feed::utcDay(now()) * kDayMicros;
  const std::int64_t yesterday = today - kDayMicros;
  int written = 0;
  for (const char* channel : kAccelChannels) {
    const fs::path target = dailyFile(yesterday, channel);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec))) continue;
    std::string error;
    auto png = drawDay(yesterday, channel, error);
    if (!png) {
      if (!error.starts_with("no archive")) say("helicorder " + target.string() + " not written: " + error);
      continue;
    }
    fs::create_directories(target.parent_path(), ec);
    auto temporary = records::TemporaryFile::create(target, error);
    if (!temporary || !temporary->write(*png, error) || !temporary->commit(error)) {
      say("helicorder " + target.string() + " not written: " + error);
      continue;
    }
    ++written;
  }
  // Kept as long as the archive keeps its day files.
  if (options_.retentionDays > 0) {
    const std::int64_t oldest = today - static_cast<std::int64_t>(options_.retentionDays) * kDayMicros;
    std::error_code ec;
    for (fs::directory_iterator it(options_.archiveRoot / "Helicorder", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.size() < 15 || !name.ends_with(".png")) continue;
      const auto day = dayStartOf(name.substr(name.size() - 14, 10));
      std::error_code rm;
      if (day && *day < oldest) fs::remove(it->path(), rm);
    }
  }
  return written;
}

ArchiveAnswer ArchiveViews::traces(std::int64_t startMicros, int seconds, int points) {
  constexpr double kRateHz = 100.0;
  const auto n = static_cast<std::size_t>(seconds * kRateHz);
  const std::int64_t end = startMicros + static_cast<std::int64_t>(seconds) * kSecond;
  std::array<std::vector<float>, 3> samples;
  std::uint64_t bad = 0, found = 0;
  for (std::size_t a = 0; a < 3; ++a) {
    samples[a].assign(n, NAN);
    feed::StreamId stream = options_.station;
    stream.channel = kAccelChannels[a];
    const auto stats = feed::readSdsRange(
        options_.archiveRoot, stream, startMicros, end,
        [&](std::int64_t first, double rate, std::span<const std::int32_t> counts) {
          for (std::size_t i = 0; i < counts.size(); ++i) {
            // The sample's place at 100 Hz from the stretch's start.
            const double at =
                static_cast<double>(first - startMicros) * 1e-6 * kRateHz + static_cast<double>(i) * kRateHz / rate;
            const auto k = static_cast<std::int64_t>(std::llround(at));
            if (k >= 0 && static_cast<std::size_t>(k) < n) {
              samples[a][static_cast<std::size_t>(k)] = static_cast<float>(counts[i] * kGalPerCount);
            }
          }
        });
    bad += stats.recordsBad;
    found += stats.samplesUsed;
  }
  if (found == 0) return refusal(404, "no archive data in that stretch");
  nlohmann::json out;
  out["start"] = startMicros / 1000;  // UTC ms
  out["seconds"] = seconds;
  out["points"] = points;
  out["damagedRecords"] = bad;
  // Each channel without its mean, min and max of each point (null: no data).
  std::array<double, 3> mean{};
  for (std::size_t a = 0; a < 3; ++a) {
    double sum = 0;
    std::size_t count = 0;
    for (const float v : samples[a]) {
      if (std::isnan(v)) continue;
      sum += v;
      ++count;
    }
    mean[a] = count ? sum / static_cast<double>(count) : 0.0;
    nlohmann::json lo = nlohmann::json::array(), hi = nlohmann::json::array();
    for (int p = 0; p < points; ++p) {
      const std::size_t b = n * static_cast<std::size_t>(p) / static_cast<std::size_t>(points);
      const std::size_t e = n * static_cast<std::size_t>(p + 1) / static_cast<std::size_t>(points);
      double mn = INFINITY, mx = -INFINITY;
      for (std::size_t i = b; i < std::max(e, b + 1) && i < n; ++i) {
        if (std::isnan(samples[a][i])) continue;
        mn = std::min(mn, samples[a][i] - mean[a]);
        mx = std::max(mx, samples[a][i] - mean[a]);
      }
      if (mn > mx) {
        lo.push_back(nullptr);
        hi.push_back(nullptr);
      } else {
        lo.push_back(std::round(mn * 1e4) / 1e4);
        hi.push_back(std::round(mx * 1e4) / 1e4);
      }
    }
    out["channels"][kAccelChannels[a]] = {{"min", lo}, {"max", hi}};
  }
  // The JMA intensity over time from these samples (60-s windows a second
  // apart; a gap counts as no motion), each at its window's end.
  std::vector<std::array<double, 3>> gal(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t a = 0; a < 3; ++a) {
      gal[i][a] = std::isnan(samples[a][i]) ? mean[a] : samples[a][i];
    }
  }
  nlohmann::json intensity = nlohmann::json::array();
  if (const auto analysis = reports::analyseJmaIntensity(gal)) {
    for (const auto& w : analysis->windows) {
      intensity.push_back({{"t", static_cast<double>(w.end) / kRateHz}, {"i", w.intensity}});
    }
    out["largestIntensity"] = analysis->largest.intensity;
  }
  out["intensity"] = intensity;
  nlohmann::json recs = nlohmann::json::array();
  for (const Recording& r : stationRecordings(options_.dataDir / "Accelerogram")) {
    if (r.endMicros <= startMicros || r.beginMicros >= end) continue;
    recs.push_back({{"name", r.name},
                    {"start", r.beginMicros / 1000},
                    {"end", r.endMicros / 1000},
                    {"report", r.hasPlot ? "/files/" + r.name + ".png"
                                         : r.hasSummary ? "/files/" + r.name + ".txt" : std::string()}});
  }
  out["recordings"] = recs;
  nlohmann::json dets = nlohmann::json::array();
  for (const Detection& d : detections(options_.dataDir)) {
    if (d.endMicros <= startMicros || d.beginMicros >= end) continue;
    dets.push_back({{"start", d.beginMicros / 1000}, {"end", d.endMicros / 1000}, {"verdict", d.verdict}});
  }
  out["detections"] = dets;
  return ArchiveAnswer{200, "application/json", out.dump()};
}

}  // namespace trv::net::web
