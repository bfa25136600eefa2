// Reads the SDS archive back (sds_archive.h writes it): the records of one
// channel's day files, decoded with libmseed, handed on as blocks of
// integer samples. A damaged file does not stop the reading: a record that
// libmseed cannot take is skipped and counted, and the reading goes on at
// the next 512-byte boundary (the archive writes 512-byte records only);
// a truncated last record is counted too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "feed/mseed_packer.h"

namespace trv::feed {

struct SdsReadStats {
  int dayFiles = 0;                  // day files found and read
  std::uint64_t recordsUsed = 0;     // records with samples in the range
  std::uint64_t recordsBad = 0;      // records skipped: not miniSEED, not decodable, truncated
  std::uint64_t samplesUsed = 0;     // samples handed on
  std::string problem;               // the last file that could not be read, or ""
};

// One record's samples: the first sample's UTC time in µs, the rate in Hz.
using SampleBlockSink =
    std::function<void(std::int64_t startMicros, double rateHz, std::span<const std::int32_t> counts)>;

// Reads the day files of `stream` (its network, station, location and
// channel) that hold [beginMicros, endMicros) and hands `sink` every record
// that overlaps it, in file order (whole records: the sink cuts). A day file
// that is missing is no error (dayFiles counts those that exist).
SdsReadStats readSdsRange(const std::filesystem::path& root, const StreamId& stream, std::int64_t beginMicros,
                          std::int64_t endMicros, const SampleBlockSink& sink);

// Whether the archive has a day file of `stream` for the UTC day holding
// `micros`.
bool sdsDayExists(const std::filesystem::path& root, const StreamId& stream, std::int64_t micros);

}  // namespace trv::feed
