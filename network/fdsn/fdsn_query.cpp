#include "network/fdsn/fdsn_query.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

namespace trv::net::fdsn {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string lowered(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), lower);
  return out;
}

std::optional<std::string> percentDecoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int v = 0;
      const auto r = std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16);
      if (r.ptr != s.data() + i + 3) return std::nullopt;
      out += static_cast<char>(v);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The long name of each parameter the services take, by every name it may
// be given.
const std::map<std::string, std::string, std::less<>>& aliases() {
  static const std::map<std::string, std::string, std::less<>> names{
      {"starttime", "starttime"}, {"start", "starttime"},     {"endtime", "endtime"},
      {"end", "endtime"},         {"network", "network"},     {"net", "network"},
      {"station", "station"},     {"sta", "station"},         {"location", "location"},
      {"loc", "location"},        {"channel", "channel"},     {"cha", "channel"},
      {"quality", "quality"},     {"minimumlength", "minimumlength"},
      {"longestonly", "longestonly"}, {"format", "format"},   {"nodata", "nodata"},
      {"startbefore", "startbefore"}, {"startafter", "startafter"}, {"endbefore", "endbefore"},
      {"endafter", "endafter"},   {"minlatitude", "minlatitude"}, {"minlat", "minlatitude"},
      {"maxlatitude", "maxlatitude"}, {"maxlat", "maxlatitude"}, {"minlongitude", "minlongitude"},
      {"minlon", "minlongitude"}, {"maxlongitude", "maxlongitude"}, {"maxlon", "maxlongitude"},
      {"latitude", "latitude"},   {"lat", "latitude"},        {"longitude", "longitude"},
      {"lon", "longitude"},       {"minradius", "minradius"}, {"maxradius", "maxradius"},
      {"level", "level"},         {"includerestricted", "includerestricted"},
      {"includeavailability", "includeavailability"}, {"updatedafter", "updatedafter"},
      {"matchtimeseries", "matchtimeseries"}, {"merge", "merge"}, {"mergegaps", "mergegaps"},
      {"orderby", "orderby"},     {"limit", "limit"},         {"show", "show"},
  };
  return names;
}

bool takes(Service service, std::string_view name) {
  static const std::set<std::string, std::less<>> common{"starttime", "endtime",  "network", "station",
                                                         "location",  "channel",  "format",  "nodata"};
  static const std::set<std::string, std::less<>> dataselect{"quality", "minimumlength", "longestonly"};
  static const std::set<std::string, std::less<>> station{
      "startbefore", "startafter", "endbefore",   "endafter",  "minlatitude",       "maxlatitude",
      "minlongitude", "maxlongitude", "latitude", "longitude", "minradius",         "maxradius",
      "level",       "includerestricted", "includeavailability", "updatedafter",    "matchtimeseries"};
  static const std::set<std::string, std::less<>> availability{"quality", "merge", "mergegaps", "orderby",
                                                               "limit",   "show",  "includerestricted"};
  if (common.contains(name)) return true;
  switch (service) {
    case Service::dataselect: return dataselect.contains(name);
    case Service::station: return station.contains(name);
    case Service::availability: return availability.contains(name);
  }
  return false;
}

