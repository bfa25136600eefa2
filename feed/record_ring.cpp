#include "feed/record_ring.h"

#include <libmseed.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <utility>

namespace trv::feed {

namespace fs = std::filesystem;

namespace {
constexpr std::uint32_t kHalfSpace = (kSequenceMask + 1) / 2;
// Numbers reserved ahead in the number file at a time: about 85 s of the
// live feed (six records a second), the most a start after a crash skips.
constexpr std::uint32_t kReserveNumbers = 512;
// "NEXT 000296 FFFD69\n"
constexpr std::size_t kNextLineBytes = 19;
// After a failed write the next records are not tried: 60 (about 10 s of
// the live feed) after the first failure, doubling up to 3840 (about 11
// minutes) while it goes on failing.
constexpr std::size_t kFirstBackoffRecords = 60;
constexpr std::size_t kLongestBackoffRecords = 3840;

// Distance from a to b going forward in the 24-bit sequence space.
std::uint32_t forward(std::uint32_t a, std::uint32_t b) { return (b - a) & kSequenceMask; }

// CRC-32 as zlib and PNG compute it (reflected polynomial 0xEDB88320).
std::uint32_t crc32Of(const std::uint8_t* data, std::size_t size) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::uint32_t bigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Six upper-case hex digits, as packets and the number file write them.
bool hex6(const std::uint8_t* p, std::uint32_t& value) {
  value = 0;
  for (int i = 0; i < 6; ++i) {
    const std::uint8_t c = p[i];
    std::uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    value = value << 4 | digit;
  }
  return true;
}

bool packetHeaderAt(const std::uint8_t* p, std::uint32_t& sequence) {
  return p[0] == 'S' && p[1] == 'L' && hex6(p + 2, sequence);
}

// A record of the earlier layout is taken only when it decodes whole: its
// Steim samples are all there, and the first and last agree with the
// integration constants X0 and Xn of its first frame (fixed header bytes
// 44..45: the offset of the data, big-endian; X0 and Xn are words 1 and 2
// of the frame there). A packet cut short and continued by another one
// fails this.
bool recordDecodesWhole(const std::uint8_t* record) {
  std::array<char, kRecordBytes> copy{};  // msr_unpack may swap in place
  std::memcpy(copy.data(), record, kRecordBytes);
  MSRecord* msr = nullptr;
  if (msr_unpack(copy.data(), static_cast<int>(kRecordBytes), &msr, 1, 0) != MS_NOERROR) {
    msr_free(&msr);
    return false;
  }
  const std::size_t dataOffset = (std::size_t{record[44]} << 8) | record[45];
  bool whole = msr->numsamples > 0 && msr->numsamples == msr->samplecnt && msr->sampletype == 'i' &&
               (msr->encoding == DE_STEIM2 || msr->encoding == DE_STEIM1) && dataOffset >= 48 &&
               dataOffset + 64 <= kRecordBytes;
  if (whole) {
    const auto* samples = static_cast<const std::int32_t*>(msr->datasamples);
    whole = samples[0] == static_cast<std::int32_t>(bigEndian32(record + dataOffset + 4)) &&
            samples[msr->numsamples - 1] == static_cast<std::int32_t>(bigEndian32(record + dataOffset + 8));
  }
  msr_free(&msr);
  return whole;
}

// The packets that a state file holds, found around damage (see the header).
class RingFileScan {
 public:
  RingFileScan(const std::vector<std::uint8_t>& bytes, std::size_t maxRecords, RingLoad& info)
      : b_(bytes), maxRecords_(maxRecords), info_(info) {}

  std::deque<RingRecord> run() {
    std::size_t at = 0;
    while (at + kPacketBytes <= b_.size()) {
      std::uint32_t sequence = 0;
      if (packetHeaderAt(&b_[at], sequence)) {
        if (checked(at) && take(at, kStoredPacketBytes, sequence)) {
          at += kStoredPacketBytes;
          continue;
        }
        if (earlierWhole(at) && !packetStartsWithin(at + 1, at + kPacketBytes) &&
            take(at, kPacketBytes, sequence)) {
          info_.earlierLayout = true;
          at += kPacketBytes;
          continue;
        }
      }
      at = nextCandidate(at + 1);
    }
    if (b_.size() > end_) {
      info_.damagedBytes += b_.size() - end_;
      ++info_.damagedStretches;
    }
    return std::move(records_);
  }

