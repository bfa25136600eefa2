#include "feed/sds_archive.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

namespace trv::feed {

namespace {
struct YearDay {
  int year;
  int dayOfYear;  // 1..366
};

YearDay yearDayOf(std::int64_t micros) {
  using namespace std::chrono;
  const sys_days day{days{utcDay(micros)}};
  const year_month_day ymd{day};
  const sys_days jan1{ymd.year() / January / 1};
  return {static_cast<int>(ymd.year()), static_cast<int>((day - jan1).count()) + 1};
}

std::string channelKey(const StreamId& s) { return s.network + "." + s.station + "." + s.location + "." + s.channel; }

}  // namespace

std::filesystem::path SdsArchive::dayFile(const std::filesystem::path& root, const StreamId& s, std::int64_t micros) {
  const YearDay yd = yearDayOf(micros);
  char tail[32];
  std::snprintf(tail, sizeof tail, "%04d.%03d", yd.year, yd.dayOfYear);
  return root / std::to_string(yd.year) / s.network / s.station / (s.channel + ".D") /
         (channelKey(s) + ".D." + tail);
}

DataFile* SdsArchive::fileFor(const PackedRecord& record) {
  const std::int64_t day = utcDay(record.startMicros);
  Open& slot = open_[channelKey(*record.stream)];
  if (slot.file.isOpen() && slot.day == day) return &slot.file;
  slot.file.close();
  const std::filesystem::path path = dayFile(root_, *record.stream, record.startMicros);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (!slot.file.open(path, true, error_)) return nullptr;
  slot.day = day;
  return &slot.file;
}

void SdsArchive::write(const PackedRecord& record) {
  DataFile* file = fileFor(record);
  if (file == nullptr) {
    ++lost_;
    return;
  }
  if (!file->write(record.bytes.data(), record.bytes.size())) {
    error_ = dayFile(root_, *record.stream, record.startMicros).string() + ": " + std::strerror(errno);
    ++lost_;
    // Reopened for the next record: the disk may have room again by then.
    file->close();
    return;
  }
  ++written_;
}

void SdsArchive::close() {
  for (auto& [key, slot] : open_) slot.file.close();
}

std::string SdsArchive::takeError() { return std::exchange(error_, {}); }

int SdsArchive::removeOlderThan(const StreamId& station, int keepDays, std::int64_t nowMicros) {
  if (keepDays <= 0) return 0;
  namespace fs = std::filesystem;
  const std::int64_t firstKept = utcDay(nowMicros) - keepDays;
  const std::string prefix = station.network + "." + station.station + ".";
  int removed = 0;
  std::error_code ec;
  for (const auto& yearDir : fs::directory_iterator(root_, ec)) {
    const fs::path stationDir = yearDir.path() / station.network / station.station;
    std::error_code ec2;
    if (!fs::is_directory(stationDir, ec2)) continue;
    for (const auto& chanDir : fs::directory_iterator(stationDir, ec2)) {
      std::error_code ec3;
      for (const auto& file : fs::directory_iterator(chanDir.path(), ec3)) {
        const std::string name = file.path().filename().string();
        int year = 0, doy = 0;
        char tail = 0;
        // Only our own day files: NET.STA.LOC.CHAN.D.YEAR.DOY, nothing else.
        if (name.rfind(prefix, 0) != 0 || name.size() < 9) continue;
        if (std::sscanf(name.c_str() + name.size() - 8, "%4d.%3d%c", &year, &doy, &tail) != 2) continue;
        if (!file.is_regular_file(ec3) || doy < 1 || doy > 366) continue;
        using namespace std::chrono;
        const sys_days day = sys_days{std::chrono::year{year} / January / 1} + days{doy - 1};
        if (day.time_since_epoch().count() < firstKept && fs::remove(file.path(), ec3)) ++removed;
      }
    }
  }
  return removed;
}

}  // namespace trv::feed
