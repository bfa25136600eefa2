#include "reports/events_table.h"

#include <algorithm>
#include <cstddef>

namespace trv::reports {

std::string csvField(std::string_view value) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
  std::string out = "\"";
  for (const char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string csvLine(const CsvRow& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    line += csvField(fields[i]);
  }
  return line;
}

std::vector<CsvRow> parseCsv(std::string_view text) {
  std::vector<CsvRow> rows;
  CsvRow row;
  std::string field;
  bool quoted = false;      // inside a quoted field
  bool rowStarted = false;  // the current record has a character
  const auto endField = [&] {
    row.push_back(std::move(field));
    field.clear();
  };
  const auto endRow = [&] {
    if (rowStarted) {
      endField();
      rows.push_back(std::move(row));
    }
    row.clear();
    field.clear();
    rowStarted = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        quoted = true;
        rowStarted = true;
        break;
      case ',':
        endField();
        rowStarted = true;
        break;
      case '\r':
        break;  // CR LF: the LF ends the record
      case '\n':
        endRow();
        break;
      default:
        field += c;
        rowStarted = true;
    }
  }
  endRow();
  return rows;
}

std::string mergeEventsTable(std::string_view oldText, const CsvRow& header, const CsvRow& row) {
  std::string out = csvLine(header) + "\n";
  std::vector<CsvRow> old = parseCsv(oldText);
  CsvRow oldHeader = header;
  std::size_t first = 0;
  if (!old.empty() && !old[0].empty() && old[0][0] == header[0]) {
    oldHeader = old[0];
    first = 1;
  }
  // Where each of this header's columns was in the old table, if anywhere.
  std::vector<std::ptrdiff_t> from(header.size(), -1);
  for (std::size_t c = 0; c < header.size(); ++c) {
    const auto it = std::find(oldHeader.begin(), oldHeader.end(), header[c]);
    if (it != oldHeader.end()) from[c] = it - oldHeader.begin();
  }
  for (std::size_t r = first; r < old.size(); ++r) {
    const CsvRow& o = old[r];
    if (o.empty() || o[0] == row[0]) continue;
    CsvRow mapped(header.size());
    for (std::size_t c = 0; c < header.size(); ++c) {
      if (from[c] >= 0 && static_cast<std::size_t>(from[c]) < o.size()) mapped[c] = o[static_cast<std::size_t>(from[c])];
    }
    out += csvLine(mapped) + "\n";
  }
  return out + csvLine(row) + "\n";
}

}  // namespace trv::reports
