#include "reports/events_table.h"

#include <algorithm>
#include <cstddef>

namespace trv::reports {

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
