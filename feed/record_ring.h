// The ring of the last hour of packed records, addressed by 24-bit sequence
// numbers (000000..FFFFFF, then 000000 again) as the live feed sends them.
//
// The ring is kept on disk too, so that sequence numbers go on across
// restarts and a client resumes without a gap. The state file holds stored
// packets of 524 bytes, appended one by one:
//   bytes 0..519   the SeedLink packet: "SL" + six upper-case hex digits of
//                  the sequence number + the 512-byte record
//   bytes 520..523 CRC-32 (the one of zlib and PNG) of bytes 0..519,
//                  big-endian
// When it holds twice the ring it is rewritten (to a temporary file, synced,
// then renamed) with the ring alone. A write cut short (a full disk, a power
// cut) leaves a packet whose check fails: loading looks for the next "SL" at
// any byte, so every whole packet around damage comes back and no damaged
// one is served. Files of the earlier layout (520-byte packets, no check)
// are read too: a packet of it is taken only when its record decodes whole
// (the Steim integration constants agree with the samples) and no other
// packet starts inside it; the file is rewritten in the current layout.
//
// The next sequence number is kept apart, in "<state file>.next", one line
// of 19 bytes: "NEXT " + %06X of the number + " " + %06X of its complement
// (a torn line does not check) + "\n". While running it holds a number
// reserved ahead (synced, rewritten in place, so a full disk does not stop
// it), which the next start uses; an orderly close writes the exact next
// number. When it cannot be rewritten it is removed (its number is no
// longer ahead of those handed out). When that file is missing or does not check, numbers go on more
// than the ring holds after the newest record loaded: a client may hold
// any number handed out before, and none is handed out twice. Numbers
// within the ring may thus have gaps.
//
// A write that fails is counted (records not saved), said once, and tried
// again only after a back-off (then by rewriting the whole ring, so the
// file is complete again).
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
inline constexpr std::size_t kStoredPacketBytes = kPacketBytes + 4;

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

// What load() found in the state file.
struct RingLoad {
  std::size_t packets = 0;           // whole packets loaded (before trimming to the ring)
  std::size_t damagedBytes = 0;      // bytes skipped: torn or spoilt packets, foreign bytes
  std::size_t damagedStretches = 0;  // places where bytes were skipped
  bool numbersJumped = false;        // the next number was not known and jumped ahead
  bool earlierLayout = false;        // packets without a check were read
};

class RecordRing {
 public:
  explicit RecordRing(RecordRingSettings settings);
  // Writes the exact next number (an orderly close).
  ~RecordRing();
  RecordRing(const RecordRing&) = delete;
  RecordRing& operator=(const RecordRing&) = delete;

  // Reads the state file and the number file (if any). False with a reason
  // when the state file exists but cannot be read (the ring then starts
  // empty, numbers still go on); damage is skipped and told by loaded().
  bool load(std::string& error);
  const RingLoad& loaded() const { return loaded_; }
  // One line about what load() found for the user: "" when the file was
  // whole and the numbers go on as they were.
  std::string loadSummary() const;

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

  // Records not saved in the state file (the ring in memory is still
  // complete): the write failed, or came during the back-off after one.
  std::uint64_t persistFailures() const;
  // A line to say, once when saving starts to fail and once when it works
  // again ("" otherwise).
  std::string takeError();

 private:
  void trimLocked();
  void persistLocked(const RingRecord& r);
  bool rewriteLocked(std::string& error);
  void failedLocked(const std::string& error);
  void reserveLocked();
  bool writeNextLocked(std::uint32_t value, std::string& error);
  void noteLocked(const std::string& line);
  std::size_t indexOfLocked(std::uint32_t sequence, bool& behind) const;

  RecordRingSettings settings_;
  mutable std::mutex mutex_;
  std::deque<RingRecord> records_;
  std::uint32_t next_ = 0;
  DataFile file_;
  std::size_t filePackets_ = 0;
  std::uint64_t persistFailures_ = 0;
  std::string error_;
  RingLoad loaded_;
  // Saving: failing since the last success, records still to skip before
  // the next try, and the back-off after the next failure.
  bool failing_ = false;
  std::size_t skipRecords_ = 0;
  std::size_t backoffRecords_ = 0;
  // The number file, open for rewriting in place, and the number that it
  // holds (nothing at or after it was handed out).
  DataFile nextFile_;
  std::uint32_t reserved_ = 0;
  bool reservedKept_ = false;
  std::function<void()> listener_;
};

// The SeedLink packet of a record: "SL" + %06X sequence + 512 bytes.
std::array<std::uint8_t, kPacketBytes> packetOf(const RingRecord& record);
// The packet as the state file stores it: the packet and its CRC-32.
std::array<std::uint8_t, kStoredPacketBytes> storedPacketOf(const RingRecord& record);
// Fills stream codes and times of `r` from its record header; false when the
// bytes are not a miniSEED record.
bool describeRecord(RingRecord& r);

}  // namespace trv::feed
