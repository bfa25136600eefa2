#include "tools/replay/paced_byte_source.h"

#include <algorithm>

namespace trv {

PacedByteSource::PacedByteSource(ByteSource& inner, Clock::time_point start, SleepUntil sleepUntil)
    : inner_(inner), start_(start), sleepUntil_(std::move(sleepUntil)) {
  chunk_.reserve(kChunkBytes);
}

std::size_t PacedByteSource::read(std::span<std::uint8_t> buf) {
  if (buf.empty()) return 0;
  if (pos_ == chunk_.size()) {
    // Fill the next chunk (the inner source may hand out less per read).
    chunk_.assign(kChunkBytes, 0);
    std::size_t filled = 0;
    while (filled < kChunkBytes) {
      const std::size_t n = inner_.read(std::span(chunk_).subspan(filled));
      if (n == 0) break;
      filled += n;
    }
    chunk_.resize(filled);
    pos_ = 0;
    if (filled == 0) return 0;
    sleepUntil_(start_ + kChunkPeriod * static_cast<std::int64_t>(chunksReleased_++));
  }
  const std::size_t n = std::min(buf.size(), chunk_.size() - pos_);
  std::copy_n(chunk_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
  pos_ += n;
  return n;
}

}  // namespace trv