std::optional<double> number(std::string_view s) {
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc{} || r.ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Splits a comma list of code patterns; "--" is the empty location.
std::optional<std::vector<std::string>> patterns(std::string_view value, bool location, const QueryLimits& limits,
                                                 std::size_t& items, std::string& error) {
  std::vector<std::string> out;
  while (true) {
    const auto comma = value.find(',');
    std::string item(trimmed(value.substr(0, comma)));
    if (location && item == "--") item.clear();
    if (item.size() > limits.maxPatternBytes) {
      error = "a code pattern is longer than " + std::to_string(limits.maxPatternBytes) + " characters";
      return std::nullopt;
    }
    for (const char c : item) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '*' && c != '?' && !(location && c == '-')) {
        error = "code pattern \"" + item + "\" holds a character other than letters, digits, * and ?";
        return std::nullopt;
      }
    }
    if (item.empty() && !location) {
      error = "empty code in a list";
      return std::nullopt;
    }
    out.push_back(std::move(item));
    if (++items > limits.maxSelections) {
      error = "more than " + std::to_string(limits.maxSelections) + " codes and selection lines";
      return std::nullopt;
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return out;
}

// One parameter given, by its long name.
struct Parameters {
  std::map<std::string, std::string, std::less<>> values;
};

class Builder {
 public:
  Builder(Service service, const QueryLimits& limits) : limits_(limits) { query_.service = service; }

  // Adds "name=value"; false with error_ set.
  bool add(std::string_view rawName, std::string value) {
    const std::string name = lowered(rawName);
    const auto alias = aliases().find(name);
    if (alias == aliases().end() || !takes(query_.service, alias->second)) {
      return fail("unknown parameter \"" + std::string(rawName) + "\"");
    }
    if (!given_.values.emplace(alias->second, std::move(value)).second) {
      return fail("parameter \"" + alias->second + "\" given more than once");
    }
    return true;
  }

  ParseResult finish(std::vector<Selection> lines) {
    auto& v = given_.values;
    const auto get = [&v](const char* name) -> const std::string* {
      const auto it = v.find(name);
      return it == v.end() ? nullptr : &it->second;
    };
    const auto time = [&](const char* name, std::optional<std::int64_t>& into) {
      if (const auto* s = get(name)) {
        into = parseFdsnTime(*s);
        if (!into) return fail(std::string("malformed time \"") + *s + "\" for " + name);
      }
      return true;
    };
    const auto real = [&](const char* name, std::optional<double>& into, double low, double high) {
      if (const auto* s = get(name)) {
        into = number(*s);
        if (!into || *into < low || *into > high) {
          into.reset();
          return fail(std::string(name) + " must be a number from " + std::to_string(low) + " to " +
                      std::to_string(high));
        }
      }
      return true;
    };
    std::optional<std::int64_t> start, end;
    if (!time("starttime", start) || !time("endtime", end)) return error();
    if (const auto* s = get("nodata")) {
      if (*s == "204") query_.nodataStatus = 204;
      else if (*s == "404") query_.nodataStatus = 404;
      else if (!fail("nodata must be 204 or 404")) return error();
    }
    const Service svc = query_.service;
    query_.format = svc == Service::dataselect ? "miniseed" : svc == Service::station ? "xml" : "text";
    if (const auto* s = get("format")) {
      const std::string f = lowered(*s);
      const bool ok = svc == Service::dataselect ? f == "miniseed"
                      : svc == Service::station  ? f == "xml" || f == "text"
                                                 : f == "text" || f == "json" || f == "request";
      if (!ok) {
        fail("format \"" + *s + "\" is not served here");
        return error();
      }
      query_.format = f;
    }
    if (const auto* s = get("quality"); s && svc == Service::dataselect) {
      if (*s != "D" && *s != "R" && *s != "Q" && *s != "M" && *s != "B" && *s != "*") {
        fail("quality must be D, R, Q, M or B");
        return error();
      }
    }
    if (svc == Service::station) {
      if (!time("startbefore", query_.startBefore) || !time("startafter", query_.startAfter) ||
          !time("endbefore", query_.endBefore) || !time("endafter", query_.endAfter) ||
          !real("minlatitude", query_.minLatitude, -90, 90) || !real("maxlatitude", query_.maxLatitude, -90, 90) ||
          !real("minlongitude", query_.minLongitude, -180, 180) ||
          !real("maxlongitude", query_.maxLongitude, -180, 180) || !real("latitude", query_.latitude, -90, 90) ||
          !real("longitude", query_.longitude, -180, 180) ||
          !real("minradius", query_.minRadiusDegrees, 0, 180) || !real("maxradius", query_.maxRadiusDegrees, 0, 180)) {
        return error();
      }
      const bool radius = query_.minRadiusDegrees || query_.maxRadiusDegrees;
      if (radius && (!query_.latitude || !query_.longitude)) {
        fail("minradius and maxradius need latitude and longitude");
        return error();
      }
      if (const auto* s = get("level")) {
        const std::string l = lowered(*s);
        if (l == "network") query_.level = Level::network;
        else if (l == "station") query_.level = Level::station;
        else if (l == "channel") query_.level = Level::channel;
        else if (l == "response") query_.level = Level::response;
        else if (!fail("level must be network, station, channel or response")) return error();
      }
      if (query_.format == "text" && query_.level == Level::response) {
        fail("format=text is served for level network, station and channel");
        return error();
      }
    }
    if (svc == Service::availability) {
      if (const auto* s = get("mergegaps")) {
        const auto g = number(*s);
        if (!g || *g < 0) {
          fail("mergegaps must be a number of seconds, 0 or more");
          return error();
        }
        query_.mergeGapsSeconds = *g;
      }
      if (const auto* s = get("merge")) {
        std::size_t items = 0;
        std::string_view rest(*s);
        while (!rest.empty() || items == 0) {
          const std::string item = lowered(trimmed(rest.substr(0, rest.find(','))));
          if (item == "quality") query_.mergeQuality = true;
          else if (item == "samplerate") query_.mergeSampleRate = true;
          else if (item == "overlap") query_.mergeOverlap = true;
          else if (!fail("merge takes quality, samplerate and overlap")) return error();
          ++items;
          if (rest.find(',') == std::string_view::npos) break;
          rest.remove_prefix(rest.find(',') + 1);
        }
      }
      if (const auto* s = get("limit")) {
        std::size_t n = 0;
        const auto r = std::from_chars(s->data(), s->data() + s->size(), n);
        if (r.ec != std::errc{} || r.ptr != s->data() + s->size() || n == 0) {
          fail("limit must be a whole number above 0");
          return error();
        }
        query_.limit = n;
      }
      if (const auto* s = get("orderby")) {
        const std::string o = lowered(*s);
        if (o != "nslc_time_quality_samplerate" && o != "latestupdate" && o != "latestupdate_desc" &&
            o != "timespancount" && o != "timespancount_desc") {
          fail("orderby \"" + *s + "\" is not known");
          return error();
        }
        query_.orderBy = o;
      }
      if (const auto* s = get("show")) {
        if (lowered(*s) != "latestupdate") {
          fail("show takes latestupdate");
          return error();
        }
        query_.showLatestUpdate = true;
      }
    }

    // The selections: POST lines, or one from the code parameters.
    if (lines.empty()) {
      Selection sel;
      std::size_t items = 0;
      std::string why;
      for (const auto& [name, into, location] :
           {std::tuple{"network", &sel.networks, false}, std::tuple{"station", &sel.stations, false},
            std::tuple{"location", &sel.locations, true}, std::tuple{"channel", &sel.channels, false}}) {
        if (const auto* s = get(name)) {
          auto list = patterns(*s, location, limits_, items, why);
          if (!list) {
            fail(why);
            return error();
          }
          *into = std::move(*list);
        }
      }
      if (start) sel.startMicros = *start;
      if (end) sel.endMicros = *end;
      lines.push_back(std::move(sel));
    } else if (start || end || get("network") || get("station") || get("location") || get("channel")) {
      fail("a POST gives codes and times in its selection lines only");
      return error();
    }
    for (const Selection& sel : lines) {
      if (sel.startMicros != kNoStart && sel.endMicros != kNoEnd && sel.endMicros <= sel.startMicros) {
        fail("the end time " + formatFdsnTime(sel.endMicros) + " is not after the start time " +
             formatFdsnTime(sel.startMicros));
        return error();
      }
      if (svc == Service::dataselect) {
        if (sel.startMicros == kNoStart || sel.endMicros == kNoEnd) {
          fail("dataselect needs a start time and an end time");
          return error();
        }
        if (sel.endMicros - sel.startMicros > limits_.maxSpanMicros) {
          return QueryError{413, "the time span asked for is longer than the " +
                                     std::to_string(limits_.maxSpanMicros / 1000000) +
                                     " s that one request may take ([Fdsn] maxSpanSeconds)"};
        }
      }
    }
    query_.selections = std::move(lines);
    return std::move(query_);
  }

  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  QueryError error() const { return QueryError{status_, error_}; }

 private:
  FdsnQuery query_;
  Parameters given_;
  QueryLimits limits_;
  std::string error_;
  int status_ = 400;
};

}  // namespace

