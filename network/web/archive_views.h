// The archive as the web page shows it: the helicorder of a UTC day
// (reports/helicorder.h) and stretches of the three acceleration channels
// for a closer look, both read from the SDS archive (feed/sds_reader.h),
// with the station's recordings (Accelerogram/) and detections
// (Detections/detections.csv) marked.
//
//   [Helicorder]
//   channel=HNZ          the channel drawn when a request names none (HNZ, HNN or HNE)
//   minutesPerLine=30    15 or 30
//
// Requests are checked on the network loop (prepare()); the drawing and
// reading run on one worker thread of this object, one at a time, so a day's
// plot never holds the loop up. Drawn days are cached (today's for a
// minute, as it grows). When a UTC day ends the worker writes the day's
// helicorder of each acceleration channel into the archive folder,
// Helicorder/NET.STA.LOC.CHAN.YYYY-MM-DD.png (written beside and renamed
// into place), and removes those older than the archive keeps its days.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "feed/mseed_packer.h"
#include "network/web/web_settings.h"
#include "reports/helicorder.h"

namespace trv::net::web {

struct HelicorderSettings {
  std::string channel = "HNZ";
  int minutesPerLine = 30;
};

// The [Helicorder] section: an unknown channel keeps HNZ, a line length
// other than 15 or 30 is taken to the nearer of them; both said in
// `problems`.
HelicorderSettings readHelicorderSettings(const SettingLookup& lookup, std::vector<std::string>& problems);

struct ArchiveViewsOptions {
  std::filesystem::path archiveRoot;  // the SDS archive
  feed::StreamId station;             // network, station, location (the channel is asked for)
  std::filesystem::path dataDir;      // Accelerogram/ and Detections/ beneath it
  HelicorderSettings helicorder;
  int retentionDays = 30;  // helicorder files kept as long as the archive's day files; 0: all
  bool writeDailyFiles = true;
  std::function<void(const std::string&)> say;  // any thread; may be empty
  std::function<std::int64_t()> nowMicros;      // UTC µs; empty: the system clock
};

// One answer: an HTTP status, its content type and body.
struct ArchiveAnswer {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
};

class ArchiveViews {
 public:
  using Job = std::function<ArchiveAnswer()>;

  explicit ArchiveViews(ArchiveViewsOptions options);
  ~ArchiveViews();  // ends the worker (a job being drawn is finished first)
  ArchiveViews(const ArchiveViews&) = delete;
  ArchiveViews& operator=(const ArchiveViews&) = delete;

  // Whether `path` is one of ours ("/api/helicorder", "/api/traces").
  static bool handles(std::string_view path);
  // Checks a request's query: an answer at once (400 with the reason, a
  // cached picture) or the job that makes it on the worker.
  std::variant<ArchiveAnswer, Job> prepare(std::string_view path, std::string_view query);
  // Queues a job; `done` gets its answer on the worker thread. False when
  // too many wait already (the caller answers 503).
  bool submit(Job job, std::function<void(ArchiveAnswer)> done);

  // The day's helicorder of `channel`: the PNG, or nothing when the archive
  // holds no day file of it (error says why). For the tests and the daily
  // files; on the caller's thread.
  std::optional<std::string> drawDay(std::int64_t dayStartMicros, const std::string& channel, std::string& error);
  // Writes the finished days' files still missing (the worker does this as
  // each day ends); returns how many were written.
  int writeFinishedDays();
  std::filesystem::path dailyFile(std::int64_t dayStartMicros, const std::string& channel) const;

  // The stretch [startMicros, +seconds) of HNE, HNN, HNZ reduced to
  // `points` columns, with the intensity over time: JSON.
  ArchiveAnswer traces(std::int64_t startMicros, int seconds, int points);

 private:
  struct Waiting {
    Job job;
    std::function<void(ArchiveAnswer)> done;
  };
  struct Cached {
    std::string png;
    std::int64_t madeMicros = 0;
  };
  void run(std::stop_token stop);
  std::int64_t now() const;
  void say(const std::string& line) const {
    if (options_.say) options_.say(line);
  }
  std::vector<reports::HelicorderMark> marksBetween(std::int64_t beginMicros, std::int64_t endMicros) const;

  ArchiveViewsOptions options_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Waiting> queue_;
  std::map<std::string, Cached> cache_;  // guarded by mutex_
  std::int64_t lastDayChecked_ = INT64_MIN;
  std::jthread worker_;  // last: started once the rest is ready
};

}  // namespace trv::net::web
