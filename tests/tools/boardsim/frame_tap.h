// Test helpers for streams on real pseudo-terminals: a byte source that
// passes everything through while it cuts the same frames the receive loop
// cuts (same bytes, same reads, same one-byte resynchronisation), so a test
// can see which frames arrived and in what order; and a frame writer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "acquisition/byte_source.h"
#include "acquisition/frame_assembler.h"
#include "acquisition/sensor_frame.h"

namespace trv::testing {

// The simulator's frame counter lives in the reserved bytes 36..39.
inline std::uint32_t frameSequence(const FrameBytes& f) { return fieldBits(f, kReservedOffset / 4); }

inline FrameBytes numberedFrame(std::uint32_t sequence) {
  return encodeFrame({1.0f, 0.5f, 0.01f, -0.02f, 0.03f, 21.0f, 50.0f, 1008.0f, 1020.0f}, sequence);
}

class FrameTap : public ByteSource {
 public:
  explicit FrameTap(ByteSource& inner) : inner_(inner) {}

  std::size_t read(std::span<std::uint8_t> buf) override {
    const std::size_t n = inner_.read(buf);
    ++reads;
    std::lock_guard g(m_);
    if (n == 0) {  // a time-out: the partial frame goes, and so does a pending discard
      assembler_.clear();
      skipNext_ = false;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (skipNext_) {
        skipNext_ = false;
        continue;
      }
      const FrameStatus s = assembler_.push(buf[i]);
      if (s == FrameStatus::Good) sequences_.push_back(frameSequence(assembler_.frame()));
      if (s == FrameStatus::BadChecksum) skipNext_ = true;
    }
    return n;
  }
  bool endOfStream() const override { return inner_.endOfStream(); }

  std::vector<std::uint32_t> sequences() const {
    std::lock_guard g(m_);
    return sequences_;
  }

  std::atomic<int> reads{0};

 private:
  ByteSource& inner_;
  mutable std::mutex m_;
  FrameAssembler assembler_;
  bool skipNext_ = false;
  std::vector<std::uint32_t> sequences_;
};

// 1, 2, ..., n
inline std::vector<std::uint32_t> oneTo(std::uint32_t n) {
  std::vector<std::uint32_t> v(n);
  for (std::uint32_t i = 0; i < n; ++i) v[i] = i + 1;
  return v;
}

template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace trv::testing
