#include "network/fdsn/fdsn_archive.h"

#include <fcntl.h>
#include <libmseed.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <set>

#include "feed/mseed_packer.h"
#include "feed/record_ring.h"

namespace trv::net::fdsn {
namespace fs = std::filesystem;
namespace {

constexpr std::int64_t kDayMicros = 86400LL * 1000000;
constexpr std::size_t kReadBytes = 64 * 1024;
// After bytes that are no record, the next try starts this far on: the
// smallest record length libmseed writes, so a record at any multiple of it
// is found again.
constexpr std::size_t kResyncBytes = 64;

std::uint32_t bigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::int64_t overlapMicros(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
  const std::int64_t lo = std::max(a0, b0), hi = std::min(a1, b1);
  return hi > lo ? hi - lo : 0;
}

// "NET.STA.LOC.CHA.D.YEAR.DOY" -> its codes and day; false for other names.
bool parseDayFileName(const std::string& name, StreamCodes& codes, std::int64_t& dayStart) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (true) {
    const auto dot = name.find('.', from);
    parts.push_back(name.substr(from, dot - from));
    if (dot == std::string::npos) break;
    from = dot + 1;
  }
  if (parts.size() != 7 || parts[4] != "D" || parts[5].size() != 4 || parts[6].size() != 3) return false;
  int year = 0, doy = 0;
  for (const char c : parts[5] + parts[6]) {
    if (c < '0' || c > '9') return false;
  }
  year = std::stoi(parts[5]);
  doy = std::stoi(parts[6]);
  if (doy < 1 || doy > 366) return false;
  using namespace std::chrono;
  const sys_days day = sys_days{std::chrono::year{year} / January / 1} + days{doy - 1};
  dayStart = day.time_since_epoch().count() * kDayMicros;
  codes = {parts[0], parts[1], parts[2], parts[3]};
  return true;
}

}  // namespace

// ------------------------------------------------------------------ listing

std::vector<ArchiveStream> archiveStreams(const fs::path& root, const std::vector<Selection>& selections) {
  std::map<StreamCodes, std::vector<DayFile>> found;
  std::error_code ec;
  if (root.empty() || !fs::is_directory(root, ec)) return {};
  // Four levels of folders, each only entered when a selection can match.
  for (const auto& yearDir : fs::directory_iterator(root, ec)) {
    std::error_code e1;
    if (!yearDir.is_directory(e1)) continue;
    for (const auto& netDir : fs::directory_iterator(yearDir.path(), e1)) {
      const std::string net = netDir.path().filename().string();
      if (!std::ranges::any_of(selections, [&](const Selection& s) {
            return std::ranges::any_of(s.networks, [&](const std::string& p) { return wildcardMatch(p, net); });
          })) {
        continue;
      }
      std::error_code e2;
      for (const auto& staDir : fs::directory_iterator(netDir.path(), e2)) {
        std::error_code e3;
        for (const auto& chaDir : fs::directory_iterator(staDir.path(), e3)) {
          std::error_code e4;
          for (const auto& file : fs::directory_iterator(chaDir.path(), e4)) {
            StreamCodes codes;
            std::int64_t dayStart = 0;
            std::error_code e5;
            if (!parseDayFileName(file.path().filename().string(), codes, dayStart)) continue;
            // Only regular files, never a planted link.
            if (!file.is_regular_file(e5) || file.is_symlink(e5)) continue;
            const bool wanted = std::ranges::any_of(selections, [&](const Selection& s) {
              return s.matchesCodes(codes.network, codes.station, codes.location, codes.channel) &&
                     s.overlaps(dayStart, dayStart + kDayMicros - 1);
            });
            if (wanted) found[codes].push_back({file.path(), dayStart});
          }
        }
      }
    }
  }
  std::vector<ArchiveStream> out;
  for (auto& [codes, days] : found) {
    std::ranges::sort(days, {}, &DayFile::dayStartMicros);
    out.push_back({codes, std::move(days)});
  }
  return out;
}

// ------------------------------------------------------------------ records

