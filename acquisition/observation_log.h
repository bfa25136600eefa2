// The observation log: one line per minute with the four environment texts,
// appended to a file per local date, Observation/YYYYMMDD.txt under the data
// folder. Plain ASCII, no byte order mark, CR LF line ends:
//
//   2026-12-16,12:34:00, 23.4, 45.6,1013.25,1020.10,0,0<CR><LF>
//
// Called on the user-interface thread at every tick of the window's 10 ms
// timer. The file is opened, written and closed for each line and never
// held open between minutes. The folder is created by the window's start-up;
// one removed while the station runs is made again for the next line. A
// FIFO, a link or anything but a regular file at the file's path loses the
// minute's line (OpenFailed) rather than blocking or writing elsewhere.
#pragma once

#include <filesystem>
#include <string>

#include "acquisition/live_values.h"
#include "acquisition/local_time.h"

namespace trv {

enum class ObservationTick {
  NotDue,      // not the first tick of a minute, or logging is switched off
  Written,     // the line was appended
  OpenFailed,  // the file could not be opened: this minute's line is lost
  WriteFailed, // the line could not be written completely; a part of it
               // that reached the file is cut off again
};

// True for the results that lost the minute's line; callers count them (the
// headless service and the replay report the count).
inline bool lostLine(ObservationTick t) {
  return t == ObservationTick::OpenFailed || t == ObservationTick::WriteFailed;
}

class ObservationLog {
 public:
  // One tick: writes the line of this minute when the second differs from the
  // previous tick's, the second is 0 and obsWrite is 1.
  static ObservationTick tick(const LocalTime& now, int previousSecond, int obsWrite,
                              const LogTexts& texts, const std::filesystem::path& dataDir);

  // "%04d-%02d-%02d,%02d:%02d:%02d" of the time.
  static std::string timeStamp(const LocalTime& now);
  // The line with its CR LF.
  static std::string line(const LocalTime& now, const LogTexts& texts);
  // dataDir/Observation/YYYYMMDD.txt
  static std::filesystem::path filePath(const std::filesystem::path& dataDir, const LocalTime& now);
};

}  // namespace trv
