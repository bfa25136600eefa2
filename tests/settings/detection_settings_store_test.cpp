// The [Detection] section read from a settings file as the programs read it:
// off in the monitor and on in the service when the file says nothing, a
// value out of range clamped and named among the settings' problems.
#include <gtest/gtest.h>

#include <QSettings>
#include <filesystem>
#include <fstream>
#include <string>

#include "feed/scratch_folder.h"
#include "settings/station_settings_store.h"

namespace trv {
namespace {

namespace fs = std::filesystem;

StationSettings load(const std::string& text, bool service) {
  const fs::path file = test::scratchFolder("detection-settings") / "Trevalo.ini";
  std::ofstream(file) << text;
  QSettings store(QString::fromStdString(file.string()), QSettings::IniFormat);
  return LoadStationSettings(store, file, SettingsDefaults{.networkPartsOn = service});
}

TEST(DetectionSettingsStoreTest, OnInTheServiceOffInTheMonitorUnlessTheFileSays) {
  EXPECT_TRUE(load("", true).detection.enabled);
  EXPECT_FALSE(load("", false).detection.enabled);
  EXPECT_TRUE(load("[Detection]\nEnabled=1\n", false).detection.enabled);
  EXPECT_FALSE(load("[Detection]\nEnabled=0\n", true).detection.enabled);
}

TEST(DetectionSettingsStoreTest, ValuesOutOfRangeAreClampedAndSaid) {
  const StationSettings s = load("[Detection]\nOnRatio=1000\nLtaSeconds=1\nMinimumSeconds=2.5\n", true);
  EXPECT_DOUBLE_EQ(s.detection.onRatio, 100.0);
  EXPECT_DOUBLE_EQ(s.detection.ltaSeconds, 5.0);
  EXPECT_DOUBLE_EQ(s.detection.minimumSeconds, 2.5);
  ASSERT_EQ(s.valueProblems.size(), 2u);
  EXPECT_EQ(s.valueProblems[0], "[Detection] LtaSeconds must be from 5 to 600; using 5");
  EXPECT_EQ(s.valueProblems[1], "[Detection] OnRatio must be from 1.5 to 100; using 100");
}

}  // namespace
}  // namespace trv
