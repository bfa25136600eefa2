#include "feed/record_ring.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "feed/clock_quality.h"
#include "feed/mseed_decode.h"
#include "feed/mseed_packer.h"
#include "feed/scratch_folder.h"

namespace trv::feed {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kStart = 1'709'251'200'000'000;

// Packs `seconds` one-second HNZ records into the ring.
void fill(RecordRing& ring, int seconds, std::int64_t from = kStart) {
  ChannelPacker packer({"XX", "TRV01", "00", "HNZ"}, 10000, 100, [&](const PackedRecord& r) { ring.append(r); });
  for (int i = 0; i < seconds * 100; ++i) packer.add(from + i * 10000LL, i, false, {});
}

std::string bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// What a process killed at this moment leaves on disk: a copy of the ring's
// files as they are now.
fs::path crashImage(const fs::path& state) {
  const fs::path image = test::scratchFolder("ring-image") / "ring";
  for (const char* suffix : {"", ".next"}) {
    fs::path from = state, to = image;
    from += suffix;
    to += suffix;
    if (fs::exists(from)) fs::copy_file(from, to);
  }
  return image;
}

// Bytes written by this process so far (every write(2), whatever the file).
std::uint64_t bytesWritten() {
  std::ifstream in("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

// A full disk for this process: files may not grow past `bytes` (a write
// that crosses the limit is cut short, the next fails with EFBIG).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uintmax_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t previous_ = SIG_DFL;
};

// Distance from a to b going forward in the 24-bit sequence space.
std::uint32_t forward(std::uint32_t a, std::uint32_t b) { return (b - a) & kSequenceMask; }

// Every record of the ring, each checked against the record first packed
// under its number: whole, and decoding to its samples.
std::set<std::uint32_t> wholeRecordsOf(const RecordRing& ring, const std::vector<RingRecord>& packed) {
  std::vector<RingRecord> held;
  ring.copyFrom(ring.oldestSequence(), 1'000'000, held);
  std::set<std::uint32_t> numbers;
  for (const auto& r : held) {
    EXPECT_LT(r.sequence, packed.size());
    if (r.sequence >= packed.size()) continue;
    EXPECT_EQ(r.bytes, packed[r.sequence].bytes) << "record " << r.sequence << " is not the one packed";
    test::DecodedRecord d;
    EXPECT_TRUE(test::decodeRecord(r.bytes.data(), d)) << "record " << r.sequence;
    EXPECT_EQ(d.samples.size(), 100u) << "record " << r.sequence;
    numbers.insert(r.sequence);
  }
  return numbers;
}

TEST(RecordRingTest, SequenceNumbersGoOnAcrossARestartAndTheRingIsReloaded) {
  const fs::path state = test::scratchFolder("ring") / "SeedLink" / "ring";
  std::uint32_t next = 0;
  {
    RecordRing ring({.stateFile = state});
    std::string error;
    ASSERT_TRUE(ring.load(error)) << error;
    fill(ring, 5);
    EXPECT_EQ(ring.nextSequence(), 5u);
    next = ring.nextSequence();
  }
  // A torn packet at the end (power cut mid-write) is dropped, nothing else.
  std::ofstream(state, std::ios::app | std::ios::binary) << "SL000005partial";
  RecordRing again({.stateFile = state});
  std::string error;
  ASSERT_TRUE(again.load(error)) << error;
  EXPECT_EQ(again.nextSequence(), next);
  EXPECT_EQ(again.size(), 5u);
  std::vector<RingRecord> out;
  EXPECT_EQ(again.copyFrom(2, 100, out), 5u);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].sequence, 2u);
  EXPECT_EQ(out[0].channel, "HNZ");
  EXPECT_EQ(out[0].startMicros, kStart + 2 * 1'000'000);
  EXPECT_EQ(out[0].endMicros, kStart + 2 * 1'000'000 + 99 * 10000);
  fill(again, 1, kStart + 5'000'000);
  EXPECT_EQ(again.nextSequence(), next + 1);
  EXPECT_EQ(fs::file_size(state), 6 * kStoredPacketBytes);
  EXPECT_NE(again.loadSummary().find("15 damaged bytes skipped in 1 places"), std::string::npos)
      << again.loadSummary();
}