bool decodeRecord(std::span<const std::uint8_t> bytes, RecordInfo& info) {
  if (bytes.size() < 128 || bytes.size() > 8192) return false;
  std::array<char, 8192> copy{};  // msr_unpack may swap in place
  std::memcpy(copy.data(), bytes.data(), bytes.size());
  MSRecord* msr = nullptr;
  if (msr_unpack(copy.data(), static_cast<int>(bytes.size()), &msr, 1, 0) != MS_NOERROR) {
    msr_free(&msr);
    return false;
  }
  bool whole = msr->numsamples == msr->samplecnt && msr->samprate > 0;
  // Steim records carry their first and last sample in the first frame
  // (X0 and Xn, words 1 and 2 of the frame at the data offset, fixed
  // header bytes 44..45): a record spoilt inside its frames fails this.
  if (whole && msr->numsamples > 0 && (msr->encoding == DE_STEIM1 || msr->encoding == DE_STEIM2) &&
      msr->byteorder == 1) {
    const std::size_t dataOffset = (std::size_t{bytes[44]} << 8) | bytes[45];
    const auto* samples = static_cast<const std::int32_t*>(msr->datasamples);
    whole = dataOffset >= 48 && dataOffset + 64 <= bytes.size() &&
            samples[0] == static_cast<std::int32_t>(bigEndian32(bytes.data() + dataOffset + 4)) &&
            samples[msr->numsamples - 1] == static_cast<std::int32_t>(bigEndian32(bytes.data() + dataOffset + 8));
  }
  if (whole) {
    info.codes = {msr->network, msr->station, msr->location, msr->channel};
    info.startMicros = msr->starttime;
    info.lastMicros = msr_endtime(msr);
    info.sampleRateHz = msr->samprate;
  }
  msr_free(&msr);
  return whole;
}

RecordFile::RecordFile(const fs::path& path) : buffer_(kReadBytes) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  struct stat st{};
  if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd_);
    fd_ = -1;
  }
}

RecordFile::~RecordFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool RecordFile::refill() {
  if (eof_ || fd_ < 0) return false;
  if (at_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + at_, size_ - at_);
    size_ -= at_;
    at_ = 0;
  }
  while (size_ < buffer_.size()) {
    const ssize_t n = ::read(fd_, buffer_.data() + size_, buffer_.size() - size_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof_ = true;
      break;
    }
    size_ += static_cast<std::size_t>(n);
  }
  return true;
}

RecordFile::Step RecordFile::next(std::span<const std::uint8_t>& bytes, RecordInfo& info) {
  if (size_ - at_ < 8192 && !eof_) refill();
  if (at_ >= size_) return Step::end;
  const std::size_t left = size_ - at_;
  const int length = left >= 48 ? ms_detect(reinterpret_cast<const char*>(buffer_.data() + at_),
                                            static_cast<int>(std::min<std::size_t>(left, 8192)))
                                : -1;
  if (length > 0 && static_cast<std::size_t>(length) > left) {
    at_ = size_;  // the file ends inside the record
    return Step::truncated;
  }
  if (length <= 0 && left < 128 && eof_) {
    at_ = size_;
    return Step::truncated;
  }
  if (length > 0) {
    bytes = std::span<const std::uint8_t>(buffer_.data() + at_, static_cast<std::size_t>(length));
    if (decodeRecord(bytes, info)) {
      at_ += static_cast<std::size_t>(length);
      return Step::record;
    }
  }
  // Not a record here: skip to the next place one may begin, and on past
  // everything that is no record, as one damaged stretch.
  do {
    at_ += kResyncBytes;
    if (size_ - at_ < 8192 && !eof_) refill();
    if (at_ >= size_) break;
    const std::size_t rest = size_ - at_;
    const int n = rest >= 48 ? ms_detect(reinterpret_cast<const char*>(buffer_.data() + at_),
                                         static_cast<int>(std::min<std::size_t>(rest, 8192)))
                             : -1;
    RecordInfo probe;
    if (n > 0 && static_cast<std::size_t>(n) <= rest &&
        decodeRecord(std::span<const std::uint8_t>(buffer_.data() + at_, static_cast<std::size_t>(n)), probe)) {
      break;
    }
  } while (true);
  at_ = std::min(at_, size_);
  return Step::damaged;
}

// ------------------------------------------------------------------ dataselect

DataselectReader::DataselectReader(ArchiveSources sources, std::vector<Selection> selections)
    : sources_(std::move(sources)) {
  std::map<StreamCodes, Job> jobs;
  for (ArchiveStream& s : archiveStreams(sources_.archiveRoot, selections)) {
    jobs[s.codes] = Job{s.codes, std::move(s.days), {}};
  }
  if (sources_.ring != nullptr) {
    for (const auto& span : sources_.ring->streams()) {
      const StreamCodes codes{sources_.network, sources_.station, span.location, span.channel};
      if (!jobs.contains(codes)) jobs[codes] = Job{codes, {}, {}};
    }
  }
  for (auto& [codes, job] : jobs) {
    for (const Selection& s : selections) {
      if (s.matchesCodes(codes.network, codes.station, codes.location, codes.channel)) {
        job.windows.emplace_back(s.startMicros, s.endMicros);
      }
    }
    if (!job.windows.empty()) jobs_.push_back(std::move(job));
  }
}

