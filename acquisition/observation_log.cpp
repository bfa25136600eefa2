#include "acquisition/observation_log.h"

#include <cstdio>
#include <system_error>
#include <memory>

namespace trv {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string ObservationLog::timeStamp(const LocalTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d,%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

std::string ObservationLog::line(const LocalTime& now, const LogTexts& texts) {
  return timeStamp(now) + "," + texts.temperature + "," + texts.humidity + "," + texts.pressure + "," +
         texts.seaLevelPressure + ",0,0\r\n";
}

std::filesystem::path ObservationLog::filePath(const std::filesystem::path& dataDir, const LocalTime& t) {
  char name[64];
  std::snprintf(name, sizeof name, "%04d%02d%02d.txt", t.year, t.month, t.day);
  return dataDir / "Observation" / name;
}

ObservationTick ObservationLog::tick(const LocalTime& now, int previousSecond, int obsWrite,
                                     const LogTexts& texts, const std::filesystem::path& dataDir) {
  if (now.second == previousSecond || now.second != 0 || obsWrite != 1) return ObservationTick::NotDue;

  const std::string text = line(now, texts);
  const std::filesystem::path path = filePath(dataDir, now);
  std::error_code ec;
  const std::uintmax_t before = std::filesystem::file_size(path, ec);
  const bool existed = !ec;
  // Binary append: the line already carries its CR LF.
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "ab"));
  if (!file) return ObservationTick::OpenFailed;
  const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
  // fclose flushes; a failure there also means the line did not reach the file.
  const bool closed = std::fclose(file.release()) == 0;
  if (written && closed) return ObservationTick::Written;
  // A full disk may have taken part of the line: cut it off again, so that
  // the file keeps only whole lines (never more than the part just added).
  const std::uintmax_t after = std::filesystem::file_size(path, ec);
  if (!ec && after > (existed ? before : 0)) std::filesystem::resize_file(path, existed ? before : 0, ec);
  return ObservationTick::WriteFailed;
}

}  // namespace trv
