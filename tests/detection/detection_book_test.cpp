// The detections table: rows appended as detections end, an update rewriting
// the whole table atomically, the rows of a previous run kept, a write that
// fails counted and said, listeners told outside the lock.
#include "detection/detection_book.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/csv.h"
#include "feed/scratch_folder.h"

namespace trv::detection {
namespace {

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Detection sample(std::int64_t startMicros, Verdict v = Verdict::Earthquake) {
  Detection d;
  d.startMicros = startMicros;
  d.endMicros = startMicros + 12'340'000;
  d.peakRatio = 8.25;
  d.pgaGal = 3.5;
  d.dominantHz = 4.2;
  d.verdict = v;
  return d;
}

constexpr std::int64_t kT0 = 1'797'000'000'000'000;  // 2026-12-11T14:40:00Z, in µs

class DetectionBookTest : public ::testing::Test {
 protected:
  test::ScratchFolders folders;
  std::filesystem::path dir = folders.make("detbook");
  std::filesystem::path csv = dir / "Detections" / "detections.csv";
  std::vector<std::string> said;
  DetectionBook::Say say = [this](const std::string& s) { said.push_back(s); };
};

TEST_F(DetectionBookTest, RowsAppendedAsDetectionsEndWithHeaderAndFields) {
  DetectionBook book(csv, say);
  book.add(sample(kT0));
  book.add(sample(kT0 + 60'000'000, Verdict::Local));
  const auto rows = parseCsv(readFile(csv));
  ASSERT_EQ(rows.size(), 3u) << readFile(csv);
  EXPECT_EQ(rows[0], detectionsHeader());
  EXPECT_EQ(rows[1][2], "12.34");
  EXPECT_EQ(rows[1][3], "8.2");  // 8.25 is held as 8.2499…
  EXPECT_EQ(rows[1][6], "earthquake");
  EXPECT_EQ(rows[2][6], "local");
  std::int64_t start = 0;
  ASSERT_TRUE(parseIsoTime(rows[1][0], start)) << rows[1][0];
  EXPECT_EQ(start, kT0);
  EXPECT_EQ(book.rowsNotWritten(), 0u);
}

TEST_F(DetectionBookTest, IsoTimesRoundTripWithOffsets) {
  struct Case { std::string text; std::int64_t micros; };
  const std::vector<Case> cases = {
      {"2026-12-11T14:40:00.000Z", kT0 - 0},
      {"2026-12-11T23:40:00.000+09:00", kT0},
      {"2026-12-11T09:40:00.250-05:00", kT0 + 250'000},
      {"2026-12-11T14:40:00.000123+00:00", kT0 + 123},
  };
  for (const auto& c : cases) {
    std::int64_t got = 0;
    ASSERT_TRUE(parseIsoTime(c.text, got)) << c.text;
    EXPECT_EQ(got, c.micros) << c.text;
  }
  for (const std::int64_t t : {kT0, kT0 + 10'000, kT0 + 7}) {
    std::int64_t back = 0;
    ASSERT_TRUE(parseIsoTime(isoLocalTime(t), back)) << isoLocalTime(t);
    EXPECT_EQ(back, t) << isoLocalTime(t);
  }
  for (const char* bad : {"", "2026-12-12", "2026-12-11T14:40:00", "2026-13-11T14:40:00Z", "2026-12-11T14:40:00+0900x"}) {
    std::int64_t got = 0;
    EXPECT_FALSE(parseIsoTime(bad, got)) << bad;
  }
}

TEST_F(DetectionBookTest, UpdateRewritesTheTableAtomicallyAndTellsListeners) {
  DetectionBook book(csv, say);
  std::vector<std::pair<std::int64_t, bool>> heard;
  book.subscribe([&](const Detection& d, bool added) {
    // Called without the lock: the book can be read from a listener.
    EXPECT_FALSE(book.recent(1).empty());
    heard.emplace_back(d.startMicros, added);
  });
  book.add(sample(kT0));
  book.add(sample(kT0 + 60'000'000));
  struct stat before{};
  ASSERT_EQ(::stat(csv.c_str(), &before), 0);
  ASSERT_TRUE(book.update(kT0, [](Detection& d) {
    d.confirmedBy = {"alpha", "beta"};
    d.catalog = CatalogLabel{"id1", kT0, 6.8, "Mw", "Near coast of X", 10.0, 120.0, kT0, 'S'};
    d.verdict = Verdict::Earthquake;
  }));
  EXPECT_FALSE(book.update(kT0 + 1, [](Detection&) {}));
  struct stat after{};
  ASSERT_EQ(::stat(csv.c_str(), &after), 0);
  // Rewritten through a new file renamed over the old one: a new inode.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_FALSE(std::filesystem::exists(csv.string() + ".new"));
  const auto rows = parseCsv(readFile(csv));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1][7], "alpha;beta");
  EXPECT_EQ(rows[1][8], "M6.8 Near coast of X, 10 km deep, 120 km");
  EXPECT_EQ(rows[2][7], "");
  const std::vector<std::pair<std::int64_t, bool>> expected = {
      {kT0, true}, {kT0 + 60'000'000, true}, {kT0, false}};
  EXPECT_EQ(heard, expected);
  EXPECT_EQ(book.recent(1).front().startMicros, kT0 + 60'000'000);
  EXPECT_EQ(book.recent(5).size(), 2u);
}

TEST_F(DetectionBookTest, RowsOfAPreviousRunAreKeptAndUpdatable) {
  {
    DetectionBook first(csv, say);
    first.add(sample(kT0));
    ASSERT_TRUE(first.update(kT0, [](Detection& d) {
      d.confirmedBy = {"gamma"};
      d.catalog = CatalogLabel{"id", kT0, 4.1, "ML", "Inland \"Y\", north", 30.0, 55.0, kT0, 'P'};
    }));
  }
  DetectionBook second(csv, say);
  const auto kept = second.recent(10);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].startMicros, kT0);
  EXPECT_EQ(kept[0].confirmedBy, std::vector<std::string>{"gamma"});
  second.add(sample(kT0 + 3'600'000'000LL, Verdict::Unknown));
  ASSERT_TRUE(second.update(kT0, [](Detection& d) { d.confirmedBy.push_back("delta"); }));
  const auto rows = parseCsv(readFile(csv));
  ASSERT_EQ(rows.size(), 3u) << readFile(csv);
  EXPECT_EQ(rows[1][7], "gamma;delta");
  // The earlier run's label is kept as it was written.
  EXPECT_EQ(rows[1][8], "M4.1 Inland \"Y\", north, 30 km deep, 55 km");
  EXPECT_EQ(rows[2][6], "unknown");
  EXPECT_TRUE(said.empty()) << said.front();
}

TEST_F(DetectionBookTest, AWriteThatFailsIsCountedAndSaid) {
  // A folder where the table should be: neither append nor rewrite can succeed.
  std::filesystem::create_directories(csv);
  DetectionBook book(csv, say);
  book.add(sample(kT0));
  EXPECT_EQ(book.rowsNotWritten(), 1u);
  ASSERT_TRUE(book.update(kT0, [](Detection& d) { d.verdict = Verdict::Local; }));
  EXPECT_EQ(book.rowsNotWritten(), 2u);
  ASSERT_EQ(said.size(), 2u);
  EXPECT_NE(said[0].find("not written"), std::string::npos) << said[0];
  // Still kept in memory.
  EXPECT_EQ(book.recent(1).front().verdict, Verdict::Local);
}

TEST_F(DetectionBookTest, EmptyPathWritesNothing) {
  DetectionBook book({}, say);
  book.add(sample(kT0));
  EXPECT_TRUE(book.update(kT0, [](Detection& d) { d.verdict = Verdict::Local; }));
  EXPECT_EQ(book.rowsNotWritten(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

}  // namespace
}  // namespace trv::detection
