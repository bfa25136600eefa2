#include "feed/mseed_packer.h"

#include <libmseed.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace trv::feed {

namespace {
constexpr std::uint8_t kClockLockedBit = 0x20;      // I/O and clock flags, bit 5
constexpr std::uint8_t kTimeQuestionableBit = 0x80;  // data quality flags, bit 7
constexpr std::size_t kFullTryStart = 96;            // fewer samples never fill a record
constexpr std::size_t kFullTryEvery = 32;
// Steim-2 stores a difference between neighbouring samples in at most 30
// bits.
constexpr std::int64_t kSteim2Smallest = -(std::int64_t{1} << 29);
constexpr std::int64_t kSteim2Largest = (std::int64_t{1} << 29) - 1;

// Writes a record's start time: the fixed header's BTIME (bytes 20..29:
// year, day of year, hour, minute, second, unused, 0.0001 s; big-endian)
// to the nearest 100 µs and the rest, -50..49 µs, into blockette 1001's
// microsecond byte (its byte 5), found through the blockette chain (first
// offset at bytes 46..47; each blockette: type, next offset).
void setRecordStart(std::uint8_t* record, std::size_t length, std::int64_t micros) {
  const std::int64_t rounded = (micros >= 0 ? (micros + 50) / 100 : -((-micros - 50 + 99) / 100)) * 100;
  const auto usec = static_cast<std::int8_t>(micros - rounded);
  BTime bt{};
  ms_hptime2btime(rounded, &bt);
  auto put16 = [&](std::size_t at, std::uint16_t v) {
    record[at] = static_cast<std::uint8_t>(v >> 8);
    record[at + 1] = static_cast<std::uint8_t>(v & 0xff);
  };
  put16(20, bt.year);
  put16(22, bt.day);
  record[24] = bt.hour;
  record[25] = bt.min;
  record[26] = bt.sec;
  record[27] = 0;
  put16(28, bt.fract);
  auto get16 = [&](std::size_t at) { return static_cast<std::size_t>((record[at] << 8) | record[at + 1]); };
  std::size_t at = get16(46);
  for (int hops = 0; at >= 48 && at + 8 <= length && hops < 8; ++hops) {
    if (get16(at) == 1001) {
      record[at + 5] = static_cast<std::uint8_t>(usec);
      return;
    }
    at = get16(at + 2);
  }
}

void copyCode(char (&dst)[11], const std::string& code) {
  std::memset(dst, 0, sizeof dst);
  std::memcpy(dst, code.data(), std::min(code.size(), sizeof dst - 1));
}
}  // namespace

std::int64_t utcDay(std::int64_t micros) {
  constexpr std::int64_t kDay = 86400LL * 1000000LL;
  return micros >= 0 ? micros / kDay : -((-micros + kDay - 1) / kDay);
}

ChannelPacker::ChannelPacker(StreamId stream, std::int64_t periodMicros, std::size_t flushAfterSamples,
                             RecordSink sink)
    : stream_(std::move(stream)), periodMicros_(periodMicros), flushAfterSamples_(flushAfterSamples),
      sink_(std::move(sink)) {
  msr_ = msr_init(nullptr);
  copyCode(msr_->network, stream_.network);
  copyCode(msr_->station, stream_.station);
  copyCode(msr_->location, stream_.location);
  copyCode(msr_->channel, stream_.channel);
  msr_->dataquality = 'D';
  msr_->samprate = 1e6 / static_cast<double>(periodMicros_);
  msr_->encoding = DE_STEIM2;
  msr_->byteorder = 1;
  msr_->reclen = static_cast<int>(kRecordBytes);
  msr_->sampletype = 'i';
  msr_->sequence_number = 1;
  msr_->fsdh = static_cast<fsdh_s*>(std::calloc(1, sizeof(fsdh_s)));
  blkt_1001_s b1001{};
  msr_addblockette(msr_, reinterpret_cast<char*>(&b1001), sizeof b1001, 1001, 0);
}

ChannelPacker::~ChannelPacker() { msr_free(&msr_); }

