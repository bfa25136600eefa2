// Test helpers for raw sensor-board byte streams: frames with chosen fields,
// streams of back-to-back frames, and a scripted byte source.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "acquisition/byte_source.h"
#include "acquisition/sensor_frame.h"

namespace trv::test {

// A frame with the three axes given and plausible other fields.
inline FrameBytes axesFrame(float x, float y, float z, float siGal = 0.0f, float velocity = 0.0f) {
  return encodeFrame({siGal, velocity, x, y, z, 20.5f, 45.0f, 1013.25f, 1020.10f});
}

inline std::vector<std::uint8_t> concatFrames(std::span<const FrameBytes> frames) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(frames.size() * kFrameBytes);
  for (const auto& f : frames) bytes.insert(bytes.end(), f.begin(), f.end());
  return bytes;
}

// Replays a script of reads: each chunk is returned by one read() (split to
// the caller's buffer size); an empty chunk is a read of 0 bytes (a
// time-out). After the script, reads return 0 and endOfStream() is true.
class ScriptedSource final : public ByteSource {
 public:
  explicit ScriptedSource(std::vector<std::vector<std::uint8_t>> chunks) : chunks_(std::move(chunks)) {}

  std::size_t read(std::span<std::uint8_t> buf) override {
    ++reads;
    if (chunk_ >= chunks_.size()) return 0;
    const auto& c = chunks_[chunk_];
    const std::size_t n = std::min(buf.size(), c.size() - offset_);
    std::copy_n(c.begin() + static_cast<std::ptrdiff_t>(offset_), n, buf.begin());
    offset_ += n;
    if (offset_ >= c.size()) {
      ++chunk_;
      offset_ = 0;
    }
    return n;
  }
  bool endOfStream() const override { return chunk_ >= chunks_.size(); }

  int reads = 0;

 private:
  std::vector<std::vector<std::uint8_t>> chunks_;
  std::size_t chunk_ = 0;
  std::size_t offset_ = 0;
};

}  // namespace trv::test
