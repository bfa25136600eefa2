#include "feed/network_settings.h"

#include <chrono>
#include <cstdio>

namespace trv::feed {

namespace {
bool isCode(const std::string& code, std::size_t minLength, std::size_t maxLength) {
  if (code.size() < minLength || code.size() > maxLength) return false;
  for (char c : code)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}
}  // namespace

bool validateCodes(const NetworkSettings& s, std::string& error) {
  if (!isCode(s.network, 1, 2)) error = "network code \"" + s.network + "\" must be 1-2 of A-Z, 0-9";
  else if (!isCode(s.station, 1, 5)) error = "station code \"" + s.station + "\" must be 1-5 of A-Z, 0-9";
  else if (!isCode(s.location, 0, 2)) error = "location code \"" + s.location + "\" must be 0-2 of A-Z, 0-9";
  else return true;
  return false;
}

bool isIsoDate(const std::string& text) {
  unsigned y = 0, m = 0, d = 0;
  int used = 0;
  if (text.size() != 10 || std::sscanf(text.c_str(), "%4u-%2u-%2u%n", &y, &m, &d, &used) != 3 || used != 10)
    return false;
  if (text[4] != '-' || text[7] != '-') return false;
  using namespace std::chrono;
  return year_month_day{year{static_cast<int>(y)}, month{m}, day{d}}.ok();
}

std::string epochKey(const NetworkSettings& s) {
  char coordinates[96];
  std::snprintf(coordinates, sizeof coordinates, " %.6f %.6f %.2f", s.latitudeDegrees, s.longitudeDegrees,
                s.elevationMetres);
  return s.network + "." + s.station + "." + s.location + coordinates;
}

}  // namespace trv::feed
