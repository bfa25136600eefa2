#include "assembly/station_assembly.h"

#include <utility>
#include <vector>

#include "acquisition/thread_naming.h"
#include "assembly/station_state_feed.h"
#include "assembly/station_steps.h"
#include "network/fdsn/fdsn_service.h"
#include "platform/thread_name.h"

namespace trv::assembly {

namespace fs = std::filesystem;

reports::ReportOptions reportOptionsOf(const MonitorSettings& settings, bool plotLanguage) {
  reports::ReportOptions options;
  if (plotLanguage) options.language = settings.langNo;
  // Any scale setting but 0 is Mercalli, as for the receive loop.
  options.shownScale = settings.siSel != 0 ? Scale::Mmi : Scale::Jma;
  return options;
}

ReceptionHooks receiveThreadHooks(std::function<void(platform::ThreadPriority)> raised) {
  ReceptionHooks hooks;
  hooks.startThread = [raised = std::move(raised)](std::function<void()> body) {
    return std::jthread([raised, body = std::move(body)] {
      platform::nameCurrentThread("trv-receive");
      const platform::ThreadPriority priority = platform::raiseCurrentThreadPriority();
      if (raised) raised(priority);
      body();
    });
  };
  return hooks;
}

StationAssembly::StationAssembly(const StationSettings& settings, FrontEnd frontEnd, RunOptions run)
    : frontEnd_(std::move(frontEnd)),
      run_(std::move(run)),
      language_(settings.monitor.langNo),
      webSettings_(settings.web),
      fdsnSettings_(settings.fdsn),
      networkSettings_(settings.network),
      stateFeed_(settings.messaging.mqtt.enabled || settings.web.enabled) {
  // The engine's threads (the recorder's writer, the alerts' playback, the
  // receive-rate tick) carry names in top -H and perf.
  setThreadNamer(&platform::nameCurrentThread);
  const Say say = frontEnd_.say;

  for (const std::string& problem : settings.valueProblems) say(problem);
  if (webSettings_.enabled && webSettings_.metrics) metrics_ = std::make_unique<StationMetrics>();
  messaging_.emplace(settings.messaging, settings.file, stateBoard_, say);

  if (run_.reports) {
    reports_.emplace(
        *run_.reports,
        [this](const reports::ReportOutcome& outcome) {
          if (frontEnd_.reportOutcome) {
            frontEnd_.reportOutcome(outcome);
          } else {
            sayInOrder(reports::describeReportOutcome(outcome));
          }
          messaging_->reportMade(outcome);
          if (detection_) detection_->reportMade(outcome);
        },
        reports::EventReportWorker::kDefaultCapacity, run_.reportOverflow);
  }

  station_ = std::make_unique<Station>(*frontEnd_.engineSettings, StationOutputs{
                                                                      .block = frontEnd_.block,
                                                                      .player = frontEnd_.player,
                                                                      .soundsBase = frontEnd_.soundsBase,
                                                                      .dataDir = frontEnd_.dataDir,
                                                                      .clock = frontEnd_.clock,
                                                                  });
  if (frontEnd_.block != nullptr) station_->publisher().clear();  // as the window's start-up does
  if (WaveRecorder* recorder = station_->recorder(); recorder != nullptr && (reports_ || metrics_)) {
    WaveRecorder::ClosedSink toReports;
    if (reports_) {
      toReports = reports::queueClosedRecordings(*reports_, [this](const std::string& line) { sayInOrder(line); });
    }
    recorder->setClosedSink([metrics = metrics_.get(), toReports](const fs::path& file, bool whole) {
      if (metrics != nullptr) metrics->recordingClosed(whole);
      if (toReports) toReports(file, whole);
    });
  }

  // The feed's frame observer comes first of all.
  const feed::NetworkSettings& network = settings.network;
  if (network.archiveEnabled && settings.web.enabled) {
    archiveViewsOptions_ = net::web::ArchiveViewsOptions{
        .archiveRoot = network.archiveDir,
        .station = {network.network, network.station, network.location, ""},
        .dataDir = frontEnd_.dataDir,
        .helicorder = settings.helicorder,
        .retentionDays = network.retentionDays,
        .writeDailyFiles = !run_.replayStartMicros,
        .say = [this](const std::string& line) { sayInOrder(line); },
        .nowMicros = {}};
  }
  if (network.archiveEnabled || network.seedLinkEnabled) {
    StationFeedOptions options;
    options.settings = network;
    options.dataDir = frontEnd_.dataDir;
    options.say = say;
    options.replayStartMicros = run_.replayStartMicros;
    options.progressProgram = run_.progressProgram;
    if (metrics_) options.recordSent = [metrics = metrics_.get()](std::int64_t micros) { metrics->recordSent(micros); };
    feed_ = std::make_unique<StationFeed>(*station_, network.seedLinkEnabled ? &networkLoop() : nullptr,
                                          std::move(options));
  }
  // The detector, right after the feed (the service's journal says each
  // detection).
  if (settings.detection.enabled) {
    detection_ = std::make_unique<StationDetection>(
        *station_, StationDetectionOptions{.settings = settings.detection,
                                           .dataDir = frontEnd_.dataDir,
                                           .replayStartMicros = run_.replayStartMicros,
                                           .pacedFrames = run_.pacedFrames,
                                           .clock = frontEnd_.clock,
                                           .say = say,
                                           .journal = [this](const std::string& line) { sayInOrder(line); }});
    wireDetections(settings, detection_->book());
  }
  if (metrics_) {
    StationMetricParts& parts = metrics_->parts();
    parts.station = station_.get();
    parts.board = &stateBoard_;  // fed whenever the page is on
    parts.feed = feed_.get();
    parts.messaging = &*messaging_;
    parts.reports = reports_ ? &*reports_ : nullptr;
  }
}

// The detections table's way out (peers, catalog, messaging): built by the
// constructor, where the table is made, after messaging and before its
// start, so that the peers' topic is subscribed at the first connect.
void StationAssembly::wireDetections(const StationSettings& settings, detection::DetectionBook& book) {
  detectionNetwork_.emplace(settings.detectionNetwork, settings.network, *messaging_, book, frontEnd_.say);
}

net::IoLoop& StationAssembly::networkLoop() {
  if (!loop_) {
    loop_ = std::make_unique<net::IoLoop>();
    loop_->start();
  }
  return *loop_;
}

void StationAssembly::sayInOrder(const std::string& line) const {
  if (frontEnd_.sayInOrder) {
    frontEnd_.sayInOrder(line);
  } else {
    frontEnd_.say(line);
  }
}

bool StationAssembly::start(std::string& error) {
  if (started_) return true;
  started_ = true;
  bool feedRuns = true;
  if (feed_ && !feed_->start(error)) feedRuns = false;
  // The network parts' view of the station: the state at each refresh and
  // every sample, published by the receive thread without waiting. Only
  // when something reads it: MQTT or the web page (the ring only for the
  // page).
  if (stateFeed_) {
    attachStationState(*station_, &stateBoard_, webSettings_.enabled ? &liveRing_ : nullptr,
                       [this](net::StationState& s) {
                         s.receiveCount = counter_.framesPerSecond.load(std::memory_order_relaxed);
                         s.checksumFailures = station_->assembler().badChecksums();
                         s.framesLost = station_->frameLoss().framesLost();
                         if (const auto t = feed_ ? feed_->timingState() : std::nullopt) {
                           s.timingKnown = true;
                           s.clockSynchronised = t->synchronised;
                           s.clockErrorSeconds = t->clockErrorSeconds;
                           s.boardRatePpm = t->boardRatePpm;
                           s.timingSpreadSeconds = t->residualSpreadSeconds;
                         }
                       });
  }
  messaging_->attach(*station_);  // after the board: a class change finds the new state there
  messaging_->start();
  startWebPage();
  if (run_.makeMissingReports) startReportBacklog();
  return feedRuns;
}

// The station's web page, when [Web] turns it on. A port that is taken is
// said, and the station runs on without the page.
void StationAssembly::startWebPage() {
  if (!webSettings_.enabled) return;
  if (archiveViewsOptions_) archiveViews_ = std::make_unique<net::web::ArchiveViews>(*archiveViewsOptions_);
  // The FDSN web services on the same server: the archive, the live feed's
  // newest records and the station's metadata.
  std::shared_ptr<const net::fdsn::FdsnService> fdsn;
  if (fdsnSettings_.enabled) {
    fdsn = std::make_shared<const net::fdsn::FdsnService>(
        fdsnSettings_,
        net::fdsn::FdsnSources{
            .archiveRoot = networkSettings_.archiveEnabled ? networkSettings_.archiveDir : fs::path(),
            .ring = feed_ ? feed_->ring() : nullptr,
            .network = networkSettings_,
            .say = [this](const std::string& line) { sayInOrder(line); }});
  }
  web_ = std::make_unique<net::web::WebServer>(
      networkLoop(), webSettings_,
      net::web::WebSources{.board = &stateBoard_,
                           .ring = &liveRing_,
                           .recordingsFolder = frontEnd_.dataDir / "Accelerogram",
                           .languageNumber = [this] { return language_.load(); },
                           .archive = archiveViews_.get(),
                           .detectionsJson = [this] {
                             return detectionNetwork_ ? detectionNetwork_->recentJson() : std::string("[]");
                           },
                           .say = [this](const std::string& line) { sayInOrder(line); },
                           .metricsText = metricsText(),
                           .fdsn = std::move(fdsn)});
  if (metrics_) metrics_->parts().web = web_.get();  // before the first scrape can come
  std::string error;
  if (!web_->start(error)) {
    frontEnd_.say("web page not served: " + error);
    if (metrics_) metrics_->parts().web = nullptr;
    web_.reset();
    return;
  }
  frontEnd_.say("web page at " + web_->pageAddress());
}

std::uint16_t StationAssembly::webPort() const { return web_ ? web_->port() : 0; }

std::function<std::string()> StationAssembly::metricsText() {
  if (!metrics_) return {};
  return [metrics = metrics_.get()] { return metrics->text(); };
}

// Recordings left without their report by a crash or a power loss: made on
// the report worker, one at a time whenever it has nothing else to do, so
// that live recordings always find room in its queue. A thread of its own
// waits for that; the start goes on at once.
void StationAssembly::startReportBacklog() {
  if (!reports_) return;
  std::vector<fs::path> backlog = recordingsWithoutReport(frontEnd_.dataDir);
  if (backlog.empty()) return;
  frontEnd_.say(std::to_string(backlog.size()) + " recordings in " + (frontEnd_.dataDir / "Accelerogram").string() +
                " have no event report (interrupted by a crash or a power loss?): making them in the background");
  backlog_ = std::jthread([this, backlog = std::move(backlog)](std::stop_token stop) {
    platform::nameCurrentThread("trv-backlog");
    for (const fs::path& record : backlog) {
      while (!stop.stop_requested() && !reports_->drainFor(std::chrono::milliseconds(200))) {
      }
      if (stop.stop_requested()) return;
      reports_->push(record);
    }
  });
}

SerialReception& StationAssembly::receiveOn(ReceptionPort& port, ReceptionUi& ui, ReceptionHooks hooks) {
  work_ = std::make_unique<StationReceptionWork>(*station_);
  reception_ = std::make_unique<SerialReception>(port, *work_, ui, counter_.frameCount, std::move(hooks));
  return *reception_;
}

std::uint64_t StationAssembly::reportsNotMade() const {
  return reports_ ? reports_->failed() + reports_->dropped() : 0;
}

// The orderly stop. Each step needs the one before it done:
//  1. No more old reports are queued: the backlog thread ends.
//  2. The receive loop ends and is joined, and the port closes: no frame
//     comes any more, so nothing feeds the recorder, the feed or the
//     network parts' view from here on.
//  3. The recording in progress is closed and every queued row is on disk;
//     its close hands the file to the report worker. The alerts play out
//     (unless the window is closing).
//     The detector ends the detection under way and writes what is queued.
//  4. The feed packs and writes the archive's and the live feed's last
//     partial records and closes the SeedLink listener.
//  5. The report of the recording just closed is made (in the window, for
//     a bounded time), so that its "report_ready" and push message still
//     go out.
//  6. The detections' exchange with other stations and the catalog's
//     queries end (a replay first waits a bounded time for the queries
//     still to come; otherwise a query in hand is abandoned), their threads joined, so
//     that nothing hands messaging a detection any more. Messaging says
//     "offline" and sends the events still queued (about two seconds at
//     most), its thread joined.
//  7. The web page closes its sockets, and the network loop ends.
StopResult StationAssembly::stop(const StopPlan& plan) {
  StopResult result;
  if (stopped_) return result;
  stopped_ = true;
  backlog_.request_stop();
  if (backlog_.joinable()) backlog_.join();
  if (reception_) reception_->CloseAtExit();
  if (WaveRecorder* recorder = station_->recorder()) {
    recorder->close();
    recorder->waitIdle();
  }
  if (plan.waitForAlerts) station_->alerts().waitForPlaybacks();
  result.recordings = recorderLossLine(*station_);
  // The detection under way ends with the last frame and is written before
  // the last report is made, which it labels.
  if (detection_) {
    detection_->stop();
    if (const std::uint64_t lost = detection_->lost(); lost != 0) {
      if (!result.recordings.empty()) result.recordings += "; ";
      result.recordings += "detections: " + std::to_string(lost) + " rows or labels not written";
    }
  }
  if (feed_) {
    feed_->stop();
    result.network = feed_->lossSummary();
  }
  if (reports_) {
    if (plan.reportDrainLimit) {
      reports_->drainFor(*plan.reportDrainLimit);
    } else {
      reports_->drain();
    }
  }
  if (detectionNetwork_) {
    if (net::catalog::CatalogLabeller* catalog = detectionNetwork_->catalog(); catalog && plan.catalogDrainLimit) {
      const auto until = std::chrono::steady_clock::now() + *plan.catalogDrainLimit;
      while (catalog->pending() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    detectionNetwork_->stop();
  }
  messaging_->stop();
  if (web_) web_->stop();
  archiveViews_.reset();  // a day being drawn is finished first
  if (loop_) loop_->stop();
  return result;
}

}  // namespace trv::assembly
