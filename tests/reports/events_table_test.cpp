// events.csv as RFC 4180 text: quoting, reading back, and a table of an
// older layout carried over by column name.
#include "reports/events_table.h"

#include <gtest/gtest.h>

namespace trv::reports {
namespace {

TEST(EventsTable, QuotesWhatNeedsItAndReadsItBack) {
  const struct {
    std::string value;
    std::string written;
  } cases[] = {
      {"plain", "plain"},          {"a,b", "\"a,b\""},         {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""}, {"cr\r", "\"cr\r\""}, {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(csvField(c.value), c.written) << c.value;
    const auto rows = parseCsv(csvLine({c.value, "next"}) + "\n");
    ASSERT_EQ(rows.size(), 1u) << c.value;
    EXPECT_EQ(rows[0], (CsvRow{c.value, "next"})) << c.value;
  }
  // CR LF and LF both end a record; empty lines are none.
  EXPECT_EQ(parseCsv("a,b\r\n\r\nc,\"d\r\ne\"\nf"), (std::vector<CsvRow>{{"a", "b"}, {"c", "d\r\ne"}, {"f"}}));
}

TEST(EventsTable, ReplacesOnlyTheRowOfTheSameNameAndMapsAnOlderLayoutByColumn) {
  const CsvRow header{"file", "start", "jma_intensity", "gap_count"};
  // An older table: fewer columns, one of them since dropped, a row whose
  // name is a prefix of another's.
  const std::string old =
      "file,start,obsolete,jma_intensity\n"
      "a,2024-01-01 00:00:00.000,x,3.1\n"
      "\"a,b\",2024-01-02 00:00:00.000,y,4.2\n"
      "ab,2024-01-03 00:00:00.000,z,5.3\n";
  const std::string merged = mergeEventsTable(old, header, {"a", "2024-01-01T00:00:00.000+09:00", "3.2", "0"});
  EXPECT_EQ(merged,
            "file,start,jma_intensity,gap_count\n"
            "\"a,b\",2024-01-02 00:00:00.000,4.2,\n"
            "ab,2024-01-03 00:00:00.000,5.3,\n"
            "a,2024-01-01T00:00:00.000+09:00,3.2,0\n");
  // Into nothing: the header and the row.
  EXPECT_EQ(mergeEventsTable("", header, {"n", "", "1.0", "2"}), "file,start,jma_intensity,gap_count\nn,,1.0,2\n");
}

}  // namespace
}  // namespace trv::reports
