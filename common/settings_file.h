// Where a program's INI store lives and whether it may be opened. QSettings
// opens and reads its file as soon as it is constructed: a FIFO there would
// hang the start-up, a device would be read without end, and writing would
// put a file in place of the user's link or fail on a folder. So the path is
// worked out and checked first, and anything but a regular file (or nothing
// yet) is treated as a missing store that is never written; so is a file too
// large to be a settings file.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace trv {

// $XDG_CONFIG_HOME/<organization>/<application>.ini, else
// $HOME/.config/<organization>/<application>.ini: the file QSettings's
// per-user INI store uses (a relative XDG_CONFIG_HOME is taken from the
// working directory, as QSettings does).
inline std::filesystem::path userSettingsFile(std::string_view organization, std::string_view application) {
  namespace fs = std::filesystem;
  fs::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg != '\0') {
    std::error_code ec;
    base = fs::absolute(fs::path(xdg), ec);
    if (ec) base = fs::path(xdg);
  } else {
    const char* home = std::getenv("HOME");
    base = fs::path(home != nullptr && *home != '\0' ? home : "/") / ".config";
  }
  return base / fs::path(organization) / (std::string(application) + ".ini");
}

// The largest settings file that is read, in bytes. A real one holds a few
// dozen lines; QSettings keeps a file's text and its parsed keys in memory
// and parses it again at every open, so a file of a gigabyte (a log written
// over it by mistake) would cost gigabytes and many seconds each time. A
// larger file is neither read nor written over.
inline constexpr std::uintmax_t kMaxSettingsFileBytes = 1024 * 1024;

// True if `path` is (or links to) a regular file above kMaxSettingsFileBytes.
inline bool isOversizedSettingsFile(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) || ec) return false;
  const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
  return !ec && bytes > kMaxSettingsFileBytes;
}

// True if `path` may be read and written as a settings file: it does not
// exist yet, or it is (or links to) a regular file of at most
// kMaxSettingsFileBytes.
inline bool isUsableSettingsFile(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (st.type() == std::filesystem::file_type::not_found) return true;
  return !ec && st.type() == std::filesystem::file_type::regular && !isOversizedSettingsFile(path);
}

}  // namespace trv