TEST(RecordRingTest, CopiesFromOldTooNewAndWrappedSequenceNumbers) {
  RecordRingSettings settings;
  settings.maxRecords = 4;
  RecordRing ring(settings);
  fill(ring, 6);  // sequences 0..5, ring holds 2..5
  std::vector<RingRecord> out;
  struct Case {
    const char* what;
    std::uint32_t from;
    std::size_t count;
    std::uint32_t first;
    std::uint32_t after;
  } cases[] = {
      {"held", 3, 3, 3, 6},
      {"older than the ring: from the oldest", 0, 4, 2, 6},
      {"far behind, wrapped", 0xFFFFF0, 4, 2, 6},
      {"next to be written", 6, 0, 0, 6},
      {"not yet written", 40, 0, 0, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ring.copyFrom(c.from, 100, out), c.after);
    ASSERT_EQ(out.size(), c.count);
    if (c.count > 0) {
      EXPECT_EQ(out.front().sequence, c.first);
    }
  }
  EXPECT_TRUE(ring.isBehind(1));
  EXPECT_FALSE(ring.isBehind(2));
}

TEST(RecordRingTest, SequenceNumbersWrapAfterFFFFFF) {
  const fs::path state = test::scratchFolder("ring") / "ring";
  fs::path next = state;
  next += ".next";
  writeBytes(next, "NEXT FFFFFF 000000\n");
  {
    RecordRing ring({.stateFile = state});
    std::string error;
    ASSERT_TRUE(ring.load(error)) << error;
    EXPECT_EQ(ring.nextSequence(), 0xFFFFFFu);
    fill(ring, 2, kStart + 1'000'000);
    EXPECT_EQ(ring.nextSequence(), 1u);
  }
  // And across a restart, through the wrap in the file.
  RecordRing ring({.stateFile = state});
  std::string error;
  ASSERT_TRUE(ring.load(error)) << error;
  EXPECT_EQ(ring.nextSequence(), 1u);
  EXPECT_EQ(ring.loadSummary(), "");
  std::vector<RingRecord> out;
  EXPECT_EQ(ring.copyFrom(0xFFFFFF, 10, out), 1u);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].sequence, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(packetOf(out[0]).data()), 8), "SLFFFFFF");
}

// The state file is compacted: it never holds much more than twice the ring.
TEST(RecordRingTest, StateFileStaysBounded) {
  RecordRingSettings settings;
  settings.stateFile = test::scratchFolder("ring") / "ring";
  settings.keepMicros = 10'000'000;  // about 11 one-second records
  std::string error;
  std::size_t held = 0;
  {
    RecordRing ring(settings);
    ASSERT_TRUE(ring.load(error)) << error;
    fill(ring, 3000);
    EXPECT_LE(fs::file_size(settings.stateFile), 2000 * kStoredPacketBytes);
    held = ring.size();
  }
  RecordRing again(settings);
  ASSERT_TRUE(again.load(error)) << error;
  EXPECT_EQ(again.nextSequence(), 3000u);
  EXPECT_EQ(again.size(), held);
}

TEST(RecordRingTest, KeepsAnHourBehindTheNewestRecord) {
  RecordRingSettings settings;
  settings.keepMicros = 10'000'000;
  RecordRing ring(settings);
  fill(ring, 30);
  EXPECT_EQ(ring.size(), 11u);  // records ending within 10 s of the newest end
  EXPECT_EQ(ring.oldestSequence(), 19u);
}

// Records as a ring numbers them: `seconds` one-second HNZ records, then
// `more` packed afresh after them.
std::vector<RingRecord> packedRecords(int seconds, int more = 0) {
  RecordRing ring({});
  fill(ring, seconds);
  if (more > 0) fill(ring, more, kStart + seconds * 1'000'000LL);
  std::vector<RingRecord> out;
  ring.copyFrom(0, 1'000'000, out);
  return out;
}

std::set<std::uint32_t> numbersUpTo(std::uint32_t end, std::set<std::uint32_t> except = {}) {
  std::set<std::uint32_t> out;
  for (std::uint32_t n = 0; n < end; ++n)
    if (!except.contains(n)) out.insert(n);
  return out;
}

