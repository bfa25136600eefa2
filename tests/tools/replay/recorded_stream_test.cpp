// The whole acquisition path on the two bundled JMA records: packed into
// frames, through the receive loop and the station, compared frame by frame
// with the literal computation, and the peak intensities they reach.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <filesystem>

#include "acquisition/receive_loop.h"
#include "support/frame_stream.h"
#include "support/literal_intensity.h"
#include "tools/support/strong_motion_record.h"

namespace trv {
namespace {

struct RecordCase {
  const char* file;
  double peakJma;      // this engine's time-domain value (official: 5.1 and 5.7)
  double peakAccel03;  // gal
};

const RecordCase kRecords[] = {
    {"AA06EA01.csv", 5.1, 119.99558721405334},
    {"Q4149CF2.csv", 5.7, 241.80913990728521},
};

std::vector<FrameBytes> packedRecord(const char* file) {
  std::string error;
  const auto record = readStrongMotionRecord(std::filesystem::path(STATION_DATA_DIR) / "jma" / file, error);
  EXPECT_TRUE(record) << error;
  return record ? packRecordFrames(*record) : std::vector<FrameBytes>{};
}

TEST(RecordedStream, StationMatchesTheLiteralComputationOnRealRecords) {
  for (const auto& rc : kRecords) {
    const auto frames = packedRecord(rc.file);
    ASSERT_EQ(frames.size(), 30000u);
    const auto stream = test::concatFrames(frames);
    // Each window mode with one of the scales (the scale only selects
    // displayIntensity).
    for (const auto& [window, scale] : {std::pair{0, 0}, std::pair{1, 1}}) {
      {
        const std::string context = std::string(rc.file) + " window " + std::to_string(window) + " scale " +
                                    std::to_string(scale);
        AcquisitionSettings settings;
        settings.radioNumber = window;
        settings.siSel = scale;
        Station station(settings);
        station.resetForStart();
        test::LiteralIntensity literal;
        const IntensityOptions options{.window60s = window != 0, .mmiScale = scale != 0};
        SensorReadings readings;
        int frame = 0, mismatches = 0;
        Peaks peaks;
        station.addFrameObserver([&](const Station& s) {
          acceptFields(frames[static_cast<std::size_t>(frame)], readings);
          literal.process(readings, frame % 1000, options);
          literal.endOfFrame(readings);
          const Measures& got = s.measures();
          const Measures& want = literal.m;
          for (const auto& [g, w] : {std::pair{got.compositeGal, want.compositeGal}, {got.accel03, want.accel03},
                                     {got.velocityInUse, want.velocityInUse}, {got.mmiSample, want.mmiSample},
                                     {got.mmiIntensity, want.mmiIntensity}, {got.jmaIntensity, want.jmaIntensity},
                                     {got.displayIntensity, want.displayIntensity}}) {
            if (std::bit_cast<std::uint64_t>(g) != std::bit_cast<std::uint64_t>(w) && mismatches++ < 5) {
              ADD_FAILURE() << context << ", frame " << frame << ": " << g << " vs literal " << w;
            }
          }
          peaks.peakJma = std::max(peaks.peakJma, got.jmaIntensity);
          peaks.peakAccel03 = std::max(peaks.peakAccel03, got.accel03);
          ++frame;
        });
        test::ScriptedSource source({stream});
        std::atomic<int> stop{0}, frameCount{0};
        runReceiveLoop(source, station, stop, frameCount);
        EXPECT_EQ(frameCount.load(), 30000) << context;
        EXPECT_EQ(mismatches, 0) << context;
        EXPECT_EQ(peaks.peakJma, rc.peakJma) << context;
        EXPECT_EQ(peaks.peakAccel03, rc.peakAccel03) << context;
      }
    }
  }
}

}  // namespace
}  // namespace trv
