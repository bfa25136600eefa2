// The SeisComP Data Structure archive on disk:
//   <root>/YEAR/NET/STA/CHAN.D/NET.STA.LOC.CHAN.D.YEAR.DOY
// one file per channel and UTC day (DOY three digits, 001..366), records
// appended as they are packed. Each file is opened O_APPEND|O_NOFOLLOW, so a
// restart continues the day's file and a planted symbolic link is refused.
// Writes that fail are counted (records lost) and the reason kept for one
// message; the caller goes on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "feed/data_file.h"
#include "feed/mseed_packer.h"

namespace trv::feed {

class SdsArchive {
 public:
  explicit SdsArchive(std::filesystem::path root) : root_(std::move(root)) {}
  SdsArchive(const SdsArchive&) = delete;
  SdsArchive& operator=(const SdsArchive&) = delete;

  // Appends one record to the day file of its first sample.
  void write(const PackedRecord& record);
  // Closes every open day file (orderly stop; files stay as written).
  void close();
  // Removes the day files of `stream`s station older than `keepDays` UTC days
  // before `nowMicros` (0 keeps everything). Returns the number removed.
  int removeOlderThan(const StreamId& station, int keepDays, std::int64_t nowMicros);

  std::uint64_t recordsWritten() const { return written_; }
  std::uint64_t recordsLost() const { return lost_; }
  // The reason of the last failure since the previous call ("" when none).
  std::string takeError();

  const std::filesystem::path& root() const { return root_; }
  static std::filesystem::path dayFile(const std::filesystem::path& root, const StreamId& stream,
                                       std::int64_t micros);

 private:
  struct Open {
    DataFile file;
    std::int64_t day = 0;
  };
  DataFile* fileFor(const PackedRecord& record);

  std::filesystem::path root_;
  std::map<std::string, Open> open_;  // by channel id
  std::uint64_t written_ = 0;
  std::uint64_t lost_ = 0;
  std::string error_;
};

}  // namespace trv::feed
