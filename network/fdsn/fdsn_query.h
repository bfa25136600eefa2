// The requests of the FDSN web services, parsed without sockets: the query
// string of a GET ("net=XX&sta=TRV*&start=2024-01-02T03:04:05Z&...") or the
// body of a POST (one "key=value" per line, then one
// "NET STA LOC CHA START END" per line), checked against the parameters each
// service takes and against the limits of [Fdsn].
//
// Codes take the wildcards '*' (any run) and '?' (one character) and comma
// lists; the location "--" stands for an empty one. Times are UTC
// "YYYY-MM-DD", "YYYY-MM-DDThh:mm:ss" with up to nine digits of fraction
// (kept to microseconds) and an optional "Z".
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace trv::net::fdsn {

enum class Service { dataselect, station, availability };

inline constexpr std::int64_t kNoStart = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t kNoEnd = std::numeric_limits<std::int64_t>::max();

// Codes and a time window: a stream is asked for when each of its codes
// matches one pattern of the list and its data overlaps [startMicros, endMicros).
struct Selection {
  std::vector<std::string> networks{"*"}, stations{"*"}, locations{"*"}, channels{"*"};
  std::int64_t startMicros = kNoStart;
  std::int64_t endMicros = kNoEnd;

  bool matchesCodes(std::string_view net, std::string_view sta, std::string_view loc, std::string_view cha) const;
  bool overlaps(std::int64_t beginMicros, std::int64_t lastMicros) const {
    return lastMicros >= startMicros && beginMicros < endMicros;
  }
};

enum class Level { network, station, channel, response };

struct FdsnQuery {
  Service service = Service::dataselect;
  std::vector<Selection> selections;  // at least one
  int nodataStatus = 204;             // 204 or 404
  std::string format;                 // "miniseed", "xml", "text", "json"

  // station
  Level level = Level::station;
  std::optional<std::int64_t> startBefore, startAfter, endBefore, endAfter;
  std::optional<double> minLatitude, maxLatitude, minLongitude, maxLongitude;
  std::optional<double> latitude, longitude, minRadiusDegrees, maxRadiusDegrees;

  // availability
  double mergeGapsSeconds = 0.0;
  bool mergeQuality = false, mergeSampleRate = false, mergeOverlap = false;
  std::size_t limit = 0;  // rows; 0: no limit
  std::string orderBy = "nslc_time_quality_samplerate";
  bool showLatestUpdate = false;
};

// What a request may ask, from [Fdsn].
struct QueryLimits {
  std::int64_t maxSpanMicros = 2LL * 86400 * 1000000;  // dataselect: end - start of one selection
  std::size_t maxSelections = 1000;                   // POST lines and comma items together
  std::size_t maxPatternBytes = 64;                   // one code pattern
};

struct QueryError {
  int status = 400;  // 400 or 413
  std::string message;
};

using ParseResult = std::variant<FdsnQuery, QueryError>;

// A GET's query string (without the '?'), percent-encoded as sent.
ParseResult parseGetQuery(Service service, std::string_view query, const QueryLimits& limits);
// A POST's body.
ParseResult parsePostBody(Service service, std::string_view body, const QueryLimits& limits);

// UTC microseconds of an FDSN time; nullopt when malformed.
std::optional<std::int64_t> parseFdsnTime(std::string_view text);
// "YYYY-MM-DDThh:mm:ss.ffffffZ".
std::string formatFdsnTime(std::int64_t micros);
// '*' and '?' wildcards, ASCII case ignored; linear in memory, O(n*m) at worst.
bool wildcardMatch(std::string_view pattern, std::string_view text);

}  // namespace trv::net::fdsn
