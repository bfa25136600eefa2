// One event report from one record file: the summary "NAME.txt" (UTF-8,
// English and Japanese labels), the plot "NAME.png" and one row of
// "events.csv", all in the output folder (by default the record's own, so
// that a station recording Accelerogram/YYYYMMDD-hhmmss.csv gets
// Accelerogram/YYYYMMDD-hhmmss.txt, .png and its row in
// Accelerogram/events.csv). The record itself is only read.
//
// Nothing is written for a record that cannot be read or analysed. Every
// file is first written under a temporary name and then renamed, so a full
// disk or an I/O error leaves no half-written report and no truncated
// events.csv: that report fails as a whole and says why.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "reports/event_summary.h"

namespace trv::reports {

struct ReportOptions {
  std::filesystem::path outDir;  // empty: the folder of each record
  bool png = true;               // also draw NAME.png
  // The scale of a station recording's intensity column (the station's
  // "Radio"/"SiSel" when it was recorded) and the zone of its times (none:
  // the system's).
  Scale shownScale = Scale::Jma;
  std::optional<int> utcOffsetMinutes{};
  // The plot's language, a station language number: 0 Japanese, 1 English,
  // 2 Traditional Chinese, 3 Simplified Chinese, 4 Korean.
  int language = 1;
};

struct ReportOutcome {
  std::filesystem::path record;
  bool ok = false;
  // On failure: what went wrong, naming the file (and the line, for bad
  // input). On success: empty.
  std::string error;
  // The record was read and analysed, but its report could not be written
  // (wholly): a full disk, a folder that cannot be written, a locked table.
  // A lost write like any other, to be counted as such.
  bool notWritten = false;
  std::optional<EventSummary> summary;
  std::string summaryText{};                   // NAME.txt's text, on success
  std::vector<std::filesystem::path> written;  // in the order written
};

inline constexpr const char* kEventsCsvName = "events.csv";
// Times are ISO 8601 with their offset from UTC; empty where unknown.
inline constexpr const char* kEventsCsvHeader =
    "file,start,length_s,peak_x_gal,peak_y_gal,peak_z_gal,peak_vector_gal,pgv_cm_s,jma_a_gal,jma_intensity,"
    "jma_class,realtime_intensity_max,realtime_source,mmi,mmi_class,"
    "realtime_scale,jma_intensity_computed,jma_window_start,jma_window_end,trigger_time,pga_time,"
    "arias_x_m_s,arias_y_m_s,arias_z_m_s,d5_95_x_s,d5_95_y_s,d5_95_z_s,cav_x_cm_s,cav_y_cm_s,cav_z_cm_s,"
    "predominant_period_x_s,predominant_period_y_s,predominant_period_z_s,gap_count,gap_total_s,"
    // What the station's detector concluded about the shaking (see
    // labelEventReport); empty until a detection overlaps the recording.
    "verdict,confirmed_by,catalog";

// events.csv above this size (bytes) is refused rather than read: it would
// take a million reports to grow so large.
inline constexpr std::size_t kMaxEventsCsvBytes = 256u << 20;
// How long a report waits for another writer's lock on events.csv.
inline constexpr std::chrono::milliseconds kEventsLockLimit{30000};

std::vector<std::string> eventsHeaderFields();
std::vector<std::string> eventsRowFields(const EventSummary& s);

// The human-readable summary, one label "English / 日本語: value" a line.
std::string formatSummaryText(const EventAnalysis& analysis);
// NAME-spectra.csv: "period_s,psa_x_gal,psa_y_gal,psa_z_gal", one row per period.
std::string formatSpectraCsv(const EventAnalysis& analysis);
// The events.csv row for s (without line end).
std::string formatEventsRow(const EventSummary& s);

// Reads, analyses and writes the report of one record.
ReportOutcome makeEventReport(const std::filesystem::path& record, const ReportOptions& options);

// One line about an outcome, for a journal or a message area:
// "event report: DIR/NAME.png, .txt, -spectra.csv, events.csv: JMA intensity 5.1 (5+), a = 127.85 gal, peak 185.20 gal"
// or "event report failed: " and the error.
std::string describeReportOutcome(const ReportOutcome& outcome);

}  // namespace trv::reports
