// The [Network] section as the programs read it from the settings file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QSettings>
#include <filesystem>
#include <fstream>
#include <string>

#include "feed/scratch_folder.h"
#include "settings/network_settings_store.h"

namespace trv {
namespace {

namespace fs = std::filesystem;

feed::NetworkSettings load(const std::string& ini, bool switchesOn) {
  const fs::path file = test::scratchFolder("network-settings") / "Trevalo.ini";
  std::ofstream(file) << ini;
  QSettings store(QString::fromStdString(file.string()), QSettings::IniFormat);
  return loadNetworkSettings(store, switchesOn, "/data");
}

TEST(NetworkSettingsTest, DefaultsPerProgramAndEveryKey) {
  const auto service = load("[Port]\nNumber=3\n", true);
  EXPECT_TRUE(service.archiveEnabled);
  EXPECT_TRUE(service.seedLinkEnabled);
  EXPECT_EQ(service.archiveDir, fs::path("/data/Archive"));
  EXPECT_EQ(service.seedLinkPort, 18000);
  EXPECT_EQ(service.seedLinkAddress, "127.0.0.1");
  EXPECT_EQ(service.retentionDays, 30);
  const auto monitor = load("", false);
  EXPECT_FALSE(monitor.archiveEnabled);
  EXPECT_FALSE(monitor.seedLinkEnabled);

  const auto set = load(
      "[Network]\nArchive=0\nSeedLink=1\nNetwork=AB\nStation=HOME1\nLocation=10\nSiteName=Attic, north wall\n"
      "Latitude=35.5\nLongitude=-120.25\nElevation=12\nArchiveFolder=/srv/sds\nRetentionDays=0\n"
      "SeedLinkPort=18001\nSeedLinkAddress=0.0.0.0\nSeedLinkMaxClients=7\n",
      false);
  EXPECT_FALSE(set.archiveEnabled);
  EXPECT_TRUE(set.seedLinkEnabled);
  EXPECT_EQ(set.network + "." + set.station + "." + set.location, "AB.HOME1.10");
  EXPECT_EQ(set.siteName, "Attic, north wall");
  EXPECT_EQ(set.latitudeDegrees, 35.5);
  EXPECT_EQ(set.longitudeDegrees, -120.25);
  EXPECT_EQ(set.elevationMetres, 12);
  EXPECT_EQ(set.archiveDir, fs::path("/srv/sds"));
  EXPECT_EQ(set.retentionDays, 0);
  EXPECT_EQ(set.seedLinkPort, 18001);
  EXPECT_EQ(set.seedLinkAddress, "0.0.0.0");
  EXPECT_EQ(set.seedLinkMaxClients, 7);
}

TEST(NetworkSettingsTest, ValuesOutOfRangeKeepTheirDefaults) {
  const auto s = load(
      "[Network]\nArchive=yes\nSeedLinkPort=70000\nLatitude=91\nRetentionDays=-1\nSeedLinkMaxClients=0\n", true);
  EXPECT_TRUE(s.archiveEnabled);
  EXPECT_EQ(s.seedLinkPort, 18000);
  EXPECT_EQ(s.latitudeDegrees, 0.0);
  EXPECT_EQ(s.retentionDays, 30);
  EXPECT_EQ(s.seedLinkMaxClients, 100);
}

}  // namespace
}  // namespace trv
