// The text side of SeedLink 3.1, as pure functions: command lines, stream
// selectors, time arguments, and the INFO answers (XML carried in miniSEED
// log records).
//
// A data packet on the wire is 520 bytes: "SL", six upper-case hex digits of
// the record's sequence number, then the 512-byte miniSEED record. An INFO
// packet is "SLINFO *" (more follow) or "SLINFO  " (the last one) followed by
// a 512-byte record of ASCII text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feed/record_ring.h"

namespace trv::net::seedlink {

struct Command {
  std::string verb;  // upper case
  std::vector<std::string> arguments;
};
// Splits a line (without its CR/LF) at spaces; verb in upper case.
Command parseCommand(std::string_view line);

// "?" matches any one character, "*" any run of them (STATION patterns).
bool wildcardMatch(std::string_view pattern, std::string_view text);

// A selector: [LL]CCC[.T]; '?' wildcards; "--" or "  " stand for an empty
// location; type D (data) only, others select nothing of ours.
struct Selector {
  std::string location;  // empty: any location
  std::string channel;
  char type = 'D';
  bool negated = false;  // leading '!'
};
std::optional<Selector> parseSelector(std::string_view text);
// With no selectors every data stream is selected.
bool selected(const std::vector<Selector>& selectors, std::string_view location, std::string_view channel);

// "YYYY,MM,DD,hh,mm,ss" (fields after the day may be left out) in UTC µs.
std::optional<std::int64_t> parseTime(std::string_view text);

struct StationInfo {
  std::string network, station, description;
  std::string software = "trevalo-station";
  std::string organization = "Desktop seismometer station";
  std::int64_t startedMicros = 0;
};

// One client connection as INFO CONNECTIONS describes it.
struct ConnectionInfo {
  std::string host;
  std::uint16_t port = 0;
  std::int64_t connectedMicros = 0;  // UTC µs
  std::uint32_t beginSequence = 0;   // where streaming started
  std::uint32_t currentSequence = 0;  // the next record it will be sent
  std::uint64_t packetsSent = 0, bytesSent = 0;
  bool streaming = false;
  bool realtime = false;   // has caught up with the newest record
  bool endOfData = false;  // a FETCH or a time window has ended
  std::optional<std::int64_t> windowBeginMicros, windowEndMicros;
  std::vector<std::string> selectors;  // as the client sent them
};

// The INFO document of a level (ID, CAPABILITIES, STATIONS, STREAMS,
// CONNECTIONS; upper case); empty for a level this server does not offer.
std::string infoXml(std::string_view level, const StationInfo& station, const feed::RecordRing& ring,
                    const std::vector<ConnectionInfo>& connections = {});
// The answer to a level this server does not offer (GAPS, ALL, unknown
// ones): the server's identification and an <error> element, sent in INFO
// packets whose record channel is "ERR", so that a client waiting for an
// INFO answer gets one.
std::string infoErrorXml(std::string_view level, const StationInfo& station);

inline constexpr const char* kInfoChannel = "LOG";
inline constexpr const char* kInfoErrorChannel = "ERR";

// The document cut into INFO packets of 520 bytes each, the records of
// channel `channel` (kInfoChannel or kInfoErrorChannel).
std::vector<std::array<std::uint8_t, feed::kPacketBytes>> infoPackets(const std::string& xml,
                                                                     const StationInfo& station,
                                                                     const char* channel = kInfoChannel);

}  // namespace trv::net::seedlink
