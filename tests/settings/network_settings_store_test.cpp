// The [Network] section as the programs read it from the settings file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QSettings>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "feed/scratch_folder.h"
#include "settings/network_settings_store.h"

namespace trv {
namespace {

namespace fs = std::filesystem;

feed::NetworkSettings load(const std::string& ini, bool switchesOn, std::vector<std::string>* problems = nullptr) {
  const fs::path file = test::scratchFolder("network-settings") / "Trevalo.ini";
  std::ofstream(file) << ini;
  QSettings store(QString::fromStdString(file.string()), QSettings::IniFormat);
  std::vector<std::string> said;
  const feed::NetworkSettings s = loadNetworkSettings(store, switchesOn, "/data", said);
  if (problems != nullptr) *problems = said;
  return s;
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

// Each value that cannot be used keeps its default and is named, with the
// value used instead; good values say nothing.
TEST(NetworkSettingsTest, ValuesOutOfRangeKeepTheirDefaultsAndAreNamed) {
  struct Case {
    const char* line;
    std::string said;  // empty: nothing to say
  };
  const Case cases[] = {
      {"Archive=yes", "[Network] Archive must be 0 or 1; using 1"},
      {"SeedLink=2", "[Network] SeedLink must be 0 or 1; using 1"},
      {"Latitude=nan", "[Network] Latitude must be a number from -90 to 90; using 0"},
      {"Latitude=91", "[Network] Latitude must be a number from -90 to 90; using 0"},
      {"Longitude=inf", "[Network] Longitude must be a number from -180 to 180; using 0"},
      {"Elevation=high", "[Network] Elevation must be a number from -12000 to 9000; using 0"},
      {"RetentionDays=-1", "[Network] RetentionDays must be a whole number from 0 to 100000; using 30"},
      {"SeedLinkPort=-1", "[Network] SeedLinkPort must be a whole number from 0 to 65535; using 18000"},
      {"SeedLinkPort=70000", "[Network] SeedLinkPort must be a whole number from 0 to 65535; using 18000"},
      {"SeedLinkPort=18,001", "[Network] SeedLinkPort must be a whole number from 0 to 65535; using 18000"},
      {"SeedLinkMaxClients=0", "[Network] SeedLinkMaxClients must be a whole number from 1 to 10000; using 100"},
      {"Latitude= -33.5 ", ""},
      {"SeedLinkPort=18001", ""},
      {"Station=HOME1", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> problems;
    const auto s = load(std::string("[Network]\n") + c.line + "\n", true, &problems);
    if (c.said.empty()) {
      EXPECT_TRUE(problems.empty()) << c.line << ": " << (problems.empty() ? "" : problems.front());
      continue;
    }
    ASSERT_EQ(problems.size(), 1u) << c.line;
    EXPECT_EQ(problems.front(), c.said) << c.line;
    const feed::NetworkSettings defaults = load("", true);
    EXPECT_EQ(s.archiveEnabled, defaults.archiveEnabled) << c.line;
    EXPECT_EQ(s.latitudeDegrees, defaults.latitudeDegrees) << c.line;
    EXPECT_EQ(s.longitudeDegrees, defaults.longitudeDegrees) << c.line;
    EXPECT_EQ(s.seedLinkPort, defaults.seedLinkPort) << c.line;
    EXPECT_EQ(s.retentionDays, defaults.retentionDays) << c.line;
    EXPECT_EQ(s.seedLinkMaxClients, defaults.seedLinkMaxClients) << c.line;
  }
}

// The station's start date (StationXML startDate): written once, the day
// the station first runs; kept at every later start; a new day when the
// codes or the coordinates change (a new epoch) or the value is no date.
TEST(NetworkSettingsTest, StartDateIsWrittenOnceAndANewEpochStartsOnAChange) {
  constexpr std::int64_t kMay4 = 1'683'200'000'000'000;    // 2023-05-04 11:33:20 UTC
  constexpr std::int64_t kMarch1 = 1'709'290'800'000'000;  // 2024-03-01 11:00 UTC
  const std::string here = "[Network]\nStation=HOME1\nLatitude=35.5\nLongitude=139.25\n";
  struct Case {
    const char* what;
    std::string ini;
    const char* startDate;  // after the first start (on kMay4)
    bool said;
  } cases[] = {
      {"first start", here, "2023-05-04", false},
      {"set by hand", here + "StartDate=2021-01-02\n", "2021-01-02", false},
      {"same epoch", here + "StartDate=2021-01-02\nStartDateFor=XX.HOME1.00 35.500000 139.250000 0.00\n",
       "2021-01-02", false},
      {"station moved",
       here + "StartDate=2021-01-02\nStartDateFor=XX.HOME1.00 35.400000 139.250000 0.00\n", "2023-05-04", true},
      {"codes changed", here + "StartDate=2021-01-02\nStartDateFor=XX.TRV01.00 35.500000 139.250000 0.00\n",
       "2023-05-04", true},
      {"no date", here + "StartDate=last spring\n", "2023-05-04", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = test::scratchFolder("network-epoch") / "Trevalo.ini";
    std::ofstream(file) << c.ini;
    {
      QSettings store(QString::fromStdString(file.string()), QSettings::IniFormat);
      std::vector<std::string> problems;
      feed::NetworkSettings s = loadNetworkSettings(store, true, "/data", problems);
      const std::string note = settleNetworkStartDate(store, s, kMay4);
      EXPECT_EQ(s.startDate, c.startDate);
      EXPECT_EQ(!note.empty(), c.said) << note;
    }
    // A later start (another day) reads the same date from the file.
    QSettings store(QString::fromStdString(file.string()), QSettings::IniFormat);
    std::vector<std::string> problems;
    feed::NetworkSettings s = loadNetworkSettings(store, true, "/data", problems);
    EXPECT_EQ(s.startDate, c.startDate);
    EXPECT_EQ(settleNetworkStartDate(store, s, kMarch1), "");
    EXPECT_EQ(s.startDate, c.startDate);
  }
}

}  // namespace
}  // namespace trv
