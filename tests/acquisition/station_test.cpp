#include "acquisition/station.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "support/frame_stream.h"
#include "support/literal_intensity.h"

namespace trv {
namespace {

void feed(Station& station, int frames, float accel) {
  for (int i = 0; i < frames; ++i) {
    station.acceptFrame(test::axesFrame(accel * ((i % 7) - 3), accel, -accel * (i % 3), 12.5f, 0.75f));
  }
}

TEST(Station, CountersWrapAt1000And25) {
  AcquisitionSettings settings;
  Station station(settings);
  feed(station, 999, 1.0f);
  EXPECT_EQ(station.sampleIndex(), 999);
  EXPECT_EQ(station.refreshCycle(), 999 % 25);
  feed(station, 1, 1.0f);
  EXPECT_EQ(station.sampleIndex(), 0);
  EXPECT_EQ(station.refreshCycle(), 0);
}

// On the Mercalli scale the intensity is the largest MMI of the last 300
// frames. Right after the program starts those 300 slots hold no frame yet:
// they must read as "no motion", not as MMI 0.0, which passes the default
// start intensity of -0.9 and recorded 30 s of a quiet board at every start.
TEST(Station, OnTheMercalliScaleAQuietStartRecordsNothingAndShakingStillDoes) {
  std::string pattern = (std::filesystem::temp_directory_path() / "trv_station_mmi_XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  const struct {
    const char* what;
    float gal;  // on each axis
    bool records;
  } cases[] = {
      {"a quiet board (0.01 gal)", 0.01f, false},
      {"shaking of 30 gal (MMI about 4)", 30.0f, true},
  };
  for (const auto& c : cases) {
    AcquisitionSettings settings;
    settings.siSel = 1;
    SteppingClock clock(LocalTime{2026, 12, 17, 9, 0, 0, 0}, 10);
    std::filesystem::create_directories(dir / c.what / "Accelerogram");
    Station station(settings, StationOutputs{.dataDir = dir / c.what, .clock = &clock});
    ASSERT_NE(station.recorder(), nullptr);
    bool started = false;
    double intensityAtStart = 0.0;
    for (int i = 0; i < 500 && !started; ++i) {
      const float a = (i % 2 == 0 ? 1.0f : -1.0f) * c.gal;
      station.acceptFrame(test::axesFrame(a, a, a));
      if (station.recorder()->isRecording()) {
        started = true;
        intensityAtStart = station.measures().displayIntensity;
      }
    }
    EXPECT_EQ(started, c.records) << c.what << ": displayIntensity at the start " << intensityAtStart;
    EXPECT_EQ(station.recorder()->unopenedRecordings(), 0u) << c.what;
    station.closeRecording();
  }
  std::filesystem::remove_all(dir);
}

TEST(Station, ResetForStartClearsExactlyTheReceptionState) {
  AcquisitionSettings settings;
  settings.receiveSiGal = 1;
  Station station(settings);
  feed(station, 1234, 40.0f);
  for (std::uint8_t b : {1, 2, 3}) station.assembler().push(b);
  const Peaks peaksBefore = station.peaks();
  const SensorReadings readingsBefore = station.readings();
  const int refreshCycleBefore = station.refreshCycle();
  ASSERT_NE(station.measures().accel03, 0.0);
  ASSERT_NE(station.measures().velocityInUse, 0.0);

  station.resetForStart();

  EXPECT_EQ(station.assembler().count(), 0u);
  EXPECT_EQ(station.sampleIndex(), 0);
  EXPECT_EQ(station.refreshCycle(), refreshCycleBefore) << "never reset";
  const Measures& m = station.measures();
  EXPECT_EQ(m.compositeGal, 0.0);
  EXPECT_EQ(m.compositeGalComputed, 0.0);
  EXPECT_EQ(m.accel03, 0.0);
  EXPECT_EQ(m.velocityComputed, 0.0);
  EXPECT_EQ(m.velocityInUse, 0.0);
  EXPECT_EQ(station.readings().siGal, 0.0);
  EXPECT_EQ(station.readings().velocity, 0.0);
  EXPECT_EQ(station.readings().accelX, readingsBefore.accelX) << "axes keep their last values";
  EXPECT_EQ(station.readings().temperature, readingsBefore.temperature);
  EXPECT_EQ(station.peaks().peakJma, peaksBefore.peakJma) << "peaks are kept";
  EXPECT_EQ(station.peaks().peakVelocity, peaksBefore.peakVelocity);
}

// The whole station (field acceptance, step 1, the refresh's peak reset,
// end-of-frame step, counters, reset) against the literal computation, with the settings changed
// between frames as the user-interface thread may do.
TEST(Station, FollowsTheLiteralComputationAcrossRestartsAndSettingChanges) {
  AcquisitionSettings settings;
  Station station(settings);
  test::LiteralIntensity literal;
  int sampleIndex = 0;
  SensorReadings readings;
  for (int frame = 0; frame < 8000; ++frame) {
    if (frame % 2500 == 1300) {
      station.resetForStart();
      literal.resetForStart();
      readings.siGal = readings.velocity = 0.0;
      sampleIndex = 0;
    }
    settings.radioNumber = (frame / 1700) % 2;
    settings.siSel = (frame / 900) % 2;
    settings.receiveVelocity = (frame / 3100) % 2;
    const IntensityOptions options{.useBoardSiGal = false,
                                   .useBoardVelocity = settings.receiveVelocity == 1,
                                   .window60s = settings.radioNumber != 0,
                                   .mmiScale = settings.siSel != 0};
    const float amplitude = frame % 1000 < 400 ? 60.0f : 0.2f;
    const FrameBytes f = test::axesFrame(amplitude * ((frame % 13) - 6), amplitude * ((frame % 5) - 2),
                                         -amplitude * ((frame % 3) - 1), 3.0f, 0.5f * (frame % 4));
    station.acceptFrame(f);
    acceptFields(f, readings);
    literal.process(readings, sampleIndex, options);
    if (frame % 25 == 0) {
      // The display refresh of this frame formats the peaks and starts them over.
      literal.p = Peaks{};
      literal.p.peakMmi = -100.0;
    }
    literal.endOfFrame(readings);
    sampleIndex = (sampleIndex + 1) % 1000;
    ASSERT_EQ(station.measures().accel03, literal.m.accel03) << "frame " << frame;
    ASSERT_EQ(station.measures().displayIntensity, literal.m.displayIntensity) << "frame " << frame;
    ASSERT_EQ(station.measures().velocityInUse, literal.m.velocityInUse) << "frame " << frame;
    ASSERT_EQ(station.sampleIndex(), sampleIndex) << "frame " << frame;
  }
  EXPECT_EQ(station.peaks().peakMmi, literal.p.peakMmi);
  EXPECT_EQ(station.peaks().peakJma, literal.p.peakJma);
  EXPECT_EQ(station.peaks().peakX, literal.p.peakX);
  EXPECT_EQ(station.peaks().peakVelocity, literal.p.peakVelocity);
}

// The board goes away during strong shaking and comes back at rest: the MMI
// window still holds the shaking, so the displayed intensity stays high for
// a while, but no recording starts on it; one starts only on shaking that
// the new reception itself brings, and its history is only the new frames.
TEST(Station, AReceptionStartNeverRecordsOnMeasuresFromBeforeIt) {
  const std::filesystem::path dataDir =
      std::filesystem::temp_directory_path() / ("station_break_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dataDir / "Accelerogram");
  SteppingClock clock({2024, 5, 1, 12, 0, 0, 0}, 10);
  AcquisitionSettings settings;
  settings.siSel = 1;  // MMI: a window of 3 s that a reception start keeps
  settings.waveRecStaSi = 5.0;
  settings.waveRecStopSi = 4.0;
  settings.waveRecStopSec = 1;
  {
    Station station(settings, StationOutputs{.dataDir = dataDir, .clock = &clock});
    station.resetForStart();
    feed(station, 200, 0.01f);
    feed(station, 300, 400.0f);
    ASSERT_TRUE(station.recorder()->isRecording()) << "the shaking is recorded";
    station.closeRecording();
    clock.advance(60'000);
    station.resetForStart();  // the board is back, at rest
    for (int n = 0; n < 600; ++n) {
      feed(station, 1, 0.01f);
      if (n == 0) {
        ASSERT_GE(station.measures().displayIntensity, 5.0) << "the MMI window still holds the shaking";
      }
      ASSERT_FALSE(station.recorder()->isRecording()) << "frame " << n << " after the start";
    }
    station.recorder()->waitIdle();
  }
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dataDir / "Accelerogram")) ++files;
  EXPECT_EQ(files, 1u) << "only the recording of the shaking itself";
  std::filesystem::remove_all(dataDir);
}

// The board goes away during strong shaking and comes back at rest, on the
// JMA scale. The three axis filters still hold the shaking when the first
// frames of the new reception pass through them; if those frames carried it
// on, the 0.3-second acceleration of the fresh 10 s (or 60 s) window would
// stand above the start intensity for the whole window, long after the
// short wait of a reception start, and record a phantom earthquake.
TEST(Station, AReceptionStartOnTheJmaScaleNeverRecordsTheFiltersMemory) {
  const std::filesystem::path dataDir =
      std::filesystem::temp_directory_path() / ("station_break_jma_" + std::to_string(::getpid()));
  for (const int radioNumber : {0, 1}) {
    SCOPED_TRACE(radioNumber == 0 ? "10 s window" : "60 s window");
    std::filesystem::remove_all(dataDir);
    std::filesystem::create_directories(dataDir / "Accelerogram");
    SteppingClock clock({2024, 5, 1, 12, 0, 0, 0}, 10);
    AcquisitionSettings settings;  // the default thresholds: start -0.9, stop -1.3, 30 s
    settings.radioNumber = radioNumber;
    {
      Station station(settings, StationOutputs{.dataDir = dataDir, .clock = &clock});
      station.resetForStart();
      feed(station, 6000, 0.01f);
      ASSERT_FALSE(station.recorder()->isRecording()) << "a quiet board records nothing";
      feed(station, 1000, 400.0f);
      ASSERT_TRUE(station.recorder()->isRecording()) << "the shaking is recorded";
      station.closeRecording();
      clock.advance(60'000);
      station.resetForStart();  // the board is back, at rest
      double largest = -3.0;
      for (int n = 0; n < 7000; ++n) {
        feed(station, 1, 0.01f);
        // The first second of the 60 s mode still shows the last result of
        // before the break (the recorder's wait covers it).
        if (n >= WaveRecorder::kSettleFrames) largest = std::max(largest, station.measures().jmaIntensity);
        ASSERT_FALSE(station.recorder()->isRecording())
            << "frame " << n << " after the start, JMA intensity " << station.measures().jmaIntensity;
      }
      EXPECT_LT(largest, -0.9) << "the largest JMA intensity once the start's wait is over";
      station.recorder()->waitIdle();
    }
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dataDir / "Accelerogram")) ++files;
    EXPECT_EQ(files, 1u) << "only the recording of the shaking itself";
  }
  std::filesystem::remove_all(dataDir);
}

}  // namespace
}  // namespace trv
