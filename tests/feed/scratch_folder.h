// Private folders for the tests under the system's temporary folder, each
// made fresh (mkdtemp) and removed with everything in it when the test
// program ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace trv::test {

class ScratchFolders {
 public:
  ~ScratchFolders() {
    std::error_code ec;
    for (const auto& f : made_) std::filesystem::remove_all(f, ec);
  }
  std::filesystem::path make(const std::string& tag) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("trv-" + tag + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    made_.emplace_back(pattern);
    return made_.back();
  }

 private:
  std::vector<std::filesystem::path> made_;
};

inline std::filesystem::path scratchFolder(const std::string& tag) {
  static ScratchFolders folders;
  return folders.make(tag);
}

}  // namespace trv::test
