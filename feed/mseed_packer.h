// Packs one channel's integer samples into 512-byte miniSEED 2 records
// (Steim-2, big-endian, blockettes 1000 and 1001) with libmseed.
//
// Record layout (SEED 2.4): bytes 0..47 the fixed header (sequence number,
// quality 'D', station, location, channel, network, start time, sample
// count, rate, flags), 48..55 blockette 1000 (encoding 11 = Steim-2, word
// order 1 = big-endian, record length 2^9), 56..63 blockette 1001 (timing
// quality, microseconds of the start time, frame count), 64..511 seven
// 64-byte Steim frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "feed/clock_quality.h"

struct MSRecord_s;

namespace trv::feed {

inline constexpr std::size_t kRecordBytes = 512;
// The most a record's running sample time may drift from the fitted times
// of its samples, as a fraction of the sample period (1 ms at 100 Hz).
inline constexpr double kMaxRecordDriftFraction = 0.1;

struct StreamId {
  std::string network;
  std::string station;
  std::string location;
  std::string channel;
  bool operator==(const StreamId&) const = default;
};

// A finished record and what it holds.
struct PackedRecord {
  std::span<const std::uint8_t> bytes;  // kRecordBytes
  const StreamId* stream = nullptr;
  std::int64_t startMicros = 0;  // first sample, UTC µs
  std::int64_t endMicros = 0;    // last sample
  std::int32_t samples = 0;
};
using RecordSink = std::function<void(const PackedRecord&)>;

class ChannelPacker {
 public:
  // `flushAfterSamples`: 0 packs full records only (the archive); n > 0 also
  // packs a partly filled record as soon as n samples wait (the live feed).
  ChannelPacker(StreamId stream, std::int64_t periodMicros, std::size_t flushAfterSamples, RecordSink sink);
  ~ChannelPacker();
  ChannelPacker(const ChannelPacker&) = delete;
  ChannelPacker& operator=(const ChannelPacker&) = delete;

  // One sample at its fitted time. Records run at the nominal rate from
  // the time of their first sample, so a board whose clock is off by a few
  // hundred ppm gives consecutive records whose starts step a small fraction
  // of a sample away from the previous record's end plus one period (well
  // inside the half sample within which readers join records). A new
  // segment, a time more than half a period from one period after the
  // previous sample, or a new UTC day first packs what waits (so that no
  // record spans a gap or midnight); a record whose running time drifts
  // more than kMaxRecordDriftFraction of a period from the fitted times is
  // closed (the next record, still joined, starts on the fitted time). So
  // does a step from the previous sample that Steim-2 cannot hold (more
  // than 30 bits): the sample then starts a record of its own, whose first
  // value is stored whole.
  void add(std::int64_t timeMicros, std::int32_t counts, bool newSegment, const ClockQuality& quality);
  // Packs every waiting sample into (partly filled) records.
  void flush();
  std::size_t waiting() const { return samples_.size(); }
  const StreamId& stream() const { return stream_; }
  // Samples that libmseed refused to pack (counted, then dropped). Any thread.
  std::uint64_t packFailures() const { return packFailures_.load(std::memory_order_relaxed); }

 private:
  void pack(bool all);
  static void onRecord(char* record, int length, void* self);

  StreamId stream_;
  std::int64_t periodMicros_;
  std::size_t flushAfterSamples_;
  RecordSink sink_;
  MSRecord_s* msr_ = nullptr;
  std::vector<std::int32_t> samples_;
  std::vector<std::int64_t> times_;  // fitted time of each waiting sample, UTC µs
  std::int64_t startMicros_ = 0;  // time of samples_[0]
  std::int64_t lastMicros_ = 0;   // time of the last sample added
  std::size_t emittedSamples_ = 0;  // samples handed out in records during this pack()
  ClockQuality quality_;
  std::int32_t previous_ = 0;       // the last sample added
  bool havePrevious_ = false;
  bool freshHistory_ = false;  // the next record must not difference against the previous one
  std::atomic<std::uint64_t> packFailures_{0};
};

// UTC day number (days since 1970-01-01) of a time in microseconds.
std::int64_t utcDay(std::int64_t micros);

}  // namespace trv::feed
