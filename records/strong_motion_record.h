// Three-axis accelerograms: the JMA strong-motion CSV of data/jma/ and the
// station's own accelerogram CSV, read by the reports and the tools alike.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/local_time.h"

namespace trv {

// Larger accelerations than this (about 100 g) are no ground motion but a
// broken row; the reader refuses them like a non-number.
inline constexpr double kMaxRecordGal = 1.0e5;

// A line longer than this (bytes) is no row of either format; the reader
// refuses the file rather than hold an unbounded line in memory.
inline constexpr std::size_t kMaxRecordLineBytes = 4096;

// What a JMA record's header says about its site and its event. The first
// line is "SITE CODE= <code><site name>,<event lat>,<event lon>,<depth km>,
// <magnitude>,<origin time as a spreadsheet day number, JST>,..."; fields
// that do not parse stay empty.
struct JmaRecordHeader {
  std::string siteCode;   // e.g. "EA0"
  std::string siteName;   // UTF-8 (the file has Shift_JIS); empty if it cannot be converted
  std::optional<double> eventLatitude;   // degrees north
  std::optional<double> eventLongitude;  // degrees east
  std::optional<double> depthKm;
  std::optional<double> magnitude;
  std::optional<LocalTime> origin;       // JST
};

struct StrongMotionRecord {
  std::vector<std::array<double, 3>> samplesGal;  // X = EW, Y = NS, Z = UD, 100 per second
  // Station accelerograms only: the intensity column of each row, as the
  // station showed it live (on its selected scale); empty for JMA records.
  std::vector<double> shownIntensity;
  // Station accelerograms only: each row's time stamp in milliseconds after
  // the first row's (0, 10, 20, ... when no frame was lost); empty for JMA
  // records and when a row's time cannot be read.
  std::vector<std::int64_t> rowMilliseconds;
  // Local time of the first sample: the first row's date, time and
  // milliseconds, or the JMA header's "INITIAL TIME" (JST); none if unreadable.
  std::optional<LocalTime> start;
  // 1-based line number of the last sample row.
  std::size_t lastSampleLine = 0;
  bool stationRecording = false;  // the station's own accelerogram format
  std::optional<JmaRecordHeader> jma;  // JMA records only
};

// Reads either format, told apart by its first bytes:
// - JMA strong-motion CSV: seven Shift_JIS header lines (the sampling rate
//   must be 100 Hz and the columns " NS,EW,UD"), then one "ns,ew,ud" row
//   per sample in gal;
// - station accelerogram CSV: UTF-8 byte order mark, a header line, an empty
//   line, then rows "date,time,ms, intensity, composite, X, Y, Z, velocity".
// The file is opened without blocking (a link to it is followed) and must be
// a regular file, and is read line by line: its header is checked before
// any row is kept, and memory grows with the samples only.
// Returns nothing and a one-line reason in error for anything else.
std::optional<StrongMotionRecord> readStrongMotionRecord(const std::filesystem::path& path, std::string& error);

// True when `firstLine` opens a JMA strong-motion CSV ("SITE CODE= ..."):
// how the reader tells that format apart, and how a listing of a folder
// recognises such a record whatever its file name.
bool isJmaRecordFirstLine(std::string_view firstLine);

// Milliseconds since 1970-01-01 00:00 of the same wall clock (no zone).
std::int64_t wallClockMilliseconds(const LocalTime& t);

}  // namespace trv
