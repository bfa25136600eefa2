#include "network/web/web_settings.h"

#include <boost/asio/ip/address.hpp>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <type_traits>

namespace trv::net::web {
namespace {

std::optional<long> integer(const SettingLookup& lookup, const std::string& key) {
  const auto text = lookup(key);
  if (!text) return std::nullopt;
  long value = 0;
  const char* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, value);
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

WebSettings readWebSettings(const SettingLookup& lookup, bool enabledByDefault, std::vector<std::string>& problems) {
  WebSettings s;
  s.enabled = enabledByDefault;
  // A whole number within [low, high], else the value keeps its default and
  // the line says so (the token is never quoted: it is not read here).
  const auto number = [&](const char* key, long low, long high, auto& into) {
    if (!lookup(key)) return;
    const auto v = integer(lookup, key);
    if (v && *v >= low && *v <= high) {
      into = static_cast<std::remove_reference_t<decltype(into)>>(*v);
      return;
    }
    problems.push_back("[Web] " + std::string(key) + " must be a whole number from " + std::to_string(low) + " to " +
                       std::to_string(high) + "; using " + std::to_string(into));
  };
  const auto flag = [&](const char* key, bool& into) {
    if (!lookup(key)) return;
    if (const auto v = integer(lookup, key); v && (*v == 0 || *v == 1)) {
      into = *v == 1;
    } else {
      problems.push_back("[Web] " + std::string(key) + " must be 0 or 1; using " + std::string(into ? "1" : "0"));
    }
  };
  flag("enabled", s.enabled);
  flag("metrics", s.metrics);
  if (const auto v = lookup("address"); v && !v->empty()) s.address = *v;
  number("port", 0, 65535, s.port);
  if (const auto v = lookup("token")) s.token = *v;
  number("maxConnections", 1, 10000, s.maxConnections);
  number("timeoutSeconds", 1, 3600, s.timeoutSeconds);
  if (const auto v = lookup("hostNames")) {
    std::string name;
    for (const char c : *v + ",") {
      if (c == ',' || c == ' ') {
        if (!name.empty()) s.hostNames.push_back(name);
        name.clear();
      } else {
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
    }
  }
  return s;
}

bool readableByOthers(const std::string& settingsFile) {
  std::error_code ec;
  const auto mode = std::filesystem::status(settingsFile, ec).permissions();
  if (ec) return false;
  using std::filesystem::perms;
  return (mode & (perms::group_read | perms::others_read)) != perms::none;
}

bool isLoopbackAddress(const std::string& address) {
  boost::system::error_code ec;
  const auto parsed = boost::asio::ip::make_address(address, ec);
  return !ec && parsed.is_loopback();
}

std::string checkWebSettings(const WebSettings& settings) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(settings.address, ec);
  if (ec) return "[Web] address \"" + settings.address + "\" is not an IP address";
  if (!isLoopbackAddress(settings.address) && settings.token.empty()) {
    return "[Web] address " + settings.address +
           " reaches beyond this machine: set [Web] token first (the page is not served without it)";
  }
  return {};
}

}  // namespace trv::net::web
