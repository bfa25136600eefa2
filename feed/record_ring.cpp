#include "feed/record_ring.h"

#include <libmseed.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>

namespace trv::feed {

namespace {
// Distance from a to b going forward in the 24-bit sequence space.
std::uint32_t forward(std::uint32_t a, std::uint32_t b) { return (b - a) & kSequenceMask; }
}  // namespace

std::array<std::uint8_t, kPacketBytes> packetOf(const RingRecord& record) {
  std::array<std::uint8_t, kPacketBytes> p{};
  char head[9];
  std::snprintf(head, sizeof head, "SL%06X", record.sequence & kSequenceMask);
  std::memcpy(p.data(), head, 8);
  std::memcpy(p.data() + 8, record.bytes.data(), kRecordBytes);
  return p;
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

bool RecordRing::load(std::string& error) {
  if (settings_.stateFile.empty()) return true;
  std::error_code ec;
  std::filesystem::create_directories(settings_.stateFile.parent_path(), ec);
  std::lock_guard lock(mutex_);
  if (std::filesystem::exists(settings_.stateFile, ec)) {
    if (std::filesystem::is_symlink(settings_.stateFile, ec) ||
        !std::filesystem::is_regular_file(settings_.stateFile, ec)) {
      error = settings_.stateFile.string() + ": not a regular file";
      return false;
    }
    std::ifstream in(settings_.stateFile, std::ios::binary);
    if (!in) {
      error = settings_.stateFile.string() + ": cannot be read";
      return false;
    }
    std::array<char, kPacketBytes> packet{};
    while (in.read(packet.data(), packet.size())) {
      unsigned sequence = 0;
      char tail = 0;
      if (packet[0] != 'S' || packet[1] != 'L') continue;
      const std::string hex(packet.data() + 2, 6);
      if (std::sscanf(hex.c_str(), "%6X%c", &sequence, &tail) != 1) continue;
      RingRecord r;
      r.sequence = sequence & kSequenceMask;
      std::memcpy(r.bytes.data(), packet.data() + 8, kRecordBytes);
      if (!describeRecord(r)) continue;
      records_.push_back(std::move(r));
      if (records_.size() > settings_.maxRecords) records_.pop_front();
    }
    if (!records_.empty()) next_ = (records_.back().sequence + 1) & kSequenceMask;
    trimLocked();
  }
  // Start the file afresh from what is kept: a torn or foreign tail goes.
  rewriteLocked();
  if (!file_.isOpen()) {
    error = error_;
    error_.clear();
    return false;
  }
  return true;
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
  // Rewritten when it holds twice what the ring keeps (an hour of records is
  // about 11 MB, so the file stays under about 23 MB).
  if (!file_.isOpen() || filePackets_ >= 2 * std::max<std::size_t>(records_.size(), 1000)) {
    rewriteLocked();
    return;  // the rewrite holds r already
  }
  const auto p = packetOf(r);
  if (!file_.write(p.data(), p.size())) {
    ++persistFailures_;
    error_ = settings_.stateFile.string() + ": " + std::strerror(errno);
    return;
  }
  ++filePackets_;
}

void RecordRing::rewriteLocked() {
  if (settings_.stateFile.empty()) return;
  file_.close();
  std::filesystem::path temporary = settings_.stateFile;
  temporary += ".new";
  DataFile fresh;
  std::string error;
  bool ok = fresh.open(temporary, false, error);
  for (const auto& r : records_) {
    if (!ok) break;
    const auto p = packetOf(r);
    ok = fresh.write(p.data(), p.size());
  }
  if (ok) ok = std::rename(temporary.c_str(), settings_.stateFile.c_str()) == 0;
  if (!ok) {
    ++persistFailures_;
    error_ = error.empty() ? settings_.stateFile.string() + ": " + std::strerror(errno) : error;
    return;
  }
  // The renamed descriptor goes on appending: it is the file's only writer.
  file_ = std::move(fresh);
  filePackets_ = records_.size();
}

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
  return std::min<std::size_t>(ahead, records_.size());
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
  if (!behind && forward(records_.front().sequence, from) > records_.size()) return from;  // not yet written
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
