// The one transport interface of the receive loop: a serial port, a recorded
// file, a pipe or a pseudo-terminal all look alike to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace trv {

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Reads up to buf.size() bytes in stream order. Returns the number read:
  // at least 1 as soon as any byte is there, or 0 after the source's read
  // time-out (500 ms on a serial port) or on a read error. A return of 0 is
  // what a silent or unplugged board looks like; it never means "closed for
  // good" except through endOfStream().
  virtual std::size_t read(std::span<std::uint8_t> buf) = 0;

  // True once a finite source (a file, a closed pipe) has nothing more to
  // give. A serial port never ends this way.
  virtual bool endOfStream() const { return false; }

  // True when bytes arrive as the board sends them (a port, a pseudo-
  // terminal), so that arrival times tell frame periods apart; false for a
  // recording read as fast as it goes (or at a pace of its own), whose
  // arrival times say nothing about the board.
  virtual bool arrivalTimesFollowTheBoard() const { return true; }
};

}  // namespace trv
