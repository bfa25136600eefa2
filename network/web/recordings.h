// The station's recordings as the web page offers them: found by listing the
// accelerogram folder, never by joining a requested name to a path. A
// recording is a regular file NAME.csv (not events.csv, not a link) whose
// NAME uses only letters, digits, '-' and '_'; its report files NAME.txt
// (summary) and NAME.png (plot) count when they are regular files too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace trv::net::web {

struct RecordingEntry {
  std::string name;             // "20261216-120050"
  std::uintmax_t csvBytes = 0;  // size of NAME.csv
  bool hasSummary = false;      // NAME.txt
  bool hasPlot = false;         // NAME.png
};

// Newest first (the recorder's names are their start times, so the names
// sorted backwards). A missing folder lists nothing.
std::vector<RecordingEntry> listRecordings(const std::filesystem::path& folder);

// The entry named `name`, looked up in a fresh listing.
std::optional<RecordingEntry> findRecording(const std::filesystem::path& folder, const std::string& name);

// A file that may be downloaded: "NAME.csv", "NAME.txt" or "NAME.png" of a
// listed recording. Returns the file's path inside `folder` (built from the
// listing's own entry) or nullopt.
std::optional<std::filesystem::path> findDownload(const std::filesystem::path& folder, const std::string& fileName);

// Reads a regular file without following a link (O_NOFOLLOW) and without
// blocking on a FIFO (O_NONBLOCK); nullopt when it cannot be read or is
// larger than `maxBytes`.
std::optional<std::string> readRegularFile(const std::filesystem::path& file, std::uintmax_t maxBytes);

// The MIME type for a download by its extension.
const char* contentTypeOf(const std::filesystem::path& file);

}  // namespace trv::net::web
