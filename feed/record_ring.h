// The ring of the last hour of packed records, addressed by 24-bit sequence
// numbers (000000..FFFFFF, then 000000 again) as the live feed sends them.
//
// The ring is kept on disk too, so that sequence numbers go on across
// restarts and a client resumes without a gap: the state file holds packets
// of 520 bytes, "SL" + six upper-case hex digits of the sequence number + the
// 512-byte record, appended one by one; when it holds twice the ring it is
// rewritten (to a temporary file, then renamed) with the ring alone.
//
// One writer (the feed thread) and any number of readers (the SeedLink
// sessions on the network loop); a short lock guards the records, and the
// listener is called after it is released.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "feed/data_file.h"
#include "feed/mseed_packer.h"

namespace trv::feed {

inline constexpr std::uint32_t kSequenceMask = 0xFFFFFF;
inline constexpr std::size_t kPacketBytes = 8 + kRecordBytes;

struct RingRecord {
  std::uint32_t sequence = 0;
  std::array<std::uint8_t, kRecordBytes> bytes{};
  std::string network, station, location, channel;
  std::int64_t startMicros = 0;
  std::int64_t endMicros = 0;
};

struct RecordRingSettings {
  std::size_t maxRecords = 40000;                  // about 20 MB
  std::int64_t keepMicros = 3600LL * 1000000LL;    // one hour behind the newest record
  std::filesystem::path stateFile;                 // empty: memory only
};

class RecordRing {
 public:
  explicit RecordRing(RecordRingSettings settings);
  RecordRing(const RecordRing&) = delete;
  RecordRing& operator=(const RecordRing&) = delete;

  // Reads the state file (if any). False with a reason when it exists but
  // cannot be read; a torn last packet is dropped silently.
  bool load(std::string& error);

  // Adds a record under the next sequence number and returns that number.
  std::uint32_t append(const PackedRecord& record);

  // Called after every append, on the writer's thread, with no lock held.
  void setListener(std::function<void()> listener);

  // The number the next record will get, and the oldest one held.
  std::uint32_t nextSequence() const;
  std::uint32_t oldestSequence() const;
  std::size_t size() const;

  // Copies up to `maxCount` records starting at `from` into `out` (cleared
  // first) and returns the sequence number after the last one copied. A
  // sequence number older than the ring starts at its oldest record; one
  // that is not yet written copies nothing.
  std::uint32_t copyFrom(std::uint32_t from, std::size_t maxCount, std::vector<RingRecord>& out) const;
  // The oldest sequence number whose record ends at or after `micros`
  // (nextSequence() when none).
  std::uint32_t firstEndingAtOrAfter(std::int64_t micros) const;
  // What the ring holds of each stream (for the feed's INFO STREAMS).
  struct StreamSpan {
    std::string location, channel;
    std::int64_t beginMicros = 0, endMicros = 0;
    std::uint32_t firstSequence = 0, lastSequence = 0;
  };
  std::vector<StreamSpan> streams() const;
  // True when `sequence` is older than the oldest record held.
  bool isBehind(std::uint32_t sequence) const;

  // State-file writes that failed (the ring in memory is still complete).
  std::uint64_t persistFailures() const;
  std::string takeError();

 private:
  void trimLocked();
  void persistLocked(const RingRecord& r);
  void rewriteLocked();
  std::size_t indexOfLocked(std::uint32_t sequence, bool& behind) const;

  RecordRingSettings settings_;
  mutable std::mutex mutex_;
  std::deque<RingRecord> records_;
  std::uint32_t next_ = 0;
  DataFile file_;
  std::size_t filePackets_ = 0;
  std::uint64_t persistFailures_ = 0;
  std::string error_;
  std::function<void()> listener_;
};

// The SeedLink packet of a record: "SL" + %06X sequence + 512 bytes.
std::array<std::uint8_t, kPacketBytes> packetOf(const RingRecord& record);
// Fills stream codes and times of `r` from its record header; false when the
// bytes are not a miniSEED record.
bool describeRecord(RingRecord& r);

}  // namespace trv::feed
