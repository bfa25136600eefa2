// RFC 4180 text, as the station's tables write it: fields holding a comma,
// a double quote, CR or LF are quoted, quotes doubled; rows end in LF. Read
// back with quoted fields that may hold line ends; CR LF and LF both end a
// record; empty lines are skipped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace trv {

using CsvRow = std::vector<std::string>;

// csvField: one field as RFC 4180 writes it. csvLine: the fields joined by
// commas, each quoted as needed (no line end). parseCsv: every record.
inline std::string csvField(std::string_view value) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
  std::string out = "\"";
  for (const char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

inline std::string csvLine(const CsvRow& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    line += csvField(fields[i]);
  }
  return line;
}

inline std::vector<CsvRow> parseCsv(std::string_view text) {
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

}  // namespace trv
