#include "detection/network_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

namespace trv::detection {
namespace {

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string shown(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

// A number from `low` to `high`: a value out of range is clamped, one that
// is no number keeps the default; both said.
template <typename Number>
void readNumber(const DetectionLookup& lookup, const char* key, Number& value, Number low, Number high,
                std::vector<std::string>& problems) {
  const auto raw = lookup(key);
  if (!raw) return;
  const std::string text = trimmed(*raw);
  Number n{};
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  const std::string range = " must be " + shown(low) + " to " + shown(high);
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty() ||
      (std::is_floating_point_v<Number> && !std::isfinite(static_cast<double>(n)))) {
    if (ec == std::errc::result_out_of_range) {
      value = text.starts_with('-') ? low : high;
      problems.push_back(std::string("[Detection] ") + key + range + "; using " + shown(value));
      return;
    }
    problems.push_back(std::string("[Detection] ") + key + range + "; \"" + text + "\" is no number, using " +
                       shown(value));
    return;
  }
  if (n < low || n > high) {
    value = std::clamp(n, low, high);
    problems.push_back(std::string("[Detection] ") + key + range + "; using " + shown(value));
    return;
  }
  value = n;
}

}  // namespace

std::string_view alertOnName(AlertOn a) {
  switch (a) {
    case AlertOn::Confirmed: return "confirmed";
    case AlertOn::Earthquake: return "earthquake";
    case AlertOn::Intensity: break;
  }
  return "intensity";
}

DetectionNetworkSettings readDetectionNetworkSettings(const DetectionLookup& lookup,
                                                      std::vector<std::string>& problems) {
  DetectionNetworkSettings s;
  if (auto v = lookup("PeerTopic")) {
    const std::string topic = trimmed(*v);
    // A filter of its own: '#' only as the last level, '+' only as a whole level.
    bool ok = !topic.empty() && topic.size() <= 256;
    for (std::size_t i = 0; ok && i < topic.size(); ++i) {
      const bool levelStart = i == 0 || topic[i - 1] == '/';
      const bool levelEnd = i + 1 == topic.size() || topic[i + 1] == '/';
      if (topic[i] == '+' && !(levelStart && levelEnd)) ok = false;
      if (topic[i] == '#' && !(levelStart && i + 1 == topic.size())) ok = false;
    }
    if (ok) {
      s.peerTopic = topic;
    } else {
      problems.push_back("[Detection] PeerTopic \"" + topic + "\" is no MQTT topic filter; using " + s.peerTopic);
    }
  }
  readNumber(lookup, "MinStations", s.minStations, 1, 100, problems);
  readNumber(lookup, "CoordinatePrecision", s.coordinateDecimals, 0, 6, problems);
  readNumber(lookup, "WindowMarginSeconds", s.windowMarginSeconds, 0.0, 600.0, problems);
  readNumber(lookup, "FixedWindowSeconds", s.fixedWindowSeconds, 1.0, 3600.0, problems);
  if (auto v = lookup("CatalogUrl")) {
    const std::string url = trimmed(*v);
    if (url.empty() || url.starts_with("http://") || url.starts_with("https://")) {
      s.catalogUrl = url;
    } else {
      problems.push_back("[Detection] CatalogUrl is not an http or https URL; no catalog names");
    }
  }
  readNumber(lookup, "CatalogFirstDelay", s.catalogFirstDelaySeconds, 0, 3600, problems);
  readNumber(lookup, "CatalogSecondDelay", s.catalogSecondDelaySeconds, 0, 3600, problems);
  readNumber(lookup, "CatalogTimeout", s.catalogTimeoutSeconds, 1, 120, problems);
  readNumber(lookup, "CatalogToleranceSeconds", s.catalogToleranceSeconds, 1.0, 600.0, problems);
  if (auto v = lookup("AlertOn")) {
    const std::string word = trimmed(*v);
    if (word == "intensity") {
      s.alertOn = AlertOn::Intensity;
    } else if (word == "confirmed") {
      s.alertOn = AlertOn::Confirmed;
    } else if (word == "earthquake") {
      s.alertOn = AlertOn::Earthquake;
    } else {
      problems.push_back("[Detection] AlertOn must be intensity, confirmed or earthquake; using intensity");
    }
  }
  return s;
}

}  // namespace trv::detection
