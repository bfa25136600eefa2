// The station's recordings as the web page offers them: found by listing the
// accelerogram folder, never by joining a requested name to a path. A
// recording is a regular file NAME.csv (not a link) whose NAME uses only
// letters, digits, '-' and '_' and that is either the recorder's own
// (NAME is its start time, YYYYMMDD-hhmmss) or a JMA strong-motion CSV by
// its header, as the report program recognises one; events.csv and a
// report's NAME-spectra.csv are no recordings. Its report files NAME.txt
// (summary), NAME.png (plot) and NAME-spectra.csv (response spectra) count
// when they are regular files too.
#pragma once

#include <cstddef>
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
  bool hasSpectra = false;      // NAME-spectra.csv
  bool stationRecording = false;  // the recorder's own; else a JMA record
};

// The station's recordings newest first (their names are their start
// times, so the names sorted backwards), then the JMA records. A missing
// folder lists nothing.
std::vector<RecordingEntry> listRecordings(const std::filesystem::path& folder);

// The entry named `name`, looked up in a fresh listing.
std::optional<RecordingEntry> findRecording(const std::filesystem::path& folder, const std::string& name);

// A file that may be downloaded: "NAME.csv", "NAME.txt", "NAME.png" or
// "NAME-spectra.csv" of a listed recording. Returns the file's path inside `folder` (built from the
// listing's own entry) or nullopt.
std::optional<std::filesystem::path> findDownload(const std::filesystem::path& folder, const std::string& fileName);

// Reads a regular file without following a link (O_NOFOLLOW) and without
// blocking on a FIFO (O_NONBLOCK); nullopt when it cannot be read or is
// larger than `maxBytes`; only its first `firstBytes` when it has more.
std::optional<std::string> readRegularFile(const std::filesystem::path& file, std::uintmax_t maxBytes,
                                           std::size_t firstBytes = SIZE_MAX);

// The MIME type for a download by its extension.
const char* contentTypeOf(const std::filesystem::path& file);

}  // namespace trv::net::web
