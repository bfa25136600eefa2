#include "feed/sds_reader.h"

#include <fcntl.h>
#include <libmseed.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "feed/sds_archive.h"

namespace trv::feed {
namespace {

constexpr std::int64_t kDayMicros = 86400LL * 1000000LL;
// The largest day file taken: 100 Hz at the worst Steim-2 packing (about
// 100 samples a record) is some 45 MB; a larger file is no day of ours.
constexpr std::size_t kMaxDayFileBytes = 256u << 20;

// Closes its descriptor when it goes.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// The whole of a regular file (no link followed, no FIFO waited on); empty
// and `missing` when there is none, nothing with a reason otherwise.
std::optional<std::vector<char>> readDayFile(const std::filesystem::path& path, bool& missing, std::string& error) {
  missing = false;
  int raw = -1;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    if (errno == ENOENT) {
      missing = true;
      return std::vector<char>();
    }
    error = "cannot open " + path.string() + " (" + std::strerror(errno) + ")";
    return std::nullopt;
  }
  const FdCloser fd{raw};
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path.string() + " is not a regular file";
    return std::nullopt;
  }
  if (static_cast<std::size_t>(st.st_size) > kMaxDayFileBytes) {
    error = path.string() + " is larger than " + std::to_string(kMaxDayFileBytes) + " bytes";
    return std::nullopt;
  }
  std::vector<char> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + path.string() + " (" + std::strerror(errno) + ")";
      return std::nullopt;
    }
    if (n == 0) break;  // shrank meanwhile: what is there
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

struct MsrFree {
  void operator()(MSRecord* msr) const { msr_free(&msr); }
};

// Decodes the records of one day file.
void readDayRecords(const std::vector<char>& bytes, const StreamId& stream, std::int64_t beginMicros,
                    std::int64_t endMicros, const SampleBlockSink& sink, SdsReadStats& stats) {
  std::size_t at = 0;
  std::vector<char> record;
  while (at < bytes.size()) {
    const std::size_t left = bytes.size() - at;
    if (left < kRecordBytes) {
      ++stats.recordsBad;  // a record cut short (a crash during its write)
      break;
    }
    const int length = ms_detect(bytes.data() + at, static_cast<uint64_t>(left));
    if (length <= 0 || static_cast<std::size_t>(length) > left) {
      ++stats.recordsBad;
      at += kRecordBytes;  // resynchronise at the next record boundary
      continue;
    }
    // msr_unpack may swap the header in place: a copy keeps the file's bytes.
    record.assign(bytes.data() + at, bytes.data() + at + length);
    at += static_cast<std::size_t>(length);
    MSRecord* raw = nullptr;
    // The header first: records outside the range (most of the day before's
    // file) are never decoded.
    if (msr_unpack(record.data(), length, &raw, 0, 0) == MS_NOERROR && raw != nullptr && raw->samprate > 0) {
      const std::int64_t headerEnd =
          raw->starttime + static_cast<std::int64_t>(static_cast<double>(raw->samplecnt) * 1e6 / raw->samprate);
      const bool outside = headerEnd <= beginMicros || raw->starttime >= endMicros;
      msr_free(&raw);
      if (outside) continue;
    } else {
      msr_free(&raw);
    }
    record.assign(bytes.data() + at - length, bytes.data() + at);
    const int rc = msr_unpack(record.data(), length, &raw, 1, 0);
    std::unique_ptr<MSRecord, MsrFree> msr(raw);
    if (rc != MS_NOERROR || !msr || msr->sampletype != 'i' || msr->samprate <= 0 ||
        msr->numsamples != msr->samplecnt) {
      ++stats.recordsBad;
      continue;
    }
    if (stream.channel != msr->channel || stream.station != msr->station) continue;
    const std::int64_t start = msr->starttime;  // hptime_t: µs
    const double rate = msr->samprate;
    const auto n = static_cast<std::size_t>(msr->numsamples);
    const std::int64_t end = start + static_cast<std::int64_t>(static_cast<double>(n) * 1e6 / rate);
    if (end <= beginMicros || start >= endMicros || n == 0) continue;
    ++stats.recordsUsed;
    stats.samplesUsed += n;
    sink(start, rate, std::span<const std::int32_t>(static_cast<const std::int32_t*>(msr->datasamples), n));
  }
}

}  // namespace

SdsReadStats readSdsRange(const std::filesystem::path& root, const StreamId& stream, std::int64_t beginMicros,
                          std::int64_t endMicros, const SampleBlockSink& sink) {
  SdsReadStats stats;
  if (endMicros <= beginMicros) return stats;
  // A record is filed under the day of its first sample, so the day before
  // may hold the first samples of the range.
  for (std::int64_t day = utcDay(beginMicros) - 1; day <= utcDay(endMicros - 1); ++day) {
    const auto path = SdsArchive::dayFile(root, stream, day * kDayMicros);
    bool missing = false;
    std::string error;
    const auto bytes = readDayFile(path, missing, error);
    if (!bytes) {
      stats.problem = error;
      continue;
    }
    if (missing) continue;
    ++stats.dayFiles;
    readDayRecords(*bytes, stream, beginMicros, endMicros, sink, stats);
  }
  if (stats.recordsBad > 0 && stats.problem.empty()) {
    stats.problem = std::to_string(stats.recordsBad) + " damaged records of " + stream.channel + " skipped";
  }
  return stats;
}

bool sdsDayExists(const std::filesystem::path& root, const StreamId& stream, std::int64_t micros) {
  std::error_code ec;
  return std::filesystem::is_regular_file(SdsArchive::dayFile(root, stream, micros), ec);
}

}  // namespace trv::feed
