// The JSON the page and the API speak. Every message of the live socket is
// one text frame holding one object with a "type":
//
//   {"type":"state", ...the /api/state object...}
//   {"type":"samples","stream":S,"first":N,"count":K,"lastMicros":T,
//    "x":[...],"y":[...],"z":[...],"i":[...]}
//
// "samples" carries K consecutive samples, sequence numbers first..first+K-1
// (100 a second; a jump from the last batch's end means samples were
// skipped) of the stream S (one per start of the server: its sequence
// numbers begin again at 1, so a page that meets another S starts
// afresh), x/y/z in gal and i the real-time intensity, each rounded to
// 0.001; lastMicros is the arrival time of the last one, microseconds since
// 1970 UTC.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "network/core/live_samples.h"
#include "network/core/station_state.h"
#include "network/web/recordings.h"

namespace trv::net::web {

// The state older than this is shown as "not receiving": the receive thread
// publishes four times a second while frames arrive and not at all without.
inline constexpr std::int64_t kStaleStateMillis = 2000;

// The page's language code of the station's language number (0 Japanese,
// 1 English, 2 traditional Chinese, 3 simplified Chinese, 4 Korean; any
// other number reads as English, as the monitor does).
const char* languageCode(int languageNumber);

// /api/state: `state` as published (version 0: nothing yet), judged at
// `nowMillis` (UTC).
std::string stateJson(const StationState& state, std::uint64_t version, std::int64_t nowMillis, int languageNumber,
                      bool asMessage);

// One "samples" message of `stream`; `samples` consecutive and not empty.
std::string samplesMessage(const std::vector<LiveSample>& samples, const std::string& stream);

// /api/recordings: [{"name","csvBytes","summary","plot","files":[...]}...]
std::string recordingsJson(const std::vector<RecordingEntry>& entries);

// /api/recordings/<name>: the entry and its summary text (null without one).
std::string recordingJson(const RecordingEntry& entry, const std::optional<std::string>& summary);

}  // namespace trv::net::web
