// events.csv: one row per record, RFC 4180 text (fields holding a comma, a
// double quote, CR or LF are quoted, quotes doubled; rows end in LF). The
// first field, the record's name, is the row's key: a report made again
// replaces the row whose key equals its name as a whole field, never one
// that merely begins with it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace trv::reports {

using CsvRow = std::vector<std::string>;

// One field as RFC 4180 writes it.
std::string csvField(std::string_view value);
// The fields joined by commas, each quoted as needed (no line end).
std::string csvLine(const CsvRow& fields);

// Every record of an RFC 4180 text (quoted fields may hold line ends; CR LF
// and LF both end a record; empty lines are skipped).
std::vector<CsvRow> parseCsv(std::string_view text);

// The table with `row` in place of the row keyed row[0] (or appended),
// under `header`. Rows of an older table whose header differs are carried
// over by column name: a column this header no longer has is dropped, a new
// one stays empty.
std::string mergeEventsTable(std::string_view oldText, const CsvRow& header, const CsvRow& row);

}  // namespace trv::reports