 private:
  std::size_t nextCandidate(std::size_t from) const {
    if (from >= b_.size()) return b_.size();
    const void* s = std::memchr(&b_[from], 'S', b_.size() - from);
    return s ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(s) - b_.data()) : b_.size();
  }
  bool checked(std::size_t at) const {
    return at + kStoredPacketBytes <= b_.size() &&
           crc32Of(&b_[at], kPacketBytes) == bigEndian32(&b_[at + kPacketBytes]);
  }
  bool earlierWhole(std::size_t at) const {
    return at + kPacketBytes <= b_.size() && recordDecodesWhole(&b_[at + 8]);
  }
  // A whole packet (of either layout) starting in [from, to).
  bool packetStartsWithin(std::size_t from, std::size_t to) const {
    for (std::size_t at = nextCandidate(from); at < to && at + kPacketBytes <= b_.size(); at = nextCandidate(at + 1)) {
      std::uint32_t sequence = 0;
      if (packetHeaderAt(&b_[at], sequence) && (checked(at) || earlierWhole(at))) return true;
    }
    return false;
  }
  bool take(std::size_t at, std::size_t length, std::uint32_t sequence) {
    RingRecord r;
    r.sequence = sequence;
    std::memcpy(r.bytes.data(), &b_[at + 8], kRecordBytes);
    if (!describeRecord(r)) return false;
    // Numbers only go forward through the file; anything else is foreign.
    if (!records_.empty()) {
      const std::uint32_t step = forward(records_.back().sequence, sequence);
      if (step == 0 || step >= kHalfSpace) return false;
    }
    if (at > end_) {
      info_.damagedBytes += at - end_;
      ++info_.damagedStretches;
    }
    end_ = at + length;
    ++info_.packets;
    records_.push_back(std::move(r));
    if (records_.size() > maxRecords_) records_.pop_front();
    return true;
  }

  const std::vector<std::uint8_t>& b_;
  std::size_t maxRecords_;
  RingLoad& info_;
  std::deque<RingRecord> records_;
  std::size_t end_ = 0;  // end of the last packet taken
};

// The number of a number file, when it holds one that checks.
std::optional<std::uint32_t> readNextFile(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::array<std::uint8_t, kNextLineBytes + 1> line{};
  in.read(reinterpret_cast<char*>(line.data()), line.size());
  if (in.gcount() != static_cast<std::streamsize>(kNextLineBytes)) return std::nullopt;
  std::uint32_t value = 0, complement = 0;
  if (std::memcmp(line.data(), "NEXT ", 5) != 0 || !hex6(&line[5], value) || line[11] != ' ' ||
      !hex6(&line[12], complement) || line[18] != '\n' || (value ^ complement) != kSequenceMask)
    return std::nullopt;
  return value;
}

std::string hexText(std::uint32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%06X", value & kSequenceMask);
  return text;
}
}  // namespace

std::array<std::uint8_t, kPacketBytes> packetOf(const RingRecord& record) {
  std::array<std::uint8_t, kPacketBytes> p{};
  char head[9];
  std::snprintf(head, sizeof head, "SL%06X", record.sequence & kSequenceMask);
  std::memcpy(p.data(), head, 8);
  std::memcpy(p.data() + 8, record.bytes.data(), kRecordBytes);
  return p;
}

