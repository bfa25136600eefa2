// trevalo-station on the board simulator while the machine's clock is set
// back 2 s under it (libfaketime, which reads the offset from a file at
// every clock call; the steady clock is left alone). The archive follows the
// step once: one new segment that overlaps the samples before it by the
// step, said once, and whole records on both sides of it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "feed/mseed_decode.h"
#include "support/background_process.h"

namespace trv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kFakeTime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

std::string bin(const char* name) { return std::string(STATION_RUNTIME_DIR) + "/" + name; }

// Every record of one channel in the archive, oldest first.
std::vector<test::DecodedRecord> channelRecords(const fs::path& archive, const std::string& channel) {
  std::vector<test::DecodedRecord> records;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(archive, ec)) {
    if (e.path().filename().string().find("." + channel + ".D.") == std::string::npos) continue;
    for (auto& r : test::decodeFile(e.path())) records.push_back(std::move(r));
  }
  std::ranges::stable_sort(records, {}, &test::DecodedRecord::startMicros);
  return records;
}

TEST(StationClockStep, ClockSetBackGivesOneOverlapAndWholeRecords) {
  if (!fs::exists(kFakeTime)) GTEST_SKIP() << kFakeTime << " is missing (Debian's libfaketime)";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime must come first among the libraries: a preloaded libfaketime stops it";
#endif
  testing::TempDir dir("trv_clock_step");
  const fs::path config = dir.path() / "config" / "Halvenor";
  fs::create_directories(config / "ports");
  fs::create_directories(dir.path() / "runtime");
  std::ofstream(config / "Trevalo.ini") << "[Mqtt]\nEnabled=false\n[Web]\nenabled=0\n[Network]\nArchive=1\nSeedLink=0\n";
  const fs::path offset = dir.path() / "clock-offset";
  std::ofstream(offset) << "+0\n";
  const std::string env = "env -u INVOCATION_ID XDG_CONFIG_HOME=" + (dir / "config") +
                          " XDG_RUNTIME_DIR=" + (dir / "runtime") + " ";
  const fs::path archive = dir.path() / "data" / "Archive";
  std::string said;
  {
    testing::BackgroundProcess sim(env + bin("trevalo-boardsim") + " --port 78 --wait-reader --lead-in-ms 0",
                                   dir.path() / "sim.out");
    ASSERT_FALSE(sim.await("(/dev/pts/[0-9]+)").empty()) << sim.output();
    testing::BackgroundProcess station(
        env + "LD_PRELOAD=" + kFakeTime.string() + " FAKETIME_TIMESTAMP_FILE=" + offset.string() +
            " FAKETIME_NO_CACHE=1 FAKETIME_DONT_FAKE_MONOTONIC=1 " + bin("trevalo-station") +
            " --port COM78 --data-dir " + (dir / "data") + " --block-name /trv_clock_step_" +
            std::to_string(::getpid()),
        dir.path() / "station.out");
    ASSERT_FALSE(station.await("COM78: receiving").empty()) << station.output();
    // The time line settles over its first 10 s; steps are looked for after.
    std::this_thread::sleep_for(15s);
    std::ofstream(offset) << "-2\n";
    EXPECT_FALSE(station.await("the clock stepped back", 20s).empty()) << station.output();
    std::this_thread::sleep_for(8s);
    said = station.output();
  }  // SIGTERM: the station packs what waits and closes its day files

  std::size_t steps = 0;
  for (std::size_t at = said.find("clock stepped"); at != std::string::npos; at = said.find("clock stepped", at + 1))
    ++steps;
  EXPECT_EQ(steps, 1u) << said;

  struct Channel {
    const char* code;
    std::int64_t periodMicros;
  } channels[] = {{"HNZ", 10000}, {"HNE", 10000}, {"LKO", 1000000}};
  for (const Channel& c : channels) {
    SCOPED_TRACE(c.code);
    const auto records = channelRecords(archive, c.code);
    ASSERT_GE(records.size(), 2u);
    int overlaps = 0, gaps = 0;
    std::size_t overlapAt = 0;
    for (std::size_t i = 1; i < records.size(); ++i) {
      const auto& before = records[i - 1];
      const std::int64_t expected =
          before.startMicros + static_cast<std::int64_t>(before.samples.size()) * c.periodMicros;
      const std::int64_t off = records[i].startMicros - expected;
      // Records join when the next starts within half a sample of where the
      // one before ends.
      if (off < -c.periodMicros / 2) {
        ++overlaps;
        overlapAt = i;
        // The step is the file's 2 s, seen through the fit (a few ms). A
        // weather channel's new segment takes its first sample at the
        // step's frame, up to a sample period less 10 ms after the last
        // one before it was due.
        EXPECT_LE(off, -2'000'000 + 50'000) << "record " << i;
        EXPECT_GE(off, -2'000'000 - (c.periodMicros - 10'000) - 50'000) << "record " << i;
      }
      if (off > c.periodMicros / 2) ++gaps;
    }
    EXPECT_EQ(overlaps, 1);
    EXPECT_EQ(gaps, 0);
    // Whole records: only the one the step ends and the last one may be
    // short (a weather channel has one record on each side).
    for (std::size_t i = 0; i + 1 < records.size(); ++i) {
      if (i + 1 == overlapAt) continue;
      EXPECT_GE(records[i].samples.size(), c.periodMicros == 10000 ? 100u : 10u) << "record " << i << " cut short";
    }
    if (c.periodMicros == 1000000) {
      EXPECT_EQ(records.size(), 2u);
    }
  }
}

}  // namespace
}  // namespace trv
