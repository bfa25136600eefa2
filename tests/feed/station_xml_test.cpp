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
  ASSERT_TRUE(writeStationXml(folder, s, "2024-03-01T00:00:00", error)) << error;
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
    EXPECT_NE(xml.find("<Channel code=\"" + std::string(chan) + "\" locationCode=\"00\">"), std::string::npos) << chan;
  EXPECT_NE(xml.find("<Value>1e+06</Value>"), std::string::npos);
  EXPECT_NE(xml.find("<Dip>-90</Dip>"), std::string::npos);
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
