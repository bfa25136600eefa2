/*
 * Maps COM numbers to device paths from two sources: fixed families of /dev nodes in blocks of 32,
 * and COM<n> entries of a ports folder, which win where present. resolve looks for the folder
 * entry first and falls back to builtIn; list fills a map from every built-in number, then lets
 * folder entries replace or remove numbers, and returns the map in ascending order. Every
 * filesystem probe uses the error_code form, so a missing or unreadable path reads as absent
 * instead of throwing.
 */
#include "platform/port_table.h"

#include <cstdlib>
#include <map>
#include <system_error>

#include "acquisition/monitor_settings.h"
#include "platform/serial_port.h"

namespace trv::platform {

namespace fs = std::filesystem;

using trv::kMaxComNumber;  // one limit for the ports folder and the settings

namespace {

constexpr int kPortsPerFamily = 32;

struct Family {
  int firstCom;
  const char* prefix;
};
// A COM number is firstCom plus the device index: COM34 gives index 34 - 33 = 1, so /dev/ttyUSB1.
constexpr Family kFamilies[] = {{1, "ttyS"}, {33, "ttyUSB"}, {65, "ttyACM"}};

bool existsNoThrow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool entryPresent(const fs::path& p) {  // the entry itself, even a dangling link
  std::error_code ec;
  // symlink_status does not follow the link, so a link whose target is gone still counts as
  // present.
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// What a ports-folder entry names: a link's target made absolute against the
// folder, or the entry itself.
fs::path entryDevice(const fs::path& entry) {
  std::error_code ec;
  fs::path target = fs::read_symlink(entry, ec);
  if (ec) return entry;
  // A relative target is taken from the entry's folder: an entry /cfg/ports/COM5 pointing to
  // ../pts/7 gives /cfg/pts/7.
  return target.is_absolute() ? target : (entry.parent_path() / target).lexically_normal();
}

}  // namespace

fs::path defaultPortsFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  fs::path base;
  // A relative or empty XDG_CONFIG_HOME is ignored; without HOME the base becomes /.config.
  if (xdg && *xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = fs::path(home && *home ? home : "/") / ".config";
  }
  return base / "Halvenor" / "ports";
}

PortTableFolders defaultPortTableFolders() {
  PortTableFolders f;
  f.portsDir = defaultPortsFolder();
  return f;
}

PortTable::PortTable(PortTableFolders folders) : folders_(std::move(folders)) {}

std::string portEntryName(int comNumber) { return "COM" + std::to_string(comNumber); }

std::optional<int> parsePortEntryName(const std::string& name) {
  // At most six digits after COM, so n stays far below int overflow before the range check; a
  // first digit '0' rejects COM0 and COM07 alike.
  if (name.size() < 4 || name.size() > 9 || name.compare(0, 3, "COM") != 0 || name[3] == '0')
    return std::nullopt;
  int n = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    n = n * 10 + (name[i] - '0');
  }
  if (n < 1 || n > kMaxComNumber) return std::nullopt;
  return n;
}

bool PortTable::uartExists(int index) const {
  const std::string name = "ttyS" + std::to_string(index);
  const fs::path dev = folders_.devDir / name;
  if (!existsNoThrow(dev)) return false;
  const fs::path sysDevice = folders_.sysClassTtyDir / name / "device";
  if (existsNoThrow(sysDevice)) {
    // The 8250 driver registers its legacy ports whether or not a UART sits
    // behind them; only the driver itself can tell.
    std::error_code ec;
    const fs::path driver = fs::read_symlink(sysDevice / "driver", ec);
    // For serial8250 only the probe decides, and with probing off the port counts as absent; ports
    // of any other driver are taken as present.
    if (!ec && driver.filename() == "serial8250") return folders_.probeUarts && serialUartPresent(dev);
    return true;
  }
  // No sysfs device entry to ask, so only the probe can confirm a UART.
  return folders_.probeUarts && serialUartPresent(dev);
}

std::optional<fs::path> PortTable::builtIn(int comNumber) const {
  for (const Family& f : kFamilies) {
    const int index = comNumber - f.firstCom;
    if (index < 0 || index >= kPortsPerFamily) continue;
    const fs::path dev = folders_.devDir / (f.prefix + std::to_string(index));
    // The family ranges do not overlap, so the first one that holds the number decides, and a
    // missing node ends the search with nullopt.
    const bool present = f.firstCom == 1 ? uartExists(index) : existsNoThrow(dev);
    if (present) return dev;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<fs::path> PortTable::resolve(int comNumber) const {
  if (comNumber < 1 || comNumber > kMaxComNumber) return std::nullopt;
  if (!folders_.portsDir.empty()) {
    const fs::path entry = folders_.portsDir / portEntryName(comNumber);
    if (entryPresent(entry)) return entry;
  }
  return builtIn(comNumber);
}

std::vector<PortEntry> PortTable::list() const {
  std::map<int, fs::path> ports;
  for (const Family& f : kFamilies)
    for (int i = 0; i < kPortsPerFamily; ++i)
      if (auto dev = builtIn(f.firstCom + i)) ports[f.firstCom + i] = *dev;

  std::error_code ec;
  if (!folders_.portsDir.empty()) {
    // An error opening or advancing the folder stops the scan quietly, keeping the built-in ports
    // and any entries already read.
    for (fs::directory_iterator it(folders_.portsDir, ec), end; !ec && it != end; it.increment(ec)) {
      const auto n = parsePortEntryName(it->path().filename().string());
      if (!n) continue;
      // An entry that points nowhere overrides the number with a port that
      // cannot be opened, so the number is not offered.
      if (existsNoThrow(it->path()))
        ports[*n] = entryDevice(it->path());
      else
        ports.erase(*n);
    }
  }

  std::vector<PortEntry> out;
  out.reserve(ports.size());
  for (auto& [n, dev] : ports) out.push_back({n, dev});
  return out;
}

std::string portLabel(const PortEntry& entry, bool withDevice) {
  std::string s = portEntryName(entry.comNumber);
  if (withDevice) s += " (" + entry.device.string() + ")";
  return s;
}

}  // namespace trv::platform
