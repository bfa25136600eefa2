#include "network/catalog/fdsn_events.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "detection/travel_time.h"

namespace trv::net::catalog {
namespace {

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto bar = line.find('|');
    out.push_back(line.substr(0, bar));
    if (bar == std::string_view::npos) return out;
    line.remove_prefix(bar + 1);
  }
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::optional<double> number(std::string_view s) {
  s = trim(s);
  double v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

bool digits(std::string_view s, int& out) {
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && ptr == s.data() + s.size() && !s.empty();
}

}  // namespace

std::optional<std::int64_t> isoUtcMicros(std::string_view t) {
  t = trim(t);
  if (!t.empty() && t.back() == 'Z') t.remove_suffix(1);
  if (t.size() < 19 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != ' ') || t[13] != ':' ||
      t[16] != ':') {
    return std::nullopt;
  }
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!digits(t.substr(0, 4), y) || !digits(t.substr(5, 2), mo) || !digits(t.substr(8, 2), d) ||
      !digits(t.substr(11, 2), h) || !digits(t.substr(14, 2), mi) || !digits(t.substr(17, 2), s)) {
    return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  std::int64_t micros = 0;
  if (t.size() > 19) {
    if (t[19] != '.' || t.size() == 20) return std::nullopt;
    std::int64_t scale = 100000;
    for (const char c : t.substr(20)) {
      if (c < '0' || c > '9') return std::nullopt;
      micros += (c - '0') * scale;
      scale /= 10;
    }
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return static_cast<std::int64_t>(::timegm(&tm)) * 1'000'000 + micros;
}

std::string isoUtcText(std::int64_t micros) {
  const std::time_t t = static_cast<std::time_t>(micros >= 0 ? micros / 1'000'000 : -((-micros + 999'999) / 1'000'000));
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

FdsnAnswer readFdsnText(std::string_view body) {
  FdsnAnswer answer;
  while (!body.empty()) {
    const auto end = body.find('\n');
    const std::string_view line = trim(body.substr(0, end));
    body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    const auto f = fields(line);
    if (f.size() < 11) {
      ++answer.badLines;
      continue;
    }
    CatalogEvent e;
    e.eventId = std::string(trim(f[0]));
    const auto origin = isoUtcMicros(f[1]);
    const auto lat = number(f[2]);
    const auto lon = number(f[3]);
    const auto depth = number(f[4]);
    const auto mag = number(f[10]);
    if (e.eventId.empty() || !origin || !lat || !lon || !mag || std::fabs(*lat) > 90 || std::fabs(*lon) > 180) {
      ++answer.badLines;
      continue;
    }
    e.originMicros = *origin;
    e.latitude = *lat;
    e.longitude = *lon;
    e.depthKm = depth.value_or(0.0);
    e.magnitudeType = std::string(trim(f[9]));
    e.magnitude = *mag;
    if (f.size() > 12) e.place = std::string(trim(f[12]));
    answer.events.push_back(std::move(e));
  }
  return answer;
}

std::int64_t longestTravelMicros() {
  return static_cast<std::int64_t>(detection::sTravelSeconds(detection::kLargestFeltRadiusKm, 700.0) * 1e6);
}

std::string eventQueryUrl(const std::string& serviceUrl, const detection::Detection& d, double stationLatitude,
                          double stationLongitude) {
  char params[256];
  std::snprintf(params, sizeof params, "starttime=%s&endtime=%s&latitude=%.4f&longitude=%.4f&maxradius=%.2f",
                isoUtcText(d.startMicros - longestTravelMicros()).c_str(),
                isoUtcText(d.startMicros + 999'999).c_str(), stationLatitude, stationLongitude,
                detection::kLargestFeltRadiusKm / detection::kKmPerDegree);
  const char joiner = serviceUrl.find('?') == std::string::npos ? '?' : '&';
  return serviceUrl + joiner + params + "&format=text&orderby=time";
}

std::optional<detection::CatalogLabel> explainingEvent(const detection::Detection& d, double stationLatitude,
                                                       double stationLongitude, std::span<const CatalogEvent> events,
                                                       double toleranceSeconds) {
  std::optional<detection::CatalogLabel> best;
  double bestGap = toleranceSeconds;
  for (const auto& e : events) {
    if (e.originMicros > d.startMicros) continue;
    const double distance = detection::epicentralDistanceKm(e.latitude, e.longitude, stationLatitude, stationLongitude);
    if (distance > detection::feltRadiusKm(e.magnitude)) continue;
    for (const char phase : {'P', 'S'}) {
      const double travel = phase == 'P' ? detection::pTravelSeconds(distance, e.depthKm)
                                         : detection::sTravelSeconds(distance, e.depthKm);
      const auto arrival = e.originMicros + static_cast<std::int64_t>(std::llround(travel * 1e6));
      const double gap = std::fabs(static_cast<double>(arrival - d.startMicros)) / 1e6;
      if (gap > bestGap) continue;
      bestGap = gap;
      best = detection::CatalogLabel{.eventId = e.eventId,
                                     .originMicros = e.originMicros,
                                     .magnitude = e.magnitude,
                                     .magnitudeType = e.magnitudeType,
                                     .place = e.place,
                                     .depthKm = e.depthKm,
                                     .distanceKm = distance,
                                     .predictedArrivalMicros = arrival,
                                     .phase = phase};
    }
  }
  return best;
}

}  // namespace trv::net::catalog