std::array<std::uint8_t, kStoredPacketBytes> storedPacketOf(const RingRecord& record) {
  std::array<std::uint8_t, kStoredPacketBytes> s{};
  const auto p = packetOf(record);
  std::memcpy(s.data(), p.data(), p.size());
  const std::uint32_t crc = crc32Of(p.data(), p.size());
  for (int i = 0; i < 4; ++i) s[kPacketBytes + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  return s;
}

bool describeRecord(RingRecord& r) {
  MSRecord* msr = nullptr;
  std::array<std::uint8_t, kRecordBytes> copy = r.bytes;  // msr_unpack may swap in place
  if (msr_unpack(reinterpret_cast<char*>(copy.data()), static_cast<int>(kRecordBytes), &msr, 0, 0) != MS_NOERROR) {
    msr_free(&msr);
    return false;
  }
  r.network = msr->network;
  r.station = msr->station;
  r.location = msr->location;
  r.channel = msr->channel;
  r.startMicros = msr->starttime;
  r.endMicros = msr_endtime(msr);
  msr_free(&msr);
  return true;
}

RecordRing::RecordRing(RecordRingSettings settings) : settings_(std::move(settings)) {}

RecordRing::~RecordRing() {
  std::lock_guard lock(mutex_);
  std::string error;
  if (!settings_.stateFile.empty() && nextFile_.isOpen()) writeNextLocked(next_, error);
}

bool RecordRing::load(std::string& error) {
  if (settings_.stateFile.empty()) return true;
  std::error_code ec;
  fs::create_directories(settings_.stateFile.parent_path(), ec);
  std::lock_guard lock(mutex_);
  loaded_ = {};
  records_.clear();
  bool readable = true;
  bool existed = false;  // a ring file that numbers may have come from
  const fs::file_status status = fs::symlink_status(settings_.stateFile, ec);
  if (fs::exists(status)) {
    existed = fs::is_regular_file(status);
    if (!existed) {
      error = settings_.stateFile.string() + ": not a regular file";
      readable = false;
    } else {
      std::ifstream in(settings_.stateFile, std::ios::binary);
      // The file holds at most twice the ring before it is compacted; of
      // anything larger than twice that, the newest part is read.
      const std::size_t most = 4 * (std::max<std::size_t>(settings_.maxRecords, 1000) + 1) * kStoredPacketBytes;
      const std::uint64_t size = fs::file_size(settings_.stateFile, ec);
      const std::uint64_t skipped = !ec && size > most ? size - most : 0;
      if (skipped > 0) {
        in.seekg(static_cast<std::streamoff>(skipped));
        loaded_.damagedBytes += skipped;
        ++loaded_.damagedStretches;
      }
      std::vector<std::uint8_t> bytes(ec ? 0 : static_cast<std::size_t>(size - skipped));
      in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      if (!in || ec) {
        error = settings_.stateFile.string() + ": cannot be read";
        readable = false;
      } else {
        records_ = RingFileScan(bytes, settings_.maxRecords, loaded_).run();
      }
    }
  }
  fs::path nextPath = settings_.stateFile;
  nextPath += ".next";
  const bool nextExisted = fs::exists(fs::symlink_status(nextPath, ec));
  const std::optional<std::uint32_t> kept = readNextFile(nextPath);
  if (!records_.empty()) {
    const std::uint32_t known = (records_.back().sequence + 1) & kSequenceMask;
    if (kept && forward(known, *kept) < kHalfSpace) {
      next_ = *kept;
    } else {
      // Numbers may have been handed out after the newest record saved:
      // go on further ahead than the ring holds.
      next_ = static_cast<std::uint32_t>((known + settings_.maxRecords + 1) & kSequenceMask);
      loaded_.numbersJumped = true;
    }
  } else {
    next_ = kept.value_or(0);
    loaded_.numbersJumped = !kept && (existed || nextExisted);
  }
  trimLocked();
  reservedKept_ = true;  // a first failure is said
  reserveLocked();
  std::string rewriteError;
  if (readable && rewriteLocked(rewriteError)) return true;
  if (readable) error = rewriteError;
  // Said by the caller; the next tries come after the back-off.
  failing_ = true;
  backoffRecords_ = kFirstBackoffRecords;
  skipRecords_ = kFirstBackoffRecords;
  return false;
}

std::string RecordRing::loadSummary() const {
  std::lock_guard lock(mutex_);
  std::string text;
  const auto add = [&](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
  if (loaded_.damagedBytes > 0)
    add(std::to_string(loaded_.damagedBytes) + " damaged bytes skipped in " + std::to_string(loaded_.damagedStretches) +
        " places (torn or spoilt packets), " + std::to_string(loaded_.packets) + " whole packets loaded");
  if (loaded_.earlierLayout) add("read in the earlier layout and rewritten with a check per packet");
  if (loaded_.numbersJumped)
    add(records_.empty() && next_ == 0
            ? "the next sequence number was not kept: numbers start afresh at 000000"
            : "the next sequence number was not kept: numbers go on at " + hexText(next_) +
                  ", ahead of any that may have been handed out");
  return text.empty() ? text : "SeedLink ring " + settings_.stateFile.string() + ": " + text;
}

void RecordRing::setListener(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

std::uint32_t RecordRing::append(const PackedRecord& record) {
  std::function<void()> listener;
  std::uint32_t sequence;
  {
    std::lock_guard lock(mutex_);
    if (!settings_.stateFile.empty() && next_ == reserved_) reserveLocked();
    RingRecord r;
    r.sequence = sequence = next_;
    std::memcpy(r.bytes.data(), record.bytes.data(), std::min(record.bytes.size(), kRecordBytes));
    r.network = record.stream->network;
    r.station = record.stream->station;
    r.location = record.stream->location;
    r.channel = record.stream->channel;
    r.startMicros = record.startMicros;
    r.endMicros = record.endMicros;
    next_ = (next_ + 1) & kSequenceMask;
    records_.push_back(std::move(r));
    persistLocked(records_.back());
    trimLocked();
    listener = listener_;
  }
  if (listener) listener();
  return sequence;
}

void RecordRing::trimLocked() {
  if (records_.empty()) return;
  std::int64_t newestEnd = records_.back().endMicros;
  for (const auto& r : records_) newestEnd = std::max(newestEnd, r.endMicros);
  while (records_.size() > settings_.maxRecords ||
         (records_.size() > 1 && records_.front().endMicros < newestEnd - settings_.keepMicros))
    records_.pop_front();
}

void RecordRing::persistLocked(const RingRecord& r) {
  if (settings_.stateFile.empty()) return;
  if (failing_ && skipRecords_ > 0) {
    --skipRecords_;
    ++persistFailures_;
    return;
  }
  std::string error;
  bool saved;
  // Rewritten when it holds twice what the ring keeps (an hour of records is
  // about 11 MB, so the file stays under about 23 MB), and after a failure
  // (so that it holds the whole ring again).
  if (!file_.isOpen() || filePackets_ >= 2 * std::max<std::size_t>(records_.size(), 1000)) {
    saved = rewriteLocked(error);  // the rewrite holds r already
  } else {
    const auto p = storedPacketOf(r);
    saved = file_.write(p.data(), p.size());
    if (saved) {
      ++filePackets_;
    } else {
      error = settings_.stateFile.string() + ": " + std::strerror(errno);
    }
  }
  if (!saved) {
    ++persistFailures_;
    failedLocked(error);
    return;
  }
  if (failing_) {
    failing_ = false;
    noteLocked("saved again in " + settings_.stateFile.string() + "; " + std::to_string(persistFailures_) +
               " records were not saved");
  }
}

void RecordRing::failedLocked(const std::string& error) {
  file_.close();
  if (!failing_) {
    failing_ = true;
    backoffRecords_ = kFirstBackoffRecords;
    noteLocked(error + "; records are not saved, tried again now and then (the live feed goes on)");
  }
  skipRecords_ = backoffRecords_;
  backoffRecords_ = std::min(2 * backoffRecords_, kLongestBackoffRecords);
}

bool RecordRing::rewriteLocked(std::string& error) {
  file_.close();
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(settings_.stateFile, ec);
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    error = settings_.stateFile.string() + ": not a regular file";
    return false;
  }
  fs::path temporary = settings_.stateFile;
  temporary += ".new";
  DataFile fresh;
  bool ok = fresh.open(temporary, false, error);
  const bool made = ok;
  for (const auto& r : records_) {
    if (!ok) break;
    const auto p = storedPacketOf(r);
    ok = fresh.write(p.data(), p.size());
  }
  // On the disk before it takes the place of the old file.
  if (ok) ok = fresh.sync();
  if (made && !ok) error = temporary.string() + ": " + std::strerror(errno);
  if (ok && std::rename(temporary.c_str(), settings_.stateFile.c_str()) != 0) {
    ok = false;
    error = settings_.stateFile.string() + ": " + std::strerror(errno);
  }
  if (!ok) {
    fresh.close();
    if (made) fs::remove(temporary, ec);
    return false;
  }
  // The renamed descriptor goes on appending: it is the file's only writer.
  file_ = std::move(fresh);
  filePackets_ = records_.size();
  return true;
}

// Before the number `reserved_` is handed out: the number file is moved
// ahead (synced), so that a start after a crash begins beyond every number
// handed out. A failure is said once; the next start then jumps ahead.
void RecordRing::reserveLocked() {
  const std::uint32_t value = (next_ + kReserveNumbers) & kSequenceMask;
  std::string error;
  const bool kept = writeNextLocked(value, error);
  if (!kept && reservedKept_)
    noteLocked("sequence numbers not kept: " + error + " (they jump ahead at the next start)");
  reserved_ = value;
  reservedKept_ = kept;
}

bool RecordRing::writeNextLocked(std::uint32_t value, std::string& error) {
  fs::path path = settings_.stateFile;
  path += ".next";
  if (!nextFile_.isOpen() && !nextFile_.openForUpdate(path, error)) return false;
  char line[kNextLineBytes + 1];
  std::snprintf(line, sizeof line, "NEXT %06X %06X\n", value & kSequenceMask, ~value & kSequenceMask);
  if (nextFile_.writeAt(0, reinterpret_cast<const std::uint8_t*>(line), kNextLineBytes) && nextFile_.sync())
    return true;
  error = path.string() + ": " + std::strerror(errno);
  nextFile_.close();
  // The number the file still holds may be handed out now: without the file
  // the next start jumps ahead instead of taking it. Removing needs no new
  // blocks, so it works on a full disk too.
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(path, ec))) fs::remove(path, ec);
  return false;
}

