#include "acquisition/observation_log.h"

#include <cstdio>
#include <memory>

#include "acquisition/data_file.h"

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
  // Never blocks on a FIFO, never follows a link, makes a removed
  // Observation folder again.
  std::string error;
  std::unique_ptr<std::FILE, FileCloser> file(openDataFile(filePath(dataDir, now), DataFileMode::Append, error));
  if (!file) return ObservationTick::OpenFailed;
  std::setvbuf(file.get(), nullptr, _IONBF, 0);  // one write of the whole line, nothing left for the close
  std::fseek(file.get(), 0, SEEK_END);
  const long before = std::ftell(file.get());
  // Binary append: the line already carries its CR LF.
  const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
  if (!written && before >= 0) {
    // A full disk may have taken part of the line: cut it off again, so
    // that the file keeps only whole lines.
    truncateDataFile(file.get(), static_cast<std::uintmax_t>(before));
  }
  const bool closed = std::fclose(file.release()) == 0;
  if (written && closed) return ObservationTick::Written;
  return ObservationTick::WriteFailed;
}

}  // namespace trv
