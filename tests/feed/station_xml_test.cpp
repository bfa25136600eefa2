#include "feed/station_xml.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "feed/scratch_folder.h"

namespace trv::feed {
namespace {

namespace fs = std::filesystem;

TEST(StationXmlTest, WellFormedAndNamesEveryArchivedChannel) {
  const fs::path folder = test::scratchFolder("xml");
  NetworkSettings s;
  s.siteName = "Tom & Jerry's <attic>";
  s.latitudeDegrees = 35.6812;
  s.longitudeDegrees = 139.7671;
  s.elevationMetres = 40;
  std::string error;
  ASSERT_TRUE(writeStationXml(folder, s, "2024-03-01T00:00:00Z", error)) << error;
  const fs::path file = folder / "XX.TRV01.xml";
  ASSERT_TRUE(fs::exists(file));
  // xmllint (libxml2-utils) checks that the document is well formed.
  const std::string command = "xmllint --noout '" + file.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  const std::string xml = text.str();
  EXPECT_NE(xml.find("schemaVersion=\"1.2\""), std::string::npos);
  EXPECT_NE(xml.find("Tom &amp; Jerry&apos;s &lt;attic&gt;"), std::string::npos);
  EXPECT_NE(xml.find("<Latitude>35.6812</Latitude>"), std::string::npos);
  for (const char* chan : {"HNE", "HNN", "HNZ", "LKO", "LIO", "LDO"})
    EXPECT_NE(xml.find("<Channel code=\"" + std::string(chan) + "\" locationCode=\"00\""), std::string::npos) << chan;
  EXPECT_NE(xml.find("<Value>1e+06</Value>"), std::string::npos);
  EXPECT_NE(xml.find("<Dip>-90</Dip>"), std::string::npos);
}

// Network, station and channels carry the station's start date, the same
// at every start; the document's times are UTC with "Z".
TEST(StationXmlTest, StartDatesStayAndTimesAreUtc) {
  NetworkSettings s;
  s.startDate = "2023-05-04";
  const std::string first = stationXml(s, isoUtc(1'709'251'200'000'000));
  const std::string later = stationXml(s, isoUtc(1'709'337'600'000'000));
  EXPECT_NE(first.find("<Created>2024-03-01T00:00:00Z</Created>"), std::string::npos) << first;
  EXPECT_NE(later.find("<Created>2024-03-02T00:00:00Z</Created>"), std::string::npos);
  for (const std::string& xml : {first, later}) {
    EXPECT_NE(xml.find("<Network code=\"XX\" startDate=\"2023-05-04T00:00:00Z\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<Station code=\"TRV01\" startDate=\"2023-05-04T00:00:00Z\">"), std::string::npos);
    EXPECT_NE(xml.find("<CreationDate>2023-05-04T00:00:00Z</CreationDate>"), std::string::npos);
    for (const char* chan : {"HNE", "HNN", "HNZ", "LKO", "LIO", "LDO"})
      EXPECT_NE(xml.find("<Channel code=\"" + std::string(chan) +
                         "\" locationCode=\"00\" startDate=\"2023-05-04T00:00:00Z\">"),
                std::string::npos)
          << chan;
  }
  // Without a start date (the replay) the day of the document stands in.
  s.startDate.clear();
  const std::string replay = stationXml(s, "2024-03-01T09:00:00Z");
  EXPECT_NE(replay.find("<Station code=\"TRV01\" startDate=\"2024-03-01T00:00:00Z\">"), std::string::npos);
}

TEST(StationXmlTest, CodesThatWouldLeaveTheArchiveAreRefused) {
  struct Case {
    const char* network;
    const char* station;
    const char* location;
    bool ok;
  } cases[] = {{"XX", "TRV01", "00", true}, {"XX", "TRV01", "", true}, {"..", "TRV01", "00", false},
               {"XX", "../x", "00", false}, {"XX", "TOOLONG", "00", false}, {"xx", "TRV01", "00", false},
               {"XX", "TRV01", "0/", false}, {"", "TRV01", "00", false}};
  for (const Case& c : cases) {
    NetworkSettings s;
    s.network = c.network;
    s.station = c.station;
    s.location = c.location;
    std::string error;
    EXPECT_EQ(validateCodes(s, error), c.ok) << c.network << "." << c.station << "." << c.location << ": " << error;
  }
}

}  // namespace
}  // namespace trv::feed
