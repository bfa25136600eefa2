#include "network/seedlink/seedlink_protocol.h"

#include "feed/station_xml.h"

#include <libmseed.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace trv::net::seedlink {

Command parseCommand(std::string_view line) {
  Command c;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
    if (end > at) {
      std::string word(line.substr(at, end - at));
      if (c.verb.empty()) {
        for (char& ch : word) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        c.verb = std::move(word);
      } else {
        c.arguments.push_back(std::move(word));
      }
    }
    at = end;
  }
  return c;
}

bool wildcardMatch(std::string_view pattern, std::string_view text) {
  // '?' one character, '*' any run (patterns are at most a few characters:
  // the plain recursion is bounded by the command line's length).
  if (pattern.empty()) return text.empty();
  if (pattern.front() == '*')
    return wildcardMatch(pattern.substr(1), text) || (!text.empty() && wildcardMatch(pattern, text.substr(1)));
  if (text.empty()) return false;
  if (pattern.front() != '?' && std::toupper(static_cast<unsigned char>(pattern.front())) != text.front()) return false;
  return wildcardMatch(pattern.substr(1), text.substr(1));
}

std::optional<Selector> parseSelector(std::string_view text) {
  Selector s;
  if (!text.empty() && text.front() == '!') {
    s.negated = true;
    text.remove_prefix(1);
  }
  const std::size_t dot = text.find('.');
  std::string_view stream = text.substr(0, dot);
  if (dot != std::string_view::npos) {
    const std::string_view type = text.substr(dot + 1);
    if (type.size() != 1) return std::nullopt;
    s.type = static_cast<char>(std::toupper(static_cast<unsigned char>(type[0])));
    if (std::string_view("DETCLO?").find(s.type) == std::string_view::npos) return std::nullopt;
  }
  if (stream.size() == 5) {
    s.location = std::string(stream.substr(0, 2));
    if (s.location == "--" || s.location == "  ") s.location = "";
    else if (s.location == "??") s.location = "*";
    stream.remove_prefix(2);
  } else {
    s.location = "*";
  }
  if (stream.size() != 3) return std::nullopt;
  for (char ch : stream)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '?') return std::nullopt;
  for (char ch : s.location)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '?' && ch != '*') return std::nullopt;
  s.channel = std::string(stream);
  return s;
}

bool selected(const std::vector<Selector>& selectors, std::string_view location, std::string_view channel) {
  bool any = false, positive = false;
  for (const Selector& s : selectors) {
    const bool typeOk = s.type == 'D' || s.type == '?';
    const bool locOk = s.location == "*" || wildcardMatch(s.location, location);
    const bool match = typeOk && locOk && wildcardMatch(s.channel, channel);
    if (s.negated) {
      if (match) return false;
    } else {
      positive = true;
      any |= match;
    }
  }
  return positive ? any : true;
}

std::optional<std::int64_t> parseTime(std::string_view text) {
  int f[6] = {0, 1, 1, 0, 0, 0};
  int n = 0;
  std::size_t at = 0;
  for (;;) {
    if (n == 6) return std::nullopt;  // a seventh field
    const std::size_t end = std::min(text.find(',', at), text.size());
    const auto r = std::from_chars(text.data() + at, text.data() + end, f[n]);
    if (r.ec != std::errc() || r.ptr != text.data() + end) return std::nullopt;
    ++n;
    if (end == text.size()) break;
    at = end + 1;
  }
  if (n < 3) return std::nullopt;
  using namespace std::chrono;
  const year_month_day ymd{year{f[0]}, month{static_cast<unsigned>(f[1])}, day{static_cast<unsigned>(f[2])}};
  if (!ymd.ok() || f[3] < 0 || f[3] > 23 || f[4] < 0 || f[4] > 59 || f[5] < 0 || f[5] > 60) return std::nullopt;
  const auto t = sys_days{ymd} + hours{f[3]} + minutes{f[4]} + seconds{f[5]};
  return duration_cast<microseconds>(t.time_since_epoch()).count();
}

namespace {
using feed::xmlEscaped;

// "YYYY/MM/DD hh:mm:ss.ffff" as SeedLink INFO documents write times.
std::string infoTime(std::int64_t micros) {
  using namespace std::chrono;
  const sys_time<microseconds> t{microseconds{micros}};
  const sys_days d = floor<days>(t);
  const year_month_day ymd{d};
  const hh_mm_ss hms{t - d};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d/%02u/%02u %02d:%02d:%02d.%04d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()), static_cast<int>(hms.subseconds().count() / 100));
  return buf;
}

std::string hex6(std::uint32_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06X", v & feed::kSequenceMask);
  return buf;
}
}  // namespace

