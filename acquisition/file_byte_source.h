// A recorded sensor-board byte stream read from a file or standard input,
// through the C library's buffered files (standard library only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "acquisition/byte_source.h"

namespace trv {

class FileByteSource final : public ByteSource {
 public:
  // Opens path for reading, or standard input for "-". Returns nullptr and a
  // one-line reason in error when the file cannot be opened.
  static std::unique_ptr<FileByteSource> open(const std::string& path, std::string& error);

  // Blocks until buf is full or the file ends; 0 only at the end or on a
  // read error, both of which end the stream.
  std::size_t read(std::span<std::uint8_t> buf) override;
  bool endOfStream() const override { return ended_; }
  bool arrivalTimesFollowTheBoard() const override { return false; }
  // True when the stream ended on a read error rather than at its end.
  bool failed() const { return failed_; }

 private:
  struct Closer {
    bool owned = true;  // standard input is not closed
    void operator()(std::FILE* f) const {
      if (owned) std::fclose(f);
    }
  };
  explicit FileByteSource(std::unique_ptr<std::FILE, Closer> file) : file_(std::move(file)) {}

  std::unique_ptr<std::FILE, Closer> file_;
  bool ended_ = false;
  bool failed_ = false;
};

}  // namespace trv