void RecordRing::noteLocked(const std::string& line) { error_ += (error_.empty() ? "" : "; ") + line; }

std::uint32_t RecordRing::nextSequence() const {
  std::lock_guard lock(mutex_);
  return next_;
}

std::uint32_t RecordRing::oldestSequence() const {
  std::lock_guard lock(mutex_);
  return records_.empty() ? next_ : records_.front().sequence;
}

std::size_t RecordRing::size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

std::size_t RecordRing::indexOfLocked(std::uint32_t sequence, bool& behind) const {
  behind = false;
  if (records_.empty()) return 0;
  const std::uint32_t oldest = records_.front().sequence;
  const std::uint32_t ahead = forward(oldest, sequence);
  // Sequence numbers up to half the space ahead of the oldest count as
  // "ahead"; the rest are older than the ring.
  if (ahead > kSequenceMask / 2) {
    behind = true;
    return 0;
  }
  // The first record at or after `sequence` (numbers may have gaps).
  const auto at = std::partition_point(records_.begin(), records_.end(), [&](const RingRecord& r) {
    return forward(oldest, r.sequence) < ahead;
  });
  return static_cast<std::size_t>(at - records_.begin());
}

bool RecordRing::isBehind(std::uint32_t sequence) const {
  std::lock_guard lock(mutex_);
  bool behind = false;
  indexOfLocked(sequence, behind);
  return behind;
}

