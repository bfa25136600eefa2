#include "reports/event_label.h"

#include <algorithm>
#include <sstream>

#include "detection/detection_book.h"
#include "records/data_file.h"
#include "reports/event_report.h"
#include "reports/events_table.h"

namespace trv::reports {

namespace fs = std::filesystem;

namespace {
constexpr const char* kSummaryLabel = "Detection / 検知: ";

bool replaceFile(const fs::path& target, const std::string& bytes, std::string& error) {
  auto temporary = records::TemporaryFile::create(target, error);
  return temporary && temporary->write(bytes, error) && temporary->commit(error);
}
}  // namespace

std::string detectionSummaryLine(const detection::Detection& d) {
  const auto fields = detection::detectionFields(d);  // start, end, duration, ratio, pga, Hz, verdict, by, catalog
  std::string line = kSummaryLabel + fields[6] + " (" + fields[0] + ", " + fields[2] + " s, STA/LTA " + fields[3] +
                     ", " + fields[5] + " Hz)";
  if (!fields[7].empty()) line += "; confirmed by " + fields[7];
  if (!fields[8].empty()) line += "; catalog: " + fields[8];
  return line;
}

bool labelEventReport(const fs::path& dir, const std::string& name, const detection::Detection& d,
                      std::string& error) {
  const auto fields = detection::detectionFields(d);
  const CsvRow label{fields[6], fields[7], fields[8]};

  // events.csv: the row whose file is `name`, its last three columns.
  {
    const fs::path eventsPath = dir / kEventsCsvName;
    const auto lock = records::FileLock::acquire(dir / (std::string(kEventsCsvName) + ".lock"), kEventsLockLimit, error);
    bool missing = false;
    const auto old = lock ? records::readDataFile(eventsPath, kMaxEventsCsvBytes, error, &missing) : std::nullopt;
    if (!old) return false;
    const std::vector<CsvRow> rows = parseCsv(*old);
    const CsvRow header = eventsHeaderFields();
    const auto row = std::find_if(rows.begin() + (rows.empty() ? 0 : 1), rows.end(),
                                  [&](const CsvRow& r) { return !r.empty() && r[0] == name; });
    if (missing || row == rows.end()) {
      error = eventsPath.string() + ": no row for " + name;
      return false;
    }
    // The row on the present header (an older table's columns by name),
    // labelled; the table merged around it as a report made again is.
    const CsvRow& oldHeader = rows[0];
    CsvRow labelled(header.size());
    for (std::size_t c = 0; c < header.size(); ++c) {
      const auto at = std::find(oldHeader.begin(), oldHeader.end(), header[c]);
      const auto index = static_cast<std::size_t>(at - oldHeader.begin());
      if (at != oldHeader.end() && index < row->size()) labelled[c] = (*row)[index];
    }
    std::copy(label.begin(), label.end(), labelled.end() - 3);
    const std::string out = mergeEventsTable(*old, header, labelled);
    if (!replaceFile(eventsPath, out, error)) return false;
  }

  // NAME.txt: the detection's line replaced, or added at the end.
  const fs::path summaryPath = dir / (name + ".txt");
  bool missing = false;
  const auto summary = records::readDataFile(summaryPath, kMaxEventsCsvBytes, error, &missing);
  if (!summary) return false;
  if (missing) {
    error = summaryPath.string() + " does not exist";
    return false;
  }
  std::istringstream in(*summary);
  std::string line, text;
  bool replaced = false;
  while (std::getline(in, line)) {
    if (line.starts_with(kSummaryLabel)) {
      line = detectionSummaryLine(d);
      replaced = true;
    }
    text += line + "\n";
  }
  if (!replaced) text += "\n" + detectionSummaryLine(d) + "\n";
  return replaceFile(summaryPath, text, error);
}

}  // namespace trv::reports
