// events.csv: one row per record, RFC 4180 text (fields holding a comma, a
// double quote, CR or LF are quoted, quotes doubled; rows end in LF). The
// first field, the record's name, is the row's key: a report made again
// replaces the row whose key equals its name as a whole field, never one
// that merely begins with it.
#pragma once

#include "common/csv.h"

#include <string>
#include <string_view>
#include <vector>

namespace trv::reports {

// The RFC 4180 helpers (common/csv.h), shared with the detections table.
using trv::CsvRow;
using trv::csvField;
using trv::csvLine;
using trv::parseCsv;

// The table with `row` in place of the row keyed row[0] (or appended),
// under `header`. Rows of an older table whose header differs are carried
// over by column name: a column this header no longer has is dropped, a new
// one stays empty.
std::string mergeEventsTable(std::string_view oldText, const CsvRow& header, const CsvRow& row);

}  // namespace trv::reports