namespace {
// <?xml ...?> and the opening <seedlink> element that every INFO document
// starts with.
void openDocument(std::ostringstream& x, const StationInfo& st) {
  x << "<?xml version=\"1.0\"?>\n<seedlink software=\"SeedLink v3.1 (" << xmlEscaped(st.software)
    << ")\" organization=\"" << xmlEscaped(st.organization) << "\" started=\"" << infoTime(st.startedMicros)
    << "\">\n";
}

void openStation(std::ostringstream& x, const StationInfo& st, const feed::RecordRing& ring) {
  x << "  <station name=\"" << xmlEscaped(st.station) << "\" network=\"" << xmlEscaped(st.network)
    << "\" description=\"" << xmlEscaped(st.description) << "\" begin_seq=\"" << hex6(ring.oldestSequence())
    << "\" end_seq=\"" << hex6(ring.nextSequence()) << "\" stream_check=\"enabled\"";
}

const char* yesNo(bool b) { return b ? "yes" : "no"; }

void writeConnection(std::ostringstream& x, const ConnectionInfo& c) {
  x << "    <connection host=\"" << xmlEscaped(c.host) << "\" port=\"" << c.port << "\" ctime=\""
    << infoTime(c.connectedMicros) << "\" begin_seq=\"" << hex6(c.beginSequence) << "\" current_seq=\""
    << hex6(c.currentSequence) << "\" sequence_gaps=\"0\" txcount=\"" << c.packetsSent << "\" totBytes=\""
    << c.bytesSent << "\" begin_seq_valid=\"" << yesNo(c.streaming) << "\" realtime=\"" << yesNo(c.realtime)
    << "\" end_of_data=\"" << yesNo(c.endOfData) << "\">\n";
  if (c.windowBeginMicros || c.windowEndMicros) {
    x << "      <window";
    if (c.windowBeginMicros) x << " begin=\"" << infoTime(*c.windowBeginMicros) << "\"";
    if (c.windowEndMicros) x << " end=\"" << infoTime(*c.windowEndMicros) << "\"";
    x << "/>\n";
  }
  for (const auto& s : c.selectors) x << "      <selector pattern=\"" << xmlEscaped(s) << "\"/>\n";
  x << "    </connection>\n";
}
}  // namespace

std::string infoXml(std::string_view level, const StationInfo& st, const feed::RecordRing& ring,
                    const std::vector<ConnectionInfo>& connections) {
  const bool stations = level == "STATIONS", streams = level == "STREAMS", links = level == "CONNECTIONS";
  if (level != "ID" && level != "CAPABILITIES" && !stations && !streams && !links) return {};
  std::ostringstream x;
  openDocument(x, st);
  if (level == "CAPABILITIES") {
    for (const char* cap : {"dialup", "multistation", "window-extraction", "info:id", "info:capabilities",
                            "info:stations", "info:streams", "info:connections"})
      x << "  <capability name=\"" << cap << "\"/>\n";
  }
  if (stations) {
    openStation(x, st, ring);
    x << "/>\n";
  }
  if (streams) {
    openStation(x, st, ring);
    x << ">\n";
    for (const auto& s : ring.streams())
      x << "    <stream location=\"" << xmlEscaped(s.location) << "\" seedname=\"" << xmlEscaped(s.channel)
        << "\" type=\"D\" begin_time=\"" << infoTime(s.beginMicros) << "\" end_time=\"" << infoTime(s.endMicros)
        << "\" begin_recno=\"" << s.firstSequence << "\" end_recno=\"" << s.lastSequence
        << "\" gap_check=\"disabled\" gap_treshold=\"0\"/>\n";
    x << "  </station>\n";
  }
  if (links) {
    // Every connection of the one station this server has.
    openStation(x, st, ring);
    x << ">\n";
    for (const auto& c : connections) writeConnection(x, c);
    x << "  </station>\n";
  }
  x << "</seedlink>\n";
  return x.str();
}

std::string infoErrorXml(std::string_view level, const StationInfo& st) {
  std::ostringstream x;
  openDocument(x, st);
  x << "  <error level=\"" << xmlEscaped(std::string(level)) << "\" message=\"INFO level not served by this station\"/>\n"
    << "</seedlink>\n";
  return x.str();
}

namespace {
struct InfoPacking {
  std::vector<std::array<std::uint8_t, feed::kPacketBytes>> packets;
};

void collectInfo(char* record, int length, void* data) {
  auto* packing = static_cast<InfoPacking*>(data);
  std::array<std::uint8_t, feed::kPacketBytes> p{};
  std::memcpy(p.data(), "SLINFO *", 8);
  std::memcpy(p.data() + 8, record, std::min<std::size_t>(static_cast<std::size_t>(length), feed::kRecordBytes));
  packing->packets.push_back(p);
}
}  // namespace

std::vector<std::array<std::uint8_t, feed::kPacketBytes>> infoPackets(const std::string& xml,
                                                                     const StationInfo& st, const char* channel) {
  InfoPacking packing;
  MSRecord* msr = msr_init(nullptr);
  std::snprintf(msr->network, sizeof msr->network, "%s", st.network.c_str());
  std::snprintf(msr->station, sizeof msr->station, "%s", st.station.c_str());
  std::snprintf(msr->channel, sizeof msr->channel, "%s", channel);
  msr->dataquality = 'D';
  msr->reclen = static_cast<int>(feed::kRecordBytes);
  msr->encoding = DE_ASCII;
  msr->byteorder = 1;
  msr->sampletype = 'a';
  msr->samprate = 0;
  msr->starttime = st.startedMicros;
  std::vector<char> text(xml.begin(), xml.end());
  msr->datasamples = text.data();
  msr->numsamples = static_cast<int64_t>(text.size());
  int64_t packed = 0;
  msr_pack(msr, collectInfo, &packing, &packed, 1, 0);
  msr->datasamples = nullptr;
  msr_free(&msr);
  if (!packing.packets.empty()) packing.packets.back()[7] = ' ';  // the last one
  return packing.packets;
}

}  // namespace trv::net::seedlink