bool Selection::matchesCodes(std::string_view net, std::string_view sta, std::string_view loc,
                             std::string_view cha) const {
  const auto any = [](const std::vector<std::string>& list, std::string_view code) {
    return std::ranges::any_of(list, [code](const std::string& p) { return wildcardMatch(p, code); });
  };
  return any(networks, net) && any(stations, sta) && any(locations, loc) && any(channels, cha);
}

bool wildcardMatch(std::string_view pattern, std::string_view text) {
  // Greedy with one back-track point: the last '*' seen.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<std::int64_t> parseFdsnTime(std::string_view s) {
  if (!s.empty() && (s.back() == 'Z' || s.back() == 'z')) s.remove_suffix(1);
  const auto digits = [&s](std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (!digits(0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(5, 2, mo) || s[7] != '-' || !digits(8, 2, d)) {
    return std::nullopt;
  }
  std::int64_t fractionMicros = 0;
  if (s.size() > 10) {
    if ((s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(11, 2, h) || s.size() < 16 || s[13] != ':' ||
        !digits(14, 2, mi)) {
      return std::nullopt;
    }
    if (s.size() > 16) {
      if (s[16] != ':' || !digits(17, 2, sec)) return std::nullopt;
      if (s.size() > 19) {
        if (s[19] != '.' || s.size() == 20 || s.size() > 29) return std::nullopt;
        std::int64_t scale = 100000;
        for (std::size_t i = 20; i < s.size(); ++i) {
          if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
          fractionMicros += (s[i] - '0') * scale;
          scale /= 10;
        }
      }
    }
  }
  using namespace std::chrono;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  const std::int64_t days = sys_days{ymd}.time_since_epoch().count();
  return ((days * 24 + h) * 60 + mi) * 60000000LL + sec * 1000000LL + fractionMicros;
}

std::string formatFdsnTime(std::int64_t micros) {
  if (micros == kNoStart) return "(none)";
  if (micros == kNoEnd) return "(none)";
  using namespace std::chrono;
  const std::int64_t secondsPart = micros >= 0 ? micros / 1000000 : (micros - 999999) / 1000000;
  const std::int64_t fraction = micros - secondsPart * 1000000;
  const sys_seconds t{seconds{secondsPart}};
  const sys_days dayPart = floor<days>(t);
  const year_month_day ymd{dayPart};
  const hh_mm_ss hms{t - dayPart};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%06lldZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()), static_cast<long long>(fraction));
  return buf;
}

ParseResult parseGetQuery(Service service, std::string_view query, const QueryLimits& limits) {
  Builder b(service, limits);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (!pair.empty()) {
      const auto eq = pair.find('=');
      const auto name = percentDecoded(pair.substr(0, eq));
      const auto value = percentDecoded(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
      if (!name || !value) return QueryError{400, "malformed percent-encoding in the query"};
      if (eq == std::string_view::npos || value->empty()) {
        return QueryError{400, "parameter \"" + *name + "\" has no value"};
      }
      // The web page's token is the server's, not a query parameter.
      if (*name != "token" && !b.add(*name, std::string(trimmed(*value)))) return b.error();
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return b.finish({});
}

ParseResult parsePostBody(Service service, std::string_view body, const QueryLimits& limits) {
  Builder b(service, limits);
  std::vector<Selection> lines;
  std::size_t number = 0;
  while (!body.empty()) {
    const auto nl = body.find('\n');
    const std::string_view line = trimmed(body.substr(0, nl));
    ++number;
    body.remove_prefix(nl == std::string_view::npos ? body.size() : nl + 1);
    if (line.empty() || line.starts_with('#')) continue;
    const auto eq = line.find('=');
    if (eq != std::string_view::npos && line.find(' ') > eq) {
      if (!lines.empty()) return QueryError{400, "line " + std::to_string(number) + ": key=value after a selection"};
      if (!b.add(trimmed(line.substr(0, eq)), std::string(trimmed(line.substr(eq + 1))))) return b.error();
      continue;
    }
    std::vector<std::string_view> words;
    std::string_view rest = line;
    while (!rest.empty() && words.size() < 7) {
      const auto sp = rest.find_first_of(" \t");
      words.push_back(rest.substr(0, sp));
      rest = trimmed(sp == std::string_view::npos ? std::string_view() : rest.substr(sp));
    }
    const std::string where = "line " + std::to_string(number) + ": ";
    if (words.size() != 6) return QueryError{400, where + "a selection is NET STA LOC CHA START END"};
    if (lines.size() >= limits.maxSelections) {
      return QueryError{413, "more than " + std::to_string(limits.maxSelections) + " selection lines"};
    }
    Selection sel;
    std::size_t items = 0;
    std::string why;
    auto net = patterns(words[0], false, limits, items, why);
    auto sta = net ? patterns(words[1], false, limits, items, why) : std::nullopt;
    auto loc = sta ? patterns(words[2], true, limits, items, why) : std::nullopt;
    auto cha = loc ? patterns(words[3], false, limits, items, why) : std::nullopt;
    if (!cha) return QueryError{400, where + why};
    const auto start = parseFdsnTime(words[4]);
    const auto end = words[5] == "*" ? std::optional<std::int64_t>(kNoEnd) : parseFdsnTime(words[5]);
    if (!start || !end) return QueryError{400, where + "malformed time"};
    sel.networks = std::move(*net);
    sel.stations = std::move(*sta);
    sel.locations = std::move(*loc);
    sel.channels = std::move(*cha);
    sel.startMicros = *start;
    sel.endMicros = *end;
    lines.push_back(std::move(sel));
  }
  if (lines.empty()) return QueryError{400, "a POST needs at least one selection line NET STA LOC CHA START END"};
  return b.finish(std::move(lines));
}

}  // namespace trv::net::fdsn
