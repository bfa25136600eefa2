/*
 * Checks how PortTable turns device nodes and ports-folder links into COM numbers, using a fake
 * dev, sysfs and ports folder under a temporary root for each process. Each fixture test writes
 * empty files and symlinks, builds a PortTable from folders_, and then compares list() with
 * resolve(). The other tests cover the entry-name parser and the default ports folder, which is
 * taken from the environment.
 */
#include "platform/port_table.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace trv::platform {
namespace {

namespace fs = std::filesystem;

// A fake /dev, /sys/class/tty and ports folder in a temporary folder.
class PortTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid in the name keeps test processes that run at the same time apart. remove_all first
    // clears any root left by an earlier run that died before TearDown.
    root_ = fs::temp_directory_path() / ("port-table-test-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    for (const char* d : {"dev", "sys", "ports"}) fs::create_directories(root_ / d);
    folders_.devDir = root_ / "dev";
    folders_.sysClassTtyDir = root_ / "sys";
    folders_.portsDir = root_ / "ports";
    // Probing is off, so the serial8250 port below is left out without being checked on real
    // hardware.
    folders_.probeUarts = false;
  }
  void TearDown() override { fs::remove_all(root_); }

  void node(const std::string& name) { std::ofstream(root_ / "dev" / name) << ""; }
  void link(const std::string& entry, const fs::path& target) {
    fs::create_symlink(target, root_ / "ports" / entry);
  }
  // A ttyS port whose sysfs entry names a device bound to driver.
  void sysDevice(const std::string& tty, const std::string& driver) {
    const fs::path dev = root_ / "sys" / tty / "device";
    fs::create_directories(dev);
    // The link is left dangling, because nothing under bus/drivers is ever created.
    if (!driver.empty()) fs::create_symlink("../../bus/drivers/" + driver, dev / "driver");
  }

  fs::path root_;
  PortTableFolders folders_;
};

TEST_F(PortTableTest, BuiltInFamiliesMapToTheirComNumbers) {
  node("ttyS2");
  sysDevice("ttyS2", "serial");      // a UART on some bus: present
  node("ttyS0");                      // no sysfs device: no UART
  node("ttyS1");
  sysDevice("ttyS1", "serial8250");  // legacy 8250 port: only the driver knows; not probed here
  node("ttyUSB0");
  node("ttyUSB31");
  node("ttyACM1");
  node("ttyUSB32");                   // beyond the family's 32 ports
  const PortTable table(folders_);
  // ttyS2 is COM3 (ttyS n is COM n+1), ttyUSB0 to ttyUSB31 are COM33 to COM64, and ttyACM1 is
  // COM66. The list is expected in ascending COM order.
  const std::vector<std::pair<int, std::string>> expected = {
      {3, "ttyS2"}, {33, "ttyUSB0"}, {64, "ttyUSB31"}, {66, "ttyACM1"}};
  const auto list = table.list();
  ASSERT_EQ(list.size(), expected.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].comNumber, expected[i].first) << "entry " << i;
    EXPECT_EQ(list[i].device, root_ / "dev" / expected[i].second) << "entry " << i;
    EXPECT_EQ(table.resolve(expected[i].first), list[i].device);
  }
  // COM1 and COM2 are the excluded ttyS ports, 34 is ttyUSB1, which has no node, and 65 is
  // ttyACM0, which has none either. 0 and -1 are never COM numbers.
  for (int missing : {0, 1, 2, 34, 65, 97, -1}) EXPECT_FALSE(table.resolve(missing)) << "COM" << missing;
}

TEST_F(PortTableTest, PortsFolderEntriesAddAndOverrideNumbers) {
  node("ttyUSB0");
  node("ttyUSB1");
  const fs::path pts = root_ / "dev" / "pts7";
  std::ofstream(pts) << "";
  link("COM33", pts);                  // overrides ttyUSB0
  link("COM34", root_ / "gone");       // dangling: overrides ttyUSB1 with nothing
  link("COM120", "../dev/pts7");       // relative link: adds a number
  link("COM07", pts);                  // not a COM name: leading zero
  link("COMX", pts);
  link("com5", pts);
  const PortTable table(folders_);

  const auto list = table.list();
  // Only COM33 and COM120 remain. The dangling COM34 hides ttyUSB1 without being listed itself,
  // and the three badly named links are ignored.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].comNumber, 33);
  EXPECT_EQ(list[0].device, pts);
  EXPECT_EQ(list[1].comNumber, 120);
  EXPECT_EQ(list[1].device, pts);
  EXPECT_EQ(portLabel(list[1], false), "COM120");
  EXPECT_EQ(portLabel(list[1], true), "COM120 (" + pts.string() + ")");

  // resolve gives the link in the ports folder, while list shows the link's target.
  EXPECT_EQ(table.resolve(33), root_ / "ports" / "COM33");
  // The dangling entry still resolves, so opening it fails like a missing port.
  EXPECT_EQ(table.resolve(34), root_ / "ports" / "COM34");
  EXPECT_FALSE(fs::exists(*table.resolve(34)));
  // COM07 was rejected for its leading zero, so there is no port 7.
  EXPECT_FALSE(table.resolve(7));
}

TEST_F(PortTableTest, MissingPortsFolderIsNoError) {
  // A ports folder that does not exist leaves only the built-in families, so ttyACM0 becomes
  // COM65.
  folders_.portsDir = root_ / "absent";
  node("ttyACM0");
  const PortTable table(folders_);
  ASSERT_EQ(table.list().size(), 1u);
  EXPECT_EQ(table.list()[0].comNumber, 65);
}

TEST(PortEntryName, OnlyComWithAPositiveNumberWithoutLeadingZero) {
  // Accepted names run from COM1 to COM999999. A seventh digit, a suffix, lower case, a sign or a
  // leading zero each give nullopt.
  const std::pair<std::string, std::optional<int>> cases[] = {
      {"COM1", 1}, {"COM96", 96}, {"COM999999", 999999}, {"COM0", std::nullopt},
      {"COM01", std::nullopt}, {"COM", std::nullopt}, {"COM-1", std::nullopt},
      {"COM1a", std::nullopt}, {"com1", std::nullopt}, {"COM1000000", std::nullopt},
      {"COM1.tmp", std::nullopt}};
  for (const auto& [name, expected] : cases) EXPECT_EQ(parsePortEntryName(name), expected) << name;
  EXPECT_EQ(portEntryName(10), "COM10");
}

TEST(PortTableDefaults, PortsFolderFollowsXdgConfigHome) {
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = oldXdg ? oldXdg : "";
  ::setenv("XDG_CONFIG_HOME", "/tmp/xdg-here", 1);
  EXPECT_EQ(defaultPortsFolder(), fs::path("/tmp/xdg-here/Halvenor/ports"));
  ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  // A relative XDG_CONFIG_HOME is ignored in favour of HOME/.config. This check is skipped when
  // HOME is unset.
  const char* home = std::getenv("HOME");
  if (home) {
    EXPECT_EQ(defaultPortsFolder(), fs::path(home) / ".config/Halvenor/ports");
  }
  // The earlier value is put back so that later tests see the same environment. saved holds a copy
  // because setenv may invalidate the storage oldXdg points to.
  if (oldXdg) {
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace trv::platform
