// Opening the station's data files (Accelerogram/<name>.csv,
// Observation/<date>.txt) for writing. Anything may stand at such a path: a
// FIFO would block open() (or the first write) for good, a link could make
// the station write over a file elsewhere, a device would swallow the rows.
// So the file is opened without blocking and without following a link, and
// kept only if it is a regular file. A data folder removed while the station
// runs is made again (one level only: a missing data folder itself, such as
// an unmounted disk, is never re-created underneath).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace trv {

enum class DataFileMode { Truncate, Append };

// The open file, blocking again for its writes, or nullptr with `error`
// set to one line naming the file and the reason.
std::FILE* openDataFile(const std::filesystem::path& path, DataFileMode mode, std::string& error);

// Cuts an open data file back to `size` bytes (a line cut short by a full
// disk). False if that failed too.
bool truncateDataFile(std::FILE* file, std::uintmax_t size);

// Removes `path` if it still names the open `file` (the same file, not one
// made under that name since). False if it did not, or the removal failed.
bool removeDataFileIfSame(std::FILE* file, const std::filesystem::path& path);

}  // namespace trv