// The disk fills while the station runs: the packet being written is cut
// short and every later write fails. What was saved before comes back after
// a crash, and no number handed out meanwhile is handed out again.
TEST(RecordRingTest, FullDiskKeepsEverySavedPacketAndNoNumberIsHandedOutTwice) {
  const fs::path state = test::scratchFolder("ring-full") / "SeedLink" / "ring";
  RecordRing ring({.stateFile = state});
  std::string error;
  ASSERT_TRUE(ring.load(error)) << error;
  fill(ring, 20);
  {
    FileSizeLimit full(fs::file_size(state) + 300);
    fill(ring, 100, kStart + 20'000'000);
  }
  const fs::path image = crashImage(state);
  EXPECT_EQ(ring.persistFailures(), 100u);
  EXPECT_NE(ring.takeError(), "");
  RecordRing again({.stateFile = image});
  ASSERT_TRUE(again.load(error)) << error;
  EXPECT_EQ(wholeRecordsOf(again, packedRecords(20, 100)), numbersUpTo(20));
  EXPECT_NE(again.loadSummary().find("300 damaged bytes skipped"), std::string::npos) << again.loadSummary();
  EXPECT_LT(forward(120, again.nextSequence()), kSequenceMask / 2)
      << "next " << again.nextSequence() << ": numbers up to 119 were handed out";
}

