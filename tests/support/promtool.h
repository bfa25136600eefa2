// Prometheus' own checker of the text format, `promtool check metrics`
// (Debian package prometheus): parses the text and lints the names, units
// and help texts. Tests skip when it is not installed.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "tools/replay/replay_process.h"

namespace trv::testing {

inline bool havePromtool() { return runCommand("command -v promtool").status == 0; }

// promtool's findings on `text` (its status and everything it said).
inline ProcessResult promtoolCheck(const std::string& text, const TempDir& dir) {
  const std::filesystem::path file = dir.path() / "metrics.txt";
  std::ofstream(file, std::ios::binary) << text;
  return runCommand("promtool check metrics < " + file.string() + " 2>&1", true);
}

}  // namespace trv::testing
