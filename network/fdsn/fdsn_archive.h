// What the FDSN services read: the SDS day files of the miniSEED archive
//   <root>/YEAR/NET/STA/CHAN.D/NET.STA.LOC.CHAN.D.YEAR.DOY
// (found by listing the folders and matching the codes: no part of a
// request ever becomes part of a path) and the newest records of the live
// feed's ring, which the archive does not hold yet because its record is
// still being filled.
//
// Records are served as they are stored, whole. A record that does not
// decode (a damaged or foreign stretch of a day file) is skipped and
// counted; so is a record cut short at the end of a file.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "network/fdsn/fdsn_query.h"

namespace trv::feed {
class RecordRing;
}

namespace trv::net::fdsn {

struct StreamCodes {
  std::string network, station, location, channel;
  auto operator<=>(const StreamCodes&) const = default;
};

struct DayFile {
  std::filesystem::path path;
  std::int64_t dayStartMicros = 0;  // midnight UTC
};

struct ArchiveStream {
  StreamCodes codes;
  std::vector<DayFile> days;  // oldest first
};

// The archive's streams whose codes match one selection, with their day
// files that overlap that selection's window; sorted by codes.
std::vector<ArchiveStream> archiveStreams(const std::filesystem::path& root, const std::vector<Selection>& selections);

struct RecordInfo {
  StreamCodes codes;
  std::int64_t startMicros = 0;  // first sample
  std::int64_t lastMicros = 0;   // last sample
  double sampleRateHz = 0.0;
};

// One day file read record by record, 64 KiB at a time.
class RecordFile {
 public:
  explicit RecordFile(const std::filesystem::path& path);
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  enum class Step { record, damaged, truncated, end };
  // The next record (its bytes stay valid until the next call), a damaged
  // stretch skipped, a record cut short at the end, or the end.
  Step next(std::span<const std::uint8_t>& bytes, RecordInfo& info);
  bool isOpen() const { return fd_ >= 0; }

 private:
  bool refill();
  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
  std::size_t at_ = 0, size_ = 0;
  bool eof_ = false;
};

// Whether one miniSEED record decodes whole; fills `info` when it does.
bool decodeRecord(std::span<const std::uint8_t> bytes, RecordInfo& info);

struct ArchiveSources {
  std::filesystem::path archiveRoot;   // empty: no archive
  const feed::RecordRing* ring = nullptr;  // nullptr: no live feed
  std::string network, station;        // the codes of the ring's records
};

// The records a dataselect request asks for, stream by stream (codes in
// order), each stream in time order: the day files, then the ring's
// records that begin after the last sample in the archive.
class DataselectReader {
 public:
  DataselectReader(ArchiveSources sources, std::vector<Selection> selections);

  // Appends whole records to `out` until it holds `targetBytes` or more;
  // false once nothing is left (what was appended still counts).
  bool fill(std::string& out, std::size_t targetBytes);
  // The bytes the request is likely to return: each day file's size in
  // proportion to the part of its day asked for.
  std::uint64_t estimatedBytes() const;

  std::uint64_t recordsServed() const { return served_; }
  std::uint64_t damagedStretches() const { return damaged_; }
  std::uint64_t truncatedRecords() const { return truncated_; }
  // Files that named a stream but could not be opened.
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  struct Job {
    StreamCodes codes;
    std::vector<DayFile> days;
    std::vector<std::pair<std::int64_t, std::int64_t>> windows;
  };
  bool wanted(const Job& job, std::int64_t start, std::int64_t last) const;
  bool fillFromRing(Job& job, std::string& out, std::size_t targetBytes);

  ArchiveSources sources_;
  std::vector<Job> jobs_;
  std::size_t job_ = 0, day_ = 0;
  std::unique_ptr<RecordFile> file_;
  bool inRing_ = false;
  std::uint32_t ringNext_ = 0;
  std::int64_t archiveLast_ = kNoStart;  // last sample of the stream seen in the archive
  std::uint64_t served_ = 0, damaged_ = 0, truncated_ = 0;
  std::vector<std::string> problems_;
};

struct Span {
  std::int64_t startMicros = 0;
  std::int64_t endMicros = 0;  // one sample period after the last sample
  double sampleRateHz = 0.0;
};

struct StreamSpans {
  StreamCodes codes;
  std::vector<Span> spans;
  std::int64_t updatedMicros = 0;  // the newest day file's modification time
};

// The spans of each day file, kept while its size and modification time
// stay (a finished day never changes): a second look costs nothing.
class SpanCache {
 public:
  std::vector<Span> spansOf(const std::filesystem::path& path, std::int64_t& modifiedMicros);

 private:
  struct Entry {
    std::uintmax_t size = 0;
    std::int64_t modifiedMicros = 0;
    std::vector<Span> spans;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// The continuous spans of each stream within the selections, gaps up to
// `mergeGapsSeconds` closed (and anything under 1.5 sample periods).
std::vector<StreamSpans> archiveAvailability(const std::filesystem::path& root, const std::vector<Selection>& selections,
                                             double mergeGapsSeconds, SpanCache& cache);

}  // namespace trv::net::fdsn
