// The [Fdsn] section of the settings file: the FDSN web services on the
// station's web server (under /fdsnws/, served whenever [Web] serves the
// page) and what one request may cost.
//
//   [Fdsn]
//   enabled=1             0 or 1: serve /fdsnws/ with the page
//   maxSpanSeconds=172800 dataselect: the longest end - start of one selection
//                         (60 .. 2678400)
//   maxBytes=268435456    dataselect: the most bytes one answer may carry, as
//                         the archive's files let it be judged beforehand
//                         (1 MiB .. 16 GiB)
//   maxPostBytes=1048576  the largest POST body (1 KiB .. 16 MiB)
//   maxSelections=1000    POST selection lines and comma-listed codes
//                         (1 .. 100000)
//
// A value out of range is clamped to it and said; one that is not a number
// keeps its default and is said.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace trv::net::fdsn {

struct FdsnSettings {
  bool enabled = true;
  std::int64_t maxSpanSeconds = 2 * 86400;
  std::uint64_t maxBytes = 256ull << 20;
  std::size_t maxPostBytes = 1u << 20;
  std::size_t maxSelections = 1000;
};

using FdsnSettingLookup = std::function<std::optional<std::string>(const std::string& key)>;

FdsnSettings readFdsnSettings(const FdsnSettingLookup& lookup, std::vector<std::string>& problems);

}  // namespace trv::net::fdsn
