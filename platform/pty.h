// Pseudo-terminals for the board simulator and the tests, and the small
// write helpers the simulator needs for whatever it writes to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "platform/unique_fd.h"

namespace trv::platform {

// A pseudo-terminal pair in raw mode (no echo, no line editing). The master
// side is non-blocking. The slave end is kept open here too, so the line
// stays up while readers come and go; a reader opens slavePath itself.
struct PtyPair {
  UniqueFd master;
  UniqueFd slave;
  std::string slavePath;  // e.g. /dev/pts/7
};

std::optional<PtyPair> openPty(std::string& error);

// Opens a device or a file for the simulator's output: a terminal is set to
// raw 115200 8N1, a regular file is created or truncated. The descriptor is
// non-blocking.
UniqueFd openOutput(const std::filesystem::path& path, std::string& error);

// Writes bytes in order, waiting at most timeoutMs in total for room (a pty
// whose reader is absent fills up). Returns how many were written; the rest
// are the caller's to drop.
std::size_t writeWithin(int fd, std::span<const std::uint8_t> bytes, int timeoutMs);

// The text of an errno value.
std::string errorText(int err);

}  // namespace trv::platform
