#include "acquisition/receive_loop.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace trv {

namespace {

// Hands out the source's bytes one at a time from reads of up to 256 bytes,
// in stream order.
class ByteReader {
 public:
  explicit ByteReader(ByteSource& source) : source_(source) {}

  // Next byte, or nothing when a read returned 0 bytes.
  bool next(std::uint8_t& byte) {
    if (pos_ == len_) {
      len_ = source_.read(buffer_);
      pos_ = 0;
      if (len_ == 0) return false;
    }
    byte = buffer_[pos_++];
    return true;
  }

  bool endOfStream() const { return source_.endOfStream(); }
  bool timed() const { return source_.arrivalTimesFollowTheBoard(); }

 private:
  ByteSource& source_;
  std::array<std::uint8_t, 256> buffer_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

}  // namespace

void runReceiveLoop(ByteSource& source, Station& station, const std::atomic<int>& stopRequested,
                    std::atomic<int>& frameCount) {
  ByteReader reader(source);
  FrameAssembler& assembler = station.assembler();
  FrameLossCounter& loss = station.frameLoss();
  const bool timed = reader.timed();
  while (stopRequested.load() != 1) {
    std::uint8_t byte = 0;
    if (!reader.next(byte)) {
      loss.partialFrameDropped(assembler.count());
      assembler.clear();  // a time-out drops the partial frame
      if (reader.endOfStream()) break;
      continue;
    }
    const FrameStatus status = assembler.push(byte);
    if (status == FrameStatus::Good) {
      const auto arrival = std::chrono::steady_clock::now().time_since_epoch();
      loss.goodFrame(timed ? std::chrono::duration_cast<std::chrono::microseconds>(arrival).count()
                           : FrameLossCounter::kNoArrivalTime);
      frameCount.fetch_add(1);
      station.acceptFrame(assembler.frame());
    } else if (status == FrameStatus::BadChecksum) {
      // The assembler has thrown the window's first byte away and slides on.
      loss.discarded(1);
    }
  }
  loss.settle();
  station.closeRecording();
}

}  // namespace trv
