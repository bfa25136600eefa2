// The station service's command line and the lines it says about recordings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/replay/replay_process.h"
#include "tools/station/station_options.h"
#include "tools/station/station_status.h"

namespace trv {
namespace {

std::optional<StationOptions> parse(std::vector<std::string_view> args, std::string& error) {
  return parseStationOptions(args, error);
}

TEST(StationOptions, OverridesAndErrors) {
  std::string error;
  const auto none = parse({}, error);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->comNumber);
  EXPECT_TRUE(none->dataDir.empty());
  EXPECT_EQ(none->blockName, "/TRV_GAL_READ_MEM_110");

  const auto set = parse({"--port", "COM12", "--data-dir", "/srv/quake", "--block-name", "/t1", "--start-time",
                          "2026-12-16 12:00:58.300"},
                         error);
  ASSERT_TRUE(set) << error;
  EXPECT_EQ(set->comNumber, 12);
  EXPECT_EQ(set->dataDir, "/srv/quake");
  EXPECT_EQ(set->blockName, "/t1");
  ASSERT_TRUE(set->startTime);
  EXPECT_EQ(set->startTime->second, 58);
  EXPECT_EQ(set->startTime->millisecond, 300);

  for (const std::vector<std::string_view>& bad :
       std::vector<std::vector<std::string_view>>{{"--port"}, {"--port", "COM0"}, {"--port", "COM07"},
                                                  {"--port", "ttyUSB0"}, {"--port", "COM9999999999"},
                                                  {"--data-dir", ""}, {"--block-name", "a/b"},
                                                  {"--block-name", "/a/b"}, {"--frame-clock", "yesterday"},
                                                  {"--verbose"}, {"COM3"}}) {
    EXPECT_FALSE(parse(bad, error)) << bad[0] << " " << (bad.size() > 1 ? bad[1] : "");
    EXPECT_FALSE(error.empty());
  }
}

TEST(RecordingWatch, SaysEveryStartAndClose) {
  RecordingWatch watch;
  watch.observe(false, "");
  EXPECT_TRUE(watch.take().empty());
  watch.observe(true, "A/1.csv");
  watch.observe(true, "A/1.csv");
  EXPECT_EQ(watch.take(), (std::vector<std::string>{"recording started: A/1.csv"}));
  watch.observe(false, "A/1.csv");
  EXPECT_EQ(watch.take(), (std::vector<std::string>{"recording closed: A/1.csv"}));
  // A file that opened and closed within one frame (stop threshold above start).
  watch.observe(false, "A/2.csv");
  EXPECT_EQ(watch.take(), (std::vector<std::string>{"recording started: A/2.csv", "recording closed: A/2.csv"}));
  // One recording replaced by the next between two observations.
  watch.observe(true, "A/3.csv");
  watch.observe(true, "A/4.csv");
  EXPECT_EQ(watch.take(), (std::vector<std::string>{"recording started: A/3.csv", "recording closed: A/3.csv",
                                                    "recording started: A/4.csv"}));
}

TEST(StationStatusLine, ShowsClassOnTheSelectedScaleAndEveryFailedWrite) {
  StationStatus s;
  s.framesReceived = 6000;
  s.framesLost = 2;
  s.checksumFailures = 84;
  s.framesPerSecond = 100;
  s.receiving = true;
  s.intensityClass = 5;
  s.texts.intensityText = " 4.6";
  std::string line = formatStatusLine(s);
  EXPECT_TRUE(line.ends_with("; not recording; lost nothing")) << line;
  s.accelerogramRowsDropped = 1;
  s.accelerogramRowsRefused = 4;
  s.recordingsNotCreated = 3;
  s.observationLinesLost = 2;
  s.accelerogramWriteFailures = 5;
  s.eventReportsNotMade = 6;
  line = formatStatusLine(s);
  EXPECT_NE(line.find("receiving, 6000 frames, 2 frames lost, 84 checksum failures, 100/s"), std::string::npos) << line;
  EXPECT_NE(line.find("intensity  4.6 class 5- (JMA)"), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with(
      "; lost: accelerogram rows 1 dropped, 4 refused; recordings not created 3; observation lines 2; "
      "failed accelerogram writes 5; event reports not made 6"))
      << line;
  // A report that could not be written alone is a loss too.
  StationStatus reportOnly;
  reportOnly.eventReportsNotMade = 1;
  EXPECT_TRUE(reportOnly.lostAnything());
  EXPECT_EQ(formatStatusLine(reportOnly).find("lost nothing"), std::string::npos);
  s.siSel = 1;
  line = formatStatusLine(s);
  EXPECT_NE(line.find("class VI (MMI)"), std::string::npos) << line;
}

// The miniSEED feed's lost writes are lost writes like the others.
TEST(StationStatusLine, FeedWritesThatFailedAreNotLostNothing) {
  struct Case {
    std::uint64_t archive, ring, samples;
  } cases[] = {{4, 0, 0}, {0, 120, 0}, {0, 0, 7}, {4, 120, 7}};
  for (const Case& c : cases) {
    StationStatus s;
    s.archiveRecordsLost = c.archive;
    s.ringRecordsNotSaved = c.ring;
    s.samplesNotPacked = c.samples;
    const std::string line = formatStatusLine(s);
    EXPECT_TRUE(s.lostAnything()) << line;
    const std::string want = "; miniSEED: archive records not written " + std::to_string(c.archive) +
                             ", SeedLink ring records not saved " + std::to_string(c.ring) + ", samples not packed " +
                             std::to_string(c.samples);
    EXPECT_TRUE(line.ends_with(want)) << line;
  }
}

// With a miniSEED feed the line says how well its samples are timed: the
// clock's synchronisation and error, the board's rate, the arrival spread.
TEST(StationStatusLine, SaysTheClockAndTheBoardRateWhenAFeedRuns) {
  StationStatus s;
  EXPECT_EQ(formatStatusLine(s).find("clock"), std::string::npos);
  struct Case {
    bool synchronised;
    double errorSeconds;
    const char* want;
  } cases[] = {
      {true, 0.0005, "clock synchronised (error 0.5 ms), board -212.3 ppm, arrival spread 8.1 ms; "},
      {false, -1.0, "clock NOT synchronised (error unknown), board -212.3 ppm, arrival spread 8.1 ms; "},
  };
  for (const Case& c : cases) {
    s.timingKnown = true;
    s.clockSynchronised = c.synchronised;
    s.clockErrorSeconds = c.errorSeconds;
    s.boardRatePpm = -212.34;
    s.timingSpreadSeconds = 0.0081;
    const std::string line = formatStatusLine(s);
    EXPECT_NE(line.find(c.want), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with("lost nothing")) << line;
  }
}

}  // namespace
}  // namespace trv
