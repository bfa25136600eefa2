#include "network/web/recordings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "records/strong_motion_record.h"

namespace trv::net::web {
namespace {

namespace fs = std::filesystem;

// A report's response spectra beside its record: NAME-spectra.csv.
constexpr const char* kSpectraSuffix = "-spectra";

bool safeName(const std::string& stem) {
  if (stem.empty() || stem.size() > 64) return false;
  return std::ranges::all_of(stem, [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
  });
}

// The folder's regular files (links excluded) with a safe stem, by stem and
// extension.
std::map<std::string, std::map<std::string, std::uintmax_t>> regularFiles(const fs::path& folder) {
  std::map<std::string, std::map<std::string, std::uintmax_t>> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return files;
  for (const auto& entry : it) {
    std::error_code sec;
    if (!entry.is_regular_file(sec) || entry.is_symlink(sec)) continue;
    const fs::path& path = entry.path();
    const std::string stem = path.stem().string();
    const std::string ext = path.extension().string();
    if (!safeName(stem) || (ext != ".csv" && ext != ".txt" && ext != ".png")) continue;
    const auto size = entry.file_size(sec);
    files[stem][ext] = sec ? 0 : size;
  }
  return files;
}

// The recorder's names: its start time, "YYYYMMDD-hhmmss".
bool isStationRecordingName(const std::string& stem) {
  if (stem.size() != 15 || stem[8] != '-') return false;
  for (std::size_t i = 0; i < stem.size(); ++i) {
    if (i != 8 && (stem[i] < '0' || stem[i] > '9')) return false;
  }
  return true;
}

// Whether the file's first line says it is a JMA strong-motion CSV, as the
// record reader decides (only its first bytes are read).
bool opensAsJmaRecord(const fs::path& file) {
  const auto head = readRegularFile(file, UINTMAX_MAX, 64);
  return head && isJmaRecordFirstLine(*head);
}

}  // namespace

std::vector<RecordingEntry> listRecordings(const fs::path& folder) {
  std::vector<RecordingEntry> out;
  const auto files = regularFiles(folder);
  for (const auto& [stem, kinds] : files) {
    const auto csv = kinds.find(".csv");
    if (csv == kinds.end()) continue;
    const bool stationName = isStationRecordingName(stem);
    if (!stationName && !opensAsJmaRecord(folder / (stem + ".csv"))) continue;
    const auto spectra = files.find(stem + kSpectraSuffix);
    const bool hasSpectra = spectra != files.end() && spectra->second.contains(".csv");
    out.push_back({stem, csv->second, kinds.contains(".txt"), kinds.contains(".png"), hasSpectra, stationName});
  }
  // The station's own first, newest first (their names are their start
  // times); then the JMA records by name, backwards likewise.
  std::ranges::sort(out, [](const RecordingEntry& a, const RecordingEntry& b) {
    if (a.stationRecording != b.stationRecording) return a.stationRecording;
    return a.name > b.name;
  });
  return out;
}

std::optional<RecordingEntry> findRecording(const fs::path& folder, const std::string& name) {
  for (auto& entry : listRecordings(folder)) {
    if (entry.name == name) return entry;
  }
  return std::nullopt;
}

std::optional<fs::path> findDownload(const fs::path& folder, const std::string& fileName) {
  for (const auto& entry : listRecordings(folder)) {
    if (fileName == entry.name + ".csv") return folder / (entry.name + ".csv");
    if (entry.hasSummary && fileName == entry.name + ".txt") return folder / (entry.name + ".txt");
    if (entry.hasPlot && fileName == entry.name + ".png") return folder / (entry.name + ".png");
    if (entry.hasSpectra && fileName == entry.name + kSpectraSuffix + ".csv") {
      return folder / (entry.name + kSpectraSuffix + ".csv");
    }
  }
  return std::nullopt;
}

std::optional<std::string> readRegularFile(const fs::path& file, std::uintmax_t maxBytes, std::size_t firstBytes) {
  int fd = -1;
  do {
    fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
    return std::nullopt;
  }
  std::string data;
  data.resize(std::min(static_cast<std::size_t>(st.st_size), firstBytes));
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;  // shrank meanwhile: what is there
    done += static_cast<std::size_t>(n);
  }
  data.resize(done);
  return data;
}

const char* contentTypeOf(const fs::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".png") return "image/png";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  if (ext == ".csv") return "text/csv; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace trv::net::web
