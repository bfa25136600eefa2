#include "network/metrics/process_usage.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

namespace trv::net::metrics {
namespace {

// The next whitespace-separated field of `text`, taken off its front.
std::string_view nextField(std::string_view& text) {
  const auto begin = text.find_first_not_of(" \t\n");
  if (begin == std::string_view::npos) {
    text = {};
    return {};
  }
  text.remove_prefix(begin);
  const auto end = std::min(text.find_first_of(" \t\n"), text.size());
  const std::string_view field = text.substr(0, end);
  text.remove_prefix(end);
  return field;
}

std::optional<unsigned long long> wholeNumber(std::string_view field) {
  unsigned long long value = 0;
  const auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (field.empty() || ec != std::errc{} || ptr != field.data() + field.size()) return std::nullopt;
  return value;
}

std::string readSmallFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<double> cpuSecondsOfStat(std::string_view stat, long ticksPerSecond) {
  if (ticksPerSecond <= 0) return std::nullopt;
  // "pid (comm) state ppid ...": field 3 (state) is the first after the
  // last ')', so utime (14) is the 12th field after it and stime the 13th.
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  std::optional<unsigned long long> utime, stime;
  for (int field = 3; field <= 15; ++field) {
    const std::string_view value = nextField(rest);
    if (value.empty()) return std::nullopt;
    if (field == 14) utime = wholeNumber(value);
    if (field == 15) stime = wholeNumber(value);
  }
  if (!utime || !stime) return std::nullopt;
  return static_cast<double>(*utime + *stime) / static_cast<double>(ticksPerSecond);
}

std::optional<double> residentBytesOfStatm(std::string_view statm, long pageBytes) {
  if (pageBytes <= 0) return std::nullopt;
  nextField(statm);  // size
  const auto resident = wholeNumber(nextField(statm));
  if (!resident) return std::nullopt;
  return static_cast<double>(*resident) * static_cast<double>(pageBytes);
}

ProcessUsage processUsage() {
  return {.cpuSeconds = cpuSecondsOfStat(readSmallFile("/proc/self/stat"), ::sysconf(_SC_CLK_TCK)),
          .residentBytes = residentBytesOfStatm(readSmallFile("/proc/self/statm"), ::sysconf(_SC_PAGESIZE))};
}

}  // namespace trv::net::metrics
