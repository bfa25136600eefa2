// The port table: which device a COM number names.
//
//   COM1  .. COM32  /dev/ttyS0   .. ttyS31   (only ports whose UART exists)
//   COM33 .. COM64  /dev/ttyUSB0 .. ttyUSB31 (present device nodes)
//   COM65 .. COM96  /dev/ttyACM0 .. ttyACM31 (present device nodes)
//
// and every entry COM<n> (n >= 1, no leading zero) of the ports folder,
// normally a symbolic link to a device such as the board simulator's
// pseudo-terminal, adds or overrides a number.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace trv::platform {

struct PortTableFolders {
  std::filesystem::path devDir = "/dev";
  std::filesystem::path sysClassTtyDir = "/sys/class/tty";
  std::filesystem::path portsDir;  // see defaultPortsFolder()
  // Ask the driver (TIOCGSERIAL) whether a legacy ttyS port has a UART.
  bool probeUarts = true;
};

// $XDG_CONFIG_HOME/Halvenor/ports, else ~/.config/Halvenor/ports.
std::filesystem::path defaultPortsFolder();
PortTableFolders defaultPortTableFolders();

struct PortEntry {
  int comNumber = 0;
  std::filesystem::path device;  // for a ports-folder link: its target
};

class PortTable {
 public:
  explicit PortTable(PortTableFolders folders = defaultPortTableFolders());

  // The path to open for COM<comNumber>, or nullopt if nothing names it. A
  // ports-folder entry is returned even when it points nowhere: opening it
  // then fails like opening a missing port.
  std::optional<std::filesystem::path> resolve(int comNumber) const;
  // The COM numbers present, ascending, each with its device.
  std::vector<PortEntry> list() const;

  const PortTableFolders& folders() const { return folders_; }

 private:
  std::optional<std::filesystem::path> builtIn(int comNumber) const;
  bool uartExists(int index) const;

  PortTableFolders folders_;
};

// "COM%d", or "COM%d (device)" with withDevice.
std::string portLabel(const PortEntry& entry, bool withDevice);

// The ports-folder entry name of a COM number, and back (nullopt for any
// name that is not COM<n> with n >= 1 written without a leading zero).
std::string portEntryName(int comNumber);
std::optional<int> parsePortEntryName(const std::string& name);

}  // namespace trv::platform
