// The station, assembled: the one owner of the station's parts for a run.
// The monitor's window, trevalo-station and trevalo-replay each create one
// from the settings and from what only they can supply (a port and the
// reception's user interface, a clock, the shared block, a sound player, a
// place to say things), and keep only what is theirs: the window; the
// signals and the status line; the file input and the CSV output.
//
// The parts, in the order they are built:
//   the network parts' view of the station: the state board and the live
//     sample ring (fed by the receive thread, read by MQTT and the web page)
//   messaging: the MQTT client and the push sender ([Mqtt])
//   the event report worker, and the reports missing since the last run
//   the station: the engine, the recorder, the alerts, the block publisher
//   the detector and the detections table ([Detection])
//   the feed: the miniSEED archive, the SeedLink ring and server ([Network])
//   the network loop (one Asio loop) and the web page ([Web])
//   the reception on the front end's port, with the receive-rate counter
//
// The receive thread's observers run in the order they are added: the feed,
// the detector, then the front end's own (added through station() before start()), then
// the state board and ring, then messaging, so that a class change that
// messaging publishes already finds the new state on the board.
//
// The orderly stop is stop(); its order and the reasons for it are written
// there, in one place.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "acquisition/clock.h"
#include "acquisition/monitor_settings.h"
#include "acquisition/receive_rate_counter.h"
#include "acquisition/serial_reception.h"
#include "acquisition/station.h"
#include "assembly/station_detection.h"
#include "assembly/station_detection_network.h"
#include "assembly/station_feed.h"
#include "assembly/station_metrics.h"
#include "network/core/io_loop.h"
#include "network/core/live_samples.h"
#include "network/core/station_state.h"
#include "network/mqtt/station_messaging.h"
#include "network/web/archive_views.h"
#include "network/web/web_server.h"
#include "platform/thread_priority.h"
#include "reports/report_worker.h"
#include "settings/station_settings.h"

namespace trv::assembly {

using Say = std::function<void(const std::string&)>;

// What the program in front supplies. Everything pointed to must outlive
// the assembly.
struct FrontEnd {
  // The engine's settings, which the front end may change while it runs
  // (AcquisitionSettings::assign); required.
  AcquisitionSettings* engineSettings = nullptr;
  // The folder of Accelerogram/, Observation/ and SeedLink/ (the live
  // feed's ring); a relative archive folder is under it too. Empty, or no
  // clock: the station records nothing.
  std::filesystem::path dataDir{};
  // The folder that holds Sounds/.
  std::filesystem::path soundsBase = ".";
  // The mapped shared block; nullptr: nothing is published.
  std::byte* block = nullptr;
  // Plays the alerts; nullptr: silent.
  SoundPlayer* player = nullptr;
  // The recordings' time stamps; nullptr: no recorder.
  Clock* clock = nullptr;
  // Lines of the feed and of messaging, from any thread; must be
  // thread-safe and must not block for long. Required.
  Say say{};
  // Lines of the report worker, the recorder's close hook and the web page;
  // the service queues them behind the recording lines that its main thread
  // says. Empty: `say`.
  Say sayInOrder{};
  // What to say of each event report made or failed (on the worker's
  // thread). Empty: describeReportOutcome's line through `sayInOrder`.
  std::function<void(const reports::ReportOutcome&)> reportOutcome{};
};

// How this run uses its parts, besides the settings.
struct RunOptions {
  // Event reports of the closed recordings with these options; none: no
  // report worker. The station's settings name the shown scale and, in the
  // monitor, the plot's language (reportOptionsOf).
  std::optional<reports::ReportOptions> reports{};
  // Drop: live reception never waits for the report queue (a full one
  // drops a report, counted). Wait: a file replay, where every recording
  // gets its report and runs repeat exactly.
  reports::EventReportWorker::Overflow reportOverflow = reports::EventReportWorker::Overflow::Drop;
  // Make the reports that a crash or a power loss left out, in the
  // background, one at a time whenever the worker is idle.
  bool makeMissingReports = false;
  // The feed of a file replay: frame times from this UTC time on, 10 ms a
  // frame (see StationFeedOptions); its progress line on a terminal.
  std::optional<std::int64_t> replayStartMicros{};
  std::string progressProgram{};
  // The frames come at the board's pace (a port, a paced replay): each is
  // timed by its arrival. False: a file read as fast as it goes, timed 10 ms
  // apart from the first (see StationDetectionOptions).
  bool pacedFrames = true;
};

// The report options that follow the station's settings: the recordings'
// intensity column is on the setting's scale; `plotLanguage`: the plot in
// the settings' language (the monitor's window) instead of the locale's.
reports::ReportOptions reportOptionsOf(const MonitorSettings& settings, bool plotLanguage);

// The receive thread of a program that is the station: named
// "trv-receive", its priority raised (the only thread raised: a frame comes
// every 10 ms and the board never sends one again); `raised` hears how that
// went (may be empty). The user-interface thread is never touched.
ReceptionHooks receiveThreadHooks(std::function<void(platform::ThreadPriority)> raised = {});

// How the stop goes (see stop()).
struct StopPlan {
  // At most this long for the event reports still queued (a window that
  // closes must not hang on them; what is left is said as not made); none:
  // every one is made.
  std::optional<std::chrono::milliseconds> reportDrainLimit{};
  // Wait until the alerts have played out (the service, the replay); the
  // window goes at once.
  bool waitForAlerts = true;
  // At most this long for the catalog's queries still to come (a file
  // replay, whose detections are named before it ends); none: a query in
  // hand is abandoned.
  std::optional<std::chrono::milliseconds> catalogDrainLimit{};
};

// What the stop found lost; empty lines: nothing.
struct StopResult {
  std::string recordings;  // "accelerogram data lost: ..."
  std::string network;     // the archive's and the ring's losses
};

class StationAssembly {
 public:
  // Builds every part that the settings turn on (nothing starts yet; the
  // lines of messaging's settings are said here). The station's name, the
  // broker's and the page's settings come from `settings`; the engine's
  // own from frontEnd.engineSettings.
  StationAssembly(const StationSettings& settings, FrontEnd frontEnd, RunOptions run = {});
  StationAssembly(const StationAssembly&) = delete;
  StationAssembly& operator=(const StationAssembly&) = delete;

