/*
 * Tests reading strong-motion CSV records in two layouts: the JMA file, with its 7-line header and
 * ns,ew,ud columns, and the station's accelerogram file. Malformed files must give no record and
 * an error naming the cause, usually with the file's line. Finally, the records are packed into
 * frames that the acquisition side's field parser and checksum accept.
 */
#include "tools/support/strong_motion_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "acquisition/frame_assembler.h"

namespace trv {
namespace {

namespace fs = std::filesystem;

TEST(StrongMotionRecord, ReadsTheJmaCsvWithEwAsXAndNsAsY) {
  std::string error;
  // The JMA columns are ns,ew,ud. The reader swaps the first two, so EW becomes x and NS becomes
  // y, as the first two rows below show.
  const auto record = readStrongMotionRecord(fs::path(STATION_DATA_DIR) / "jma" / "AA06EA01.csv", error);
  ASSERT_TRUE(record) << error;
  ASSERT_EQ(record->samplesGal.size(), 30000u);
  // First rows "ns,ew,ud": -0.018,0.000,-0.017 and -0.035,0.011,-0.018.
  EXPECT_EQ(record->samplesGal[0], (std::array<double, 3>{0.000, -0.018, -0.017}));
  EXPECT_EQ(record->samplesGal[1], (std::array<double, 3>{0.011, -0.035, -0.018}));
  EXPECT_EQ(record->start, (LocalTime{2000, 10, 6, 13, 30, 10, 0})) << "INITIAL TIME";
  EXPECT_TRUE(record->shownIntensity.empty());
  EXPECT_EQ(record->lastSampleLine, 30007u);
}

TEST(StrongMotionRecord, ReadsTheStationAccelerogramCsvColumnsXYZ) {
  std::string error;
  const auto record =
      readStrongMotionRecord(fs::path(ACQUISITION_TEST_DATA_DIR) / "accelerogram_sample.csv", error);
  ASSERT_TRUE(record) << error;
  ASSERT_EQ(record->samplesGal.size(), 3u);
  EXPECT_EQ(record->samplesGal[0], (std::array<double, 3>{1.5, -2.25, 0.125}));
  EXPECT_EQ(record->samplesGal[2], (std::array<double, 3>{100.0, -200.5, 980.0}));
  EXPECT_EQ(record->start, (LocalTime{2024, 3, 5, 12, 0, 5, 0})) << "the first row's time";
  // Only the station file carries a shown intensity per row; the JMA file leaves this empty.
  EXPECT_EQ(record->shownIntensity, (std::vector<double>{-1.3, -1.2, 0.4}));
  EXPECT_TRUE(record->stationRecording);
}

class BadRecords : public ::testing::Test {
 protected:
  fs::path write(const std::string& bytes) {
    // The random seed and a per-fixture counter give each case of a run its own file name; the
    // destructor removes every file written.
    const fs::path p = fs::temp_directory_path() / ("trv_record_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" + std::to_string(n_++) + ".csv");
    std::ofstream(p, std::ios::binary) << bytes;
    paths_.push_back(p);
    return p;
  }
  ~BadRecords() override {
    for (const auto& p : paths_) fs::remove(p);
  }

 private:
  int n_ = 0;
  std::vector<fs::path> paths_;
};

TEST_F(BadRecords, GiveAClearErrorAndNoRecord) {
  const std::string jmaHeader =
      "SITE CODE= X\r\n LAT.= 0\r\n LON.= 0\r\n SAMPLING RATE= 100Hz \r\n UNIT  = gal(cm/s/s) \r\nINITIAL TIME = 2000 "
      "10 06 13 30 10\r\n NS,EW,UD\r\n";
  const std::string bom = "\xEF\xBB\xBF";
  const std::string accHeader = "a,b,c,d,e,f,g,h,i\r\n\r\n";
  const struct {
    std::string bytes;
    const char* expectedInError;
  } cases[] = {
      {"", "neither"},
      {"time,x,y,z\n1,2,3,4\n", "neither"},
      {jmaHeader, "no samples"},
      {jmaHeader + "1,2\r\n", ":8: expected a row"},
      {jmaHeader + "1,2,3\r\n1,nan,3\r\n", ":9: expected a row"},
      {jmaHeader + "1,2,3x\r\n", ":8:"},
      {jmaHeader + "1,2,3\r\n1,-1e300,3\r\n", ":9: expected a row"},  // no ground moves like that
      {"SITE CODE= X\r\n LAT.= 0\r\n", "shorter than 7 lines"},
      {"SITE CODE= X\r\n1\r\n2\r\n SAMPLING RATE= 50Hz\r\n UNIT = gal\r\n6\r\n NS,EW,UD\r\n1,2,3\r\n", "100Hz"},
      {"SITE CODE= X\r\n1\r\n2\r\n SAMPLING RATE= 100Hz\r\n UNIT = gal\r\n6\r\n UD,NS,EW\r\n1,2,3\r\n", "NS,EW,UD"},
      {bom + accHeader + "2024-01-01,00:00:00,000, 0.0, 1, 2, 3\r\n", ":3: expected a row"},
      {bom + "a,b,c,d,e,f,g,h,i\r\n2024-01-01,00:00:00,000, 0.0, 1, 2, 3, 4, 5\r\n", "empty line"},
      {bom + accHeader, "no samples"},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto record = readStrongMotionRecord(write(c.bytes), error);
    EXPECT_FALSE(record) << "input: " << c.bytes;
    EXPECT_NE(error.find(c.expectedInError), std::string::npos) << "error '" << error << "' for input: " << c.bytes;
  }
  std::string error;
  EXPECT_FALSE(readStrongMotionRecord(fs::temp_directory_path() / "trv_no_such_record.csv", error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  // A directory opens as a path but must still give no record.
  EXPECT_FALSE(readStrongMotionRecord(fs::temp_directory_path(), error)) << "a directory";
}

TEST(PackRecordFrames, OneGoodFramePerSampleWithConstantEnvironment) {
  StrongMotionRecord record;
  record.samplesGal = {{1.5, -2.25, 0.125}, {100.0, -200.5, 980.0}};
  FramePackOptions options;
  // The SI values are taken per sample: frame 0 gets 7.0 and frame 1 gets 8.0.
  options.siGal = {7.0, 8.0};
  const auto frames = packRecordFrames(record, options);
  ASSERT_EQ(frames.size(), 2u);
  SensorReadings r;
  acceptFields(frames[1], r);
  EXPECT_EQ(frameChecksum(frames[1]), storedChecksum(frames[1]));
  EXPECT_EQ(r.accelX, 100.0);
  EXPECT_EQ(r.accelY, -200.5);
  EXPECT_EQ(r.accelZ, 980.0);
  EXPECT_EQ(r.siGal, 8.0);
  EXPECT_EQ(r.velocity, 0.0) << "no velocities given";
  EXPECT_EQ(r.temperature, 20.5);
  EXPECT_EQ(r.humidity, 45.0);
  EXPECT_EQ(r.pressure, 1013.25);
  // Sea-level pressure is compared after a round trip through float, so the frame holds it only at
  // float precision.
  EXPECT_EQ(r.seaLevelPressure, static_cast<double>(1020.10f));
}

}  // namespace
}  // namespace trv
