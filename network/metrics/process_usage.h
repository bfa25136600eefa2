// The process's own CPU time and resident memory, read from /proc (Debian's
// prometheus-cpp has no process collector): the standard
// process_cpu_seconds_total and process_resident_memory_bytes.
#pragma once

#include <optional>
#include <string_view>

namespace trv::net::metrics {

// User plus system CPU time from the text of /proc/<pid>/stat: fields 14
// (utime) and 15 (stime), in clock ticks, counted after the command name's
// closing parenthesis (the name itself may hold spaces and parentheses).
// nullopt when the text has no such fields or `ticksPerSecond` is not
// positive.
std::optional<double> cpuSecondsOfStat(std::string_view stat, long ticksPerSecond);

// Resident memory from the text of /proc/<pid>/statm: its second field, in
// pages of `pageBytes`. nullopt when the text has no such field.
std::optional<double> residentBytesOfStatm(std::string_view statm, long pageBytes);

struct ProcessUsage {
  std::optional<double> cpuSeconds;
  std::optional<double> residentBytes;
};

// This process, now (two small reads of /proc/self).
ProcessUsage processUsage();

}  // namespace trv::net::metrics