void ChannelPacker::add(std::int64_t timeMicros, std::int32_t counts, bool newSegment, const ClockQuality& quality) {
  const std::int64_t step = std::int64_t{counts} - previous_;
  const bool tooLargeAStep = havePrevious_ && (step < kSteim2Smallest || step > kSteim2Largest);
  previous_ = counts;
  havePrevious_ = true;
  if (!samples_.empty()) {
    const std::int64_t running = startMicros_ + static_cast<std::int64_t>(samples_.size()) * periodMicros_;
    const auto halfPeriod = static_cast<double>(periodMicros_) / 2;
    const bool joined = std::fabs(static_cast<double>(timeMicros - lastMicros_ - periodMicros_)) <= halfPeriod;
    const bool drifted = std::fabs(static_cast<double>(timeMicros - running)) >
                         kMaxRecordDriftFraction * static_cast<double>(periodMicros_);
    if (newSegment || !joined || drifted || utcDay(timeMicros) != utcDay(startMicros_) ||
        !(quality == quality_) || tooLargeAStep)
      pack(true);
  }
  lastMicros_ = timeMicros;
  // libmseed differences a record's first sample against the last one it
  // packed before: not across this step.
  if (tooLargeAStep) freshHistory_ = true;
  if (samples_.empty()) {
    startMicros_ = timeMicros;
    quality_ = quality;
  }
  samples_.push_back(counts);
  times_.push_back(timeMicros);
  if (flushAfterSamples_ > 0 && samples_.size() >= flushAfterSamples_) {
    pack(true);
  } else if (samples_.size() >= kFullTryStart && samples_.size() % kFullTryEvery == 0) {
    pack(false);
  }
}

void ChannelPacker::flush() {
  if (!samples_.empty()) pack(true);
}

void ChannelPacker::pack(bool all) {
  msr_->starttime = startMicros_;
  msr_->datasamples = samples_.data();
  msr_->numsamples = static_cast<int64_t>(samples_.size());
  msr_->samplecnt = msr_->numsamples;
  msr_->fsdh->io_flags = quality_.locked ? kClockLockedBit : 0;
  msr_->fsdh->dq_flags = quality_.questionable ? kTimeQuestionableBit : 0;
  msr_->Blkt1001->timing_qual = quality_.percent;
  emittedSamples_ = 0;
  if (freshHistory_ && msr_->ststate != nullptr) msr_->ststate->comphistory = 0;
  freshHistory_ = false;
  int64_t packed = 0;
  const int records = msr_pack(msr_, &ChannelPacker::onRecord, this, &packed, all ? 1 : 0, 0);
  msr_->datasamples = nullptr;  // the buffer is ours; msr_free must not free it
  msr_->numsamples = 0;
  if (records < 0) {
    packFailures_.fetch_add(samples_.size(), std::memory_order_relaxed);
    samples_.clear();
    times_.clear();
    return;
  }
  const auto n = static_cast<std::ptrdiff_t>(std::min(static_cast<std::size_t>(packed), samples_.size()));
  samples_.erase(samples_.begin(), samples_.begin() + n);
  times_.erase(times_.begin(), times_.begin() + n);
  if (!times_.empty()) startMicros_ = times_.front();
}

void ChannelPacker::onRecord(char* record, int length, void* self) {
  auto* packer = static_cast<ChannelPacker*>(self);
  // Sample count: fixed header bytes 30..31, big-endian.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(record);
  const std::int32_t count = (bytes[30] << 8) | bytes[31];
  // libmseed dates the records of one pack() at the nominal rate from the
  // first; each gets the fitted time of its own first sample instead.
  const std::int64_t start = packer->emittedSamples_ < packer->times_.size()
                                 ? packer->times_[packer->emittedSamples_]
                                 : packer->startMicros_;
  setRecordStart(reinterpret_cast<std::uint8_t*>(record), static_cast<std::size_t>(length), start);
  PackedRecord out;
  out.bytes = std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(length));
  out.stream = &packer->stream_;
  out.startMicros = start;
  out.endMicros = start + (count > 0 ? count - 1 : 0) * packer->periodMicros_;
  out.samples = count;
  packer->emittedSamples_ += static_cast<std::size_t>(count);
  if (packer->sink_) packer->sink_(out);
}

}  // namespace trv::feed