bool DataselectReader::wanted(const Job& job, std::int64_t start, std::int64_t last) const {
  return std::ranges::any_of(job.windows, [&](const auto& w) { return last >= w.first && start < w.second; });
}

std::uint64_t DataselectReader::estimatedBytes() const {
  std::uint64_t total = 0;
  for (const Job& job : jobs_) {
    for (const DayFile& day : job.days) {
      std::error_code ec;
      const auto size = fs::file_size(day.path, ec);
      if (ec) continue;
      std::int64_t covered = 0;
      for (const auto& [from, to] : job.windows) {
        covered += overlapMicros(day.dayStartMicros, day.dayStartMicros + kDayMicros, from, to);
      }
      covered = std::min(covered, kDayMicros);
      total += static_cast<std::uint64_t>(static_cast<double>(size) * static_cast<double>(covered) / kDayMicros);
    }
  }
  return total;
}

bool DataselectReader::fill(std::string& out, std::size_t targetBytes) {
  while (job_ < jobs_.size()) {
    Job& job = jobs_[job_];
    if (!inRing_ && day_ < job.days.size()) {
      if (!file_) {
        file_ = std::make_unique<RecordFile>(job.days[day_].path);
        if (!file_->isOpen()) {
          if (problems_.size() < 16) problems_.push_back(job.days[day_].path.string() + ": cannot be read");
          file_.reset();
          ++day_;
          continue;
        }
      }
      std::span<const std::uint8_t> bytes;
      RecordInfo info;
      switch (file_->next(bytes, info)) {
        case RecordFile::Step::record: {
          if (info.codes != job.codes) break;  // a record of another stream in this file
          archiveLast_ = std::max(archiveLast_, info.lastMicros);
          const bool beyond = std::ranges::all_of(job.windows, [&](const auto& w) { return info.startMicros >= w.second; });
          if (beyond) {
            // Later records of this stream are later still: on to the ring.
            file_.reset();
            day_ = job.days.size();
            break;
          }
          if (wanted(job, info.startMicros, info.lastMicros)) {
            out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            ++served_;
          }
          break;
        }
        case RecordFile::Step::damaged: ++damaged_; break;
        case RecordFile::Step::truncated: ++truncated_; break;
        case RecordFile::Step::end:
          file_.reset();
          ++day_;
          break;
      }
      if (out.size() >= targetBytes) return true;
      continue;
    }
    if (!inRing_) {
      inRing_ = true;
      ringNext_ = 0;
      if (sources_.ring != nullptr) {
        std::int64_t from = kNoEnd;
        for (const auto& w : job.windows) from = std::min(from, w.first);
        ringNext_ = sources_.ring->firstEndingAtOrAfter(std::max(from, archiveLast_));
      }
    }
    if (sources_.ring != nullptr && fillFromRing(job, out, targetBytes)) return true;
    ++job_;
    day_ = 0;
    inRing_ = false;
    archiveLast_ = kNoStart;
  }
  return false;
}

namespace {

// The samples of a live record after `afterMicros`, packed anew (Steim-2,
// 512 bytes) with the same codes and times: the one record at the seam
// between the archive and the ring, whose first samples the archive holds.
// `wanted`: whether a window reaches the tail, from its first sample's time
// to the record's end; nothing goes out when none does.
template <typename Wanted>
void appendTail(const feed::RingRecord& r, std::int64_t afterMicros, const Wanted& wanted, std::string& out,
                std::uint64_t& records) {
  std::array<char, feed::kRecordBytes> copy{};
  std::memcpy(copy.data(), r.bytes.data(), copy.size());
  MSRecord* msr = nullptr;
  if (msr_unpack(copy.data(), static_cast<int>(copy.size()), &msr, 1, 0) != MS_NOERROR || msr->sampletype != 'i' ||
      msr->samprate <= 0) {
    msr_free(&msr);
    return;
  }
  const auto period = static_cast<std::int64_t>(std::llround(1e6 / msr->samprate));
  const feed::StreamId id{r.network, r.station, r.location, r.channel};
  feed::ChannelPacker packer(id, period, 0, [&](const feed::PackedRecord& p) {
    out.append(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size());
    ++records;
  });
  const auto* samples = static_cast<const std::int32_t*>(msr->datasamples);
  bool first = true;
  for (std::int64_t i = 0; i < msr->numsamples; ++i) {
    const std::int64_t t = msr->starttime + i * period;
    if (t <= afterMicros + period / 2) continue;
    if (first && !wanted(t, r.endMicros)) break;
    packer.add(t, samples[i], first, feed::ClockQuality{});
    first = false;
  }
  packer.flush();
  msr_free(&msr);
}

}  // namespace

