// Steps of a run that every front end of the station takes the same way:
// the data folders, the recordings left without their report, the orderly
// stop of a reception and the end of the recordings.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "acquisition/serial_reception.h"
#include "acquisition/station.h"

namespace trv::assembly {

// Creates dataDir/Accelerogram and dataDir/Observation (as the window's
// start-up does). False with a one-line reason when either is not a folder
// afterwards.
bool createDataFolders(const std::filesystem::path& dataDir, std::string& error);

// The recordings of dataDir/Accelerogram that have no event report: every
// YYYYMMDD-hhmmss.csv without its YYYYMMDD-hhmmss.txt beside it (a recording
// cut short by a crash or a power loss, or closed while the report queue
// was full), oldest first. Only regular files count; nothing is opened.
std::vector<std::filesystem::path> recordingsWithoutReport(const std::filesystem::path& dataDir);

// The stop command followed by the timer's stop completion: asks a running
// loop to end and, every 10 ms until the stop has completed (port purged and
// closed, recording closed), calls `eachTick` (may be empty).
void stopReception(SerialReception& reception, const std::function<void()>& eachTick = {});

// The recorder's losses as one line ("accelerogram data lost: ..."), or an
// empty string when it lost nothing (or there is none).
std::string recorderLossLine(const Station& station);

// At the end of a run: ends an open recording, waits until every queued row
// is on disk and every alert has played out. Returns recorderLossLine().
std::string finishRecordings(Station& station);

}  // namespace trv::assembly
