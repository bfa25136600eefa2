#include "network/fdsn/fdsn_settings.h"

#include <algorithm>
#include <charconv>

namespace trv::net::fdsn {

FdsnSettings readFdsnSettings(const FdsnSettingLookup& lookup, std::vector<std::string>& problems) {
  FdsnSettings s;
  const auto number = [&](const char* key, long long low, long long high, auto& into) {
    const auto text = lookup(key);
    if (!text) return;
    long long v = 0;
    const char* end = text->data() + text->size();
    const auto [ptr, ec] = std::from_chars(text->data(), end, v);
    if (ec != std::errc{} || ptr != end) {
      problems.push_back("[Fdsn] " + std::string(key) + " must be a whole number from " + std::to_string(low) +
                         " to " + std::to_string(high) + "; using " + std::to_string(into));
      return;
    }
    const long long clamped = std::clamp(v, low, high);
    if (clamped != v) {
      problems.push_back("[Fdsn] " + std::string(key) + " " + std::to_string(v) + " is out of " +
                         std::to_string(low) + " .. " + std::to_string(high) + "; using " + std::to_string(clamped));
    }
    into = static_cast<std::remove_reference_t<decltype(into)>>(clamped);
  };
  if (const auto v = lookup("enabled")) {
    if (*v == "0" || *v == "1") {
      s.enabled = *v == "1";
    } else {
      problems.push_back("[Fdsn] enabled must be 0 or 1; using 1");
    }
  }
  number("maxSpanSeconds", 60, 31LL * 86400, s.maxSpanSeconds);
  number("maxBytes", 1LL << 20, 16LL << 30, s.maxBytes);
  number("maxPostBytes", 1024, 16LL << 20, s.maxPostBytes);
  number("maxSelections", 1, 100000, s.maxSelections);
  return s;
}

}  // namespace trv::net::fdsn