// The ring's records of this stream that the archive does not hold yet:
// those that begin after the archive's last sample, and the tail of the one
// that holds it, so each sample is served once.
bool DataselectReader::fillFromRing(Job& job, std::string& out, std::size_t targetBytes) {
  std::vector<feed::RingRecord> batch;
  while (true) {
    const std::uint32_t after = sources_.ring->copyFrom(ringNext_, 64, batch);
    if (batch.empty()) return false;
    ringNext_ = after;
    for (const feed::RingRecord& r : batch) {
      const StreamCodes codes{r.network, r.station, r.location, r.channel};
      if (codes != job.codes || r.endMicros <= archiveLast_) continue;
      if (r.startMicros <= archiveLast_) {
        // Only its samples after the archive's last go out: the window must
        // reach them, not just the record's start.
        appendTail(
            r, archiveLast_, [&](std::int64_t first, std::int64_t last) { return wanted(job, first, last); }, out,
            served_);
        continue;
      }
      if (!wanted(job, r.startMicros, r.endMicros)) continue;
      out.append(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size());
      ++served_;
    }
    if (out.size() >= targetBytes) return true;
  }
}

// ------------------------------------------------------------------ availability

std::vector<Span> SpanCache::spansOf(const fs::path& path, std::int64_t& modifiedMicros) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return {};
  modifiedMicros = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000;
  {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(path.string());
    if (it != entries_.end() && it->second.size == static_cast<std::uintmax_t>(st.st_size) &&
        it->second.modifiedMicros == modifiedMicros) {
      return it->second.spans;
    }
  }
  std::vector<Span> spans;
  RecordFile file(path);
  std::span<const std::uint8_t> bytes;
  RecordInfo info;
  RecordFile::Step step;
  while ((step = file.next(bytes, info)) != RecordFile::Step::end) {
    if (step != RecordFile::Step::record) continue;
    const auto period = static_cast<std::int64_t>(1e6 / info.sampleRateHz);
    const Span s{info.startMicros, info.lastMicros + period, info.sampleRateHz};
    if (!spans.empty() && spans.back().sampleRateHz == s.sampleRateHz &&
        s.startMicros <= spans.back().endMicros + period / 2 && s.startMicros >= spans.back().startMicros) {
      spans.back().endMicros = std::max(spans.back().endMicros, s.endMicros);
    } else {
      spans.push_back(s);
    }
  }
  std::lock_guard lock(mutex_);
  if (entries_.size() > 4096) entries_.clear();  // bounded: about a year of six channels
  entries_[path.string()] = Entry{static_cast<std::uintmax_t>(st.st_size), modifiedMicros, spans};
  return spans;
}

std::vector<StreamSpans> archiveAvailability(const fs::path& root, const std::vector<Selection>& selections,
                                             double mergeGapsSeconds, SpanCache& cache) {
  std::vector<StreamSpans> out;
  const auto gapMicros = static_cast<std::int64_t>(mergeGapsSeconds * 1e6);
  for (const ArchiveStream& stream : archiveStreams(root, selections)) {
    StreamSpans result{stream.codes, {}, 0};
    std::vector<std::pair<std::int64_t, std::int64_t>> windows;
    for (const Selection& s : selections) {
      if (s.matchesCodes(stream.codes.network, stream.codes.station, stream.codes.location, stream.codes.channel)) {
        windows.emplace_back(s.startMicros, s.endMicros);
      }
    }
    for (const DayFile& day : stream.days) {
      std::int64_t modified = 0;
      for (const Span& s : cache.spansOf(day.path, modified)) {
        result.updatedMicros = std::max(result.updatedMicros, modified);
        for (const auto& [from, to] : windows) {
          Span clipped{std::max(s.startMicros, from), std::min(s.endMicros, to), s.sampleRateHz};
          if (clipped.endMicros <= clipped.startMicros) continue;
          const auto period = static_cast<std::int64_t>(1e6 / s.sampleRateHz);
          auto& spans = result.spans;
          if (!spans.empty() && spans.back().sampleRateHz == clipped.sampleRateHz &&
              clipped.startMicros >= spans.back().startMicros &&
              clipped.startMicros <= spans.back().endMicros + std::max(period / 2, gapMicros)) {
            spans.back().endMicros = std::max(spans.back().endMicros, clipped.endMicros);
          } else {
            spans.push_back(clipped);
          }
        }
      }
    }
    if (!result.spans.empty()) out.push_back(std::move(result));
  }
  return out;
}

}  // namespace trv::net::fdsn
