// The station's own detections: the recent ones kept in memory and every
// one written to <dataDir>/Detections/detections.csv.
//
// The table is RFC 4180 text in UTF-8, one row per detection, a header row
// first:
//   start,end,duration_s,peak_ratio,pga_gal,dominant_hz,verdict,confirmed_by,catalog
// start and end: local time, ISO 8601 with the UTC offset
// ("2026-12-17T22:28:49.120+09:00"; six decimals when the time is not a
// whole millisecond); duration_s in seconds, pga_gal in gal, dominant_hz
// in Hz; verdict "earthquake", "local" or "unknown"; confirmed_by: the
// confirming stations' names joined by ';'; catalog: a short label of the
// catalog's earthquake ("M6.8 Near coast of X, 10 km deep, 120 km").
// A row is appended as each detection ends; a change to one (confirmation,
// catalog label, verdict) rewrites the whole table atomically (a temporary
// file, fsync, rename), so a reader never sees half a table. The rows of a
// previous run are read at the start and kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "detection/detection.h"

namespace trv::detection {

// The station's own detections: kept (the recent ones in memory) and written to
// <dataDir>/Detections/detections.csv. Thread-safe.
class DetectionBook {
 public:
  using Say = std::function<void(const std::string&)>;
  using Listener = std::function<void(const Detection&, bool added)>;  // added: new; else updated
  DetectionBook(std::filesystem::path csvFile, Say say);  // empty path: nothing written
  void add(Detection d);  // a detection that ended (with its verdict)
  // Changes the detection that started at startMicros (confirmation, catalog label, verdict),
  // rewrites the table atomically; false when there is none.
  bool update(std::int64_t startMicros, const std::function<void(Detection&)>& change);
  std::vector<Detection> recent(std::size_t count) const;  // newest last
  void subscribe(Listener listener);  // before the station starts; listeners are called without the lock held
  std::uint64_t rowsNotWritten() const;  // lost writes, counted and said

 private:
  // How many detections are kept in memory (the oldest go first; the table
  // keeps them all).
  static constexpr std::size_t kKeptInMemory = 2000;
  struct Entry {
    Detection detection;
    // The catalog column as read from a previous run's table (its label
    // cannot be taken apart again); used while detection.catalog is empty.
    std::string catalogText;
  };
  void readPrevious();
  bool appendRow(const Entry& e);
  bool rewriteTable();
  void lost(const std::string& what);

  std::filesystem::path csvFile_;
  Say say_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // oldest first, sorted by start
  std::vector<Listener> listeners_;
  std::uint64_t rowsNotWritten_ = 0;
};

// The table's columns, in order.
std::vector<std::string> detectionsHeader();
// One detection as the table's fields; `catalogText` stands for the
// catalog column when the detection has no label.
std::vector<std::string> detectionFields(const Detection& d, const std::string& catalogText = {});
// The short catalog label: "M6.8 Near coast of X, 10 km deep, 120 km".
std::string catalogLabelText(const CatalogLabel& label);
// Local time, ISO 8601 with the UTC offset, from UTC µs; and back (false
// when `text` is not such a time).
std::string isoLocalTime(std::int64_t utcMicros);
bool parseIsoTime(const std::string& text, std::int64_t& utcMicros);

}  // namespace trv::detection