std::uint32_t RecordRing::copyFrom(std::uint32_t from, std::size_t maxCount, std::vector<RingRecord>& out) const {
  out.clear();
  std::lock_guard lock(mutex_);
  bool behind = false;
  const std::size_t start = indexOfLocked(from, behind);
  if (records_.empty()) return from;
  const std::uint32_t oldest = records_.front().sequence;
  if (!behind && forward(oldest, from) > forward(oldest, next_)) return from;  // not yet handed out
  const std::size_t end = std::min(records_.size(), start + maxCount);
  for (std::size_t i = start; i < end; ++i) out.push_back(records_[i]);
  return end < records_.size() ? records_[end].sequence : next_;
}

std::uint32_t RecordRing::firstEndingAtOrAfter(std::int64_t micros) const {
  std::lock_guard lock(mutex_);
  for (const auto& r : records_)
    if (r.endMicros >= micros) return r.sequence;
  return next_;
}

std::vector<RecordRing::StreamSpan> RecordRing::streams() const {
  std::vector<StreamSpan> spans;
  std::lock_guard lock(mutex_);
  for (const auto& r : records_) {
    auto it = std::find_if(spans.begin(), spans.end(),
                           [&](const StreamSpan& s) { return s.location == r.location && s.channel == r.channel; });
    if (it == spans.end()) {
      spans.push_back({r.location, r.channel, r.startMicros, r.endMicros, r.sequence, r.sequence});
      continue;
    }
    it->beginMicros = std::min(it->beginMicros, r.startMicros);
    it->endMicros = std::max(it->endMicros, r.endMicros);
    it->lastSequence = r.sequence;
  }
  return spans;
}

std::uint64_t RecordRing::persistFailures() const {
  std::lock_guard lock(mutex_);
  return persistFailures_;
}

std::string RecordRing::takeError() {
  std::lock_guard lock(mutex_);
  return std::exchange(error_, {});
}

}  // namespace trv::feed