// Ring files torn or spoilt, in the layout written before packets carried a
// check and in the current one: every whole packet around the damage is
// loaded, none that is damaged.
TEST(RecordRingTest, DamagedRingFilesLoadEveryWholePacketAndNoDamagedOne) {
  const std::vector<RingRecord> packed = packedRecords(20);
  std::string oldLayout;
  for (const auto& r : packed) {
    const auto p = packetOf(r);
    oldLayout.append(reinterpret_cast<const char*>(p.data()), p.size());
  }
  std::string current;
  {
    const fs::path state = test::scratchFolder("ring-layout") / "ring";
    RecordRing ring({.stateFile = state});
    std::string error;
    ASSERT_TRUE(ring.load(error)) << error;
    fill(ring, 20);
    current = bytesOf(state);
  }
  // Packet k keeps its first `keep` bytes; the packets after it follow whole.
  const auto cut = [](const std::string& file, std::size_t k, std::size_t keep) {
    const std::size_t size = file.size() / 20;
    return file.substr(0, k * size + keep) + file.substr((k + 1) * size);
  };
  // A byte inside the Steim frames of packet k.
  const auto spoil = [](std::string file, std::size_t k) {
    file[k * (file.size() / 20) + 8 + 64 + 20] ^= 0x5A;
    return file;
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::set<std::uint32_t> lost;
  } cases[] = {
      {"earlier layout, a packet cut short, later ones after it", cut(oldLayout, 10, 300), {10}},
      {"earlier layout, 37 bytes before the first packet", std::string(37, 'x') + oldLayout, {}},
      {"earlier layout, a record's frames spoilt", spoil(oldLayout, 5), {5}},
      {"earlier layout, the last packet torn", oldLayout.substr(0, oldLayout.size() - 100), {19}},
      {"current layout, a packet cut short, later ones after it", cut(current, 10, 300), {10}},
      {"current layout, 37 bytes before the first packet", std::string(37, 'x') + current, {}},
      {"current layout, a record's frames spoilt", spoil(current, 5), {5}},
      {"current layout, the last packet torn", current.substr(0, current.size() - 100), {19}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path state = test::scratchFolder("ring-damaged") / "ring";
    writeBytes(state, c.bytes);
    RecordRing ring({.stateFile = state});
    std::string error;
    ASSERT_TRUE(ring.load(error)) << error;
    EXPECT_EQ(wholeRecordsOf(ring, packed), numbersUpTo(20, c.lost));
    EXPECT_NE(ring.loadSummary().find("damaged bytes skipped"), std::string::npos) << ring.loadSummary();
    EXPECT_LT(forward(20, ring.nextSequence()), kSequenceMask / 2) << "next " << ring.nextSequence();
  }
}

// The next number is kept in a file of its own: it survives the loss of
// the ring file, and when it is itself lost or spoilt the numbers jump
// further ahead than the ring holds (a client may hold any number handed
// out before).
TEST(RecordRingTest, NumbersGoOnFromTheirOwnFileAndJumpAheadWhenItIsLost) {
  const fs::path state = test::scratchFolder("ring-numbers") / "ring";
  RecordRing ring({.stateFile = state});
  std::string error;
  ASSERT_TRUE(ring.load(error)) << error;
  fill(ring, 20);
  const std::size_t held = RecordRingSettings{}.maxRecords;
  struct Case {
    const char* what;
    const char* spoil;  // "ring", "next", or the bytes for the number file
    std::uint32_t atLeast, atMost;
  } cases[] = {
      {"killed while running", "", 20, 20 + 4096},
      {"ring file lost", "ring", 20, 20 + 4096},
      {"number file lost", "next", static_cast<std::uint32_t>(20 + held), 0x800000},
      {"number file spoilt", "NEXT 0000zz", static_cast<std::uint32_t>(20 + held), 0x800000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path image = crashImage(state);
    fs::path next = image;
    next += ".next";
    if (std::string(c.spoil) == "ring") {
      fs::remove(image);
    } else if (std::string(c.spoil) == "next") {
      fs::remove(next);
    } else if (*c.spoil != '\0') {
      writeBytes(next, c.spoil);
    }
    RecordRing again({.stateFile = image});
    ASSERT_TRUE(again.load(error)) << error;
    EXPECT_GE(again.nextSequence(), c.atLeast);
    EXPECT_LE(again.nextSequence(), c.atMost);
  }
}

// A disk so full that even the number file cannot be rewritten in place (a
// copy-on-write file system needs new blocks for that): the number it still
// holds was handed out since, so the next start must not take it.
TEST(RecordRingTest, NumberFileThatCannotBeMovedAheadIsNotTrustedAtTheNextStart) {
  const fs::path state = test::scratchFolder("ring-stale-number") / "ring";
  RecordRing ring({.stateFile = state});
  std::string error;
  ASSERT_TRUE(ring.load(error)) << error;
  fill(ring, 20);
  {
    FileSizeLimit full(0);
    fill(ring, 1000, kStart + 20'000'000);  // past the numbers reserved ahead
  }
  EXPECT_NE(ring.takeError().find("sequence numbers not kept"), std::string::npos);
  const fs::path image = crashImage(state);
  RecordRing again({.stateFile = image});
  ASSERT_TRUE(again.load(error)) << error;
  EXPECT_LT(forward(1020, again.nextSequence()), kSequenceMask / 2)
      << "next " << again.nextSequence() << ": numbers up to 1019 were handed out";
  EXPECT_NE(again.loadSummary().find("numbers go on at"), std::string::npos) << again.loadSummary();
}

// A folder where the ring file should be: said once, counted for every
// record, tried again only now and then (not rewritten for every record),
// and saved whole once the folder is gone.
TEST(RecordRingTest, StateFileThatIsAFolderIsSaidOnceCountedAndRetriedRarely) {
  const fs::path state = test::scratchFolder("ring-folder") / "ring";
  fs::create_directories(state / "inside");
  RecordRing ring({.stateFile = state});
  std::string error;
  EXPECT_FALSE(ring.load(error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  std::vector<std::string> said;
  ChannelPacker packer({"XX", "TRV01", "00", "HNZ"}, 10000, 100, [&](const PackedRecord& r) {
    ring.append(r);
    if (std::string e = ring.takeError(); !e.empty()) said.push_back(e);
  });
  const std::uint64_t before = bytesWritten();
  for (int i = 0; i < 200 * 100; ++i) packer.add(kStart + i * 10000LL, i % 50, false, {});
  EXPECT_LT(bytesWritten() - before, 20 * kPacketBytes);
  EXPECT_EQ(ring.persistFailures(), 200u);
  EXPECT_LE(said.size(), 1u);
  said.clear();
  fs::remove_all(state);
  for (int i = 200 * 100; i < 1400 * 100; ++i) packer.add(kStart + i * 10000LL, i % 50, false, {});
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("saved again"), std::string::npos) << said[0];
  EXPECT_GT(ring.persistFailures(), 200u);
  RecordRing again({.stateFile = state});
  ASSERT_TRUE(again.load(error)) << error;
  EXPECT_EQ(again.size(), ring.size());
}

TEST(ClockQualityTest, FlagsAndPercentFromTheKernelState) {
  struct Case {
    bool unsync;
    long errorMicros;
    ClockQuality expected;
  } cases[] = {
      {true, 0, {false, true, 0}},         {false, 500, {true, false, 100}},
      {false, 5000, {true, false, 90}},    {false, 100000, {true, false, 70}},
      {false, 500000, {false, true, 40}},  {false, 16000000, {false, true, 20}},
  };
  for (const Case& c : cases) {
    const ClockQuality q = clockQualityOf(c.unsync, c.errorMicros);
    EXPECT_EQ(q, c.expected) << "unsync " << c.unsync << ", error " << c.errorMicros << " us: locked " << q.locked
                             << " questionable " << q.questionable << " " << int(q.percent) << " %";
  }
}

}  // namespace
}  // namespace trv::feed
