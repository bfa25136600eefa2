// The [Web] section as the programs read it from the settings file: a value
// with commas comes from QSettings as a list and must arrive whole.
#include <gtest/gtest.h>

#include <QSettings>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "feed/scratch_folder.h"
#include "settings/web_settings_store.h"

namespace trv {
namespace {

namespace fs = std::filesystem;

TEST(WebSettingsStoreTest, HostNamesWithCommasArriveWhole) {
  struct Case {
    std::string line;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"hostNames=station.lan\n", {"station.lan"}},
      {"hostNames=station.lan, Seismo.example\n", {"station.lan", "seismo.example"}},
      {"hostNames=\"a.example,b.example\"\n", {"a.example", "b.example"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    const fs::path file = test::scratchFolder("web-settings") / "Trevalo.ini";
    std::ofstream(file) << "[Web]\nport=9000\n" << c.line;
    QSettings store(QString::fromStdString(file.string()), QSettings::IniFormat);
    std::vector<std::string> problems;
    const auto s = net::web::loadWebSettings(store, true, problems);
    EXPECT_EQ(s.hostNames, c.names) << c.line;
    EXPECT_TRUE(problems.empty()) << c.line;
    EXPECT_EQ(s.port, 9000) << c.line;
  }
}

}  // namespace
}  // namespace trv
