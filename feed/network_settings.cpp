#include "feed/network_settings.h"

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

}  // namespace trv::feed