  // Starts the parts: the feed (archive and SeedLink listener), the state
  // feed and messaging's observers, MQTT, the web page, the reports missing
  // since the last run. Call once, after the front end has added its
  // observers and before reception starts. False, with the reason, when the
  // archive and the live feed cannot run (bad station codes): everything
  // else runs. A port that is taken (SeedLink, web) is said, and the
  // station runs on without that part.
  bool start(std::string& error);

  // The reception of the front end's port, on the assembly's station and
  // receive-rate counter; `ui` must outlive the assembly. Once, before
  // start() or after it.
  SerialReception& receiveOn(ReceptionPort& port, ReceptionUi& ui, ReceptionHooks hooks = {});

  // The orderly stop; see the definition for the order. Idempotent: a
  // second call finds nothing left to do.
  StopResult stop(const StopPlan& plan);

  Station& station() { return *station_; }
  const Station& station() const { return *station_; }
  // nullptr before receiveOn().
  SerialReception* reception() { return reception_.get(); }
  ReceiveRateCounter& rateCounter() { return counter_; }
  // nullptr when there is no report worker.
  reports::EventReportWorker* reports() { return reports_ ? &*reports_ : nullptr; }
  // Reports asked for but not made (failed, or dropped from a full queue).
  std::uint64_t reportsNotMade() const;
  const StationFeed* feed() const { return feed_.get(); }
  // The station's detections; nullptr when [Detection] is off.
  detection::DetectionBook* detections() { return detection_ ? &detection_->book() : nullptr; }
  // The web server's port, 0 when the page is not served.
  std::uint16_t webPort() const;
  // The text of /metrics (any thread), empty when the metrics are off.
  std::function<std::string()> metricsText();

  // The language the web page follows (the service's settings reload).
  void setLanguage(int languageNumber) { language_.store(languageNumber); }

 private:
  void startReportBacklog();
  void startWebPage();
  void wireDetections(const StationSettings& settings, detection::DetectionBook& book);
  net::IoLoop& networkLoop();
  void sayInOrder(const std::string& line) const;

  FrontEnd frontEnd_;
  RunOptions run_;
  std::atomic<int> language_;  // read on the web loop
  net::web::WebSettings webSettings_;
  // The archive's helicorder and traces on the page (archive and page on).
  std::optional<net::web::ArchiveViewsOptions> archiveViewsOptions_;
  net::fdsn::FdsnSettings fdsnSettings_;
  feed::NetworkSettings networkSettings_;  // the FDSN services' codes and archive
  bool stateFeed_;  // the board is read by messaging or the page
  bool started_ = false;
  bool stopped_ = false;

  // Declared in the order of their lifetimes: each part outlives the ones
  // below it, which hold pointers to it or observe it. A front end that
  // ends without stop() (an exception on the way) still has the threads
  // ended in this order by the members' destructors.
  // The network parts' view of the station outlives the messaging and the
  // web server that read it, and the station whose observers feed it.
  net::StationStateBoard stateBoard_;
  net::LiveSampleRing liveRing_;
  // The one Asio loop of the SeedLink feed and the web page, made when one
  // of them is on; it outlives both.
  std::unique_ptr<net::IoLoop> loop_;
  // The metrics of /metrics ([Web] metrics with the page): they read the
  // parts below at each scrape from the web server, which stops first, and
  // are told of every closed recording and every record SeedLink sends.
  std::unique_ptr<StationMetrics> metrics_;
  std::optional<net::StationMessaging> messaging_;
  // The detector outlives the report worker, which hands it each report
  // made, and the station, whose frame observer feeds it.
  std::unique_ptr<StationDetection> detection_;
  // The detections' exchange with the peers and the catalog's queries: they
  // hand detections to messaging and read the detections table (which must
  // outlive this member).
  std::optional<StationDetectionNetwork> detectionNetwork_;
  // Before the station: its recorder hands closed files to the worker,
  // whose outcomes go to messaging.
  std::optional<reports::EventReportWorker> reports_;
  std::jthread backlog_;  // hands the reports missing at the start to the worker
  std::unique_ptr<Station> station_;
  std::unique_ptr<StationFeed> feed_;
  // Outlives the web server, whose sessions queue work on it.
  std::unique_ptr<net::web::ArchiveViews> archiveViews_;
  std::unique_ptr<net::web::WebServer> web_;
  ReceiveRateCounter counter_;
  std::unique_ptr<StationReceptionWork> work_;
  // Last: destroyed first, so the receive loop is joined and the port
  // closed while the station still exists.
  std::unique_ptr<SerialReception> reception_;
};

}  // namespace trv::assembly
