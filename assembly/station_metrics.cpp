#include "assembly/station_metrics.h"

#include <prometheus/histogram.h>

#include <chrono>

#include "feed/clock_quality.h"

namespace trv::assembly {

namespace {

using net::metrics::ScrapeSet;

std::int64_t utcMillisNow() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

double number(std::uint64_t value) { return static_cast<double>(value); }
double flag(bool value) { return value ? 1.0 : 0.0; }

// Upper bounds of the feed latency's buckets, seconds: a live record holds
// one second of samples and goes out within milliseconds of its packing;
// the upper ones catch a loop or a client that falls behind.
const prometheus::Histogram::BucketBoundaries kLatencyBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                                 0.5,   1.0,  2.5,   5.0,  10.0, 30.0};

void gatherReception(const StationMetricParts& p, ScrapeSet& set) {
  if (p.board != nullptr) {
    net::StationState s = p.board->snapshot();
    // Four refreshes a second while frames arrive; an older record (or none
    // yet) means no reception, and its motion values say nothing now.
    const bool fresh = p.board->version() != 0 && utcMillisNow() - s.utcMillis <= net::kStateStaleMillis;
    if (!fresh) s = net::withoutReception(std::move(s));
    set.counter("trevalo_frames_received_total", "Frames accepted since the start.", number(s.framesReceived));
    set.gauge("trevalo_receiving", "1 while frames arrive, else 0.", flag(s.receiving));
    set.gauge("trevalo_receive_frames_per_second", "Frames accepted in the last whole second (100 when all arrive).",
              s.receiveCount);
    set.gauge("trevalo_recording", "1 while an accelerogram is being recorded, else 0.", flag(s.recording));
    set.gauge("trevalo_intensity", "Latest seismic intensity (peak of the last display refresh, a quarter second) on "
              "the station's scale; NaN without reception.", s.intensity, {{"scale", s.scale}});
    set.gauge("trevalo_intensity_class", "Latest intensity class on the station's scale (0..9).", s.intensityClass,
              {{"scale", s.scale}});
    set.gauge("trevalo_pga_meters_per_second_squared",
              "Latest peak ground acceleration (vector, peak of the last display refresh); NaN without reception.",
              s.pgaGal / 100.0);
  }
  if (p.station != nullptr) {
    set.counter("trevalo_frames_lost_total", "Frame periods in which no good frame arrived.",
                number(p.station->frameLoss().framesLost()));
    set.counter("trevalo_checksum_failures_total", "42-byte frame attempts whose checksum failed.",
                number(p.station->assembler().badChecksums()));
  }
}

void gatherFiles(const StationMetricParts& p, std::uint64_t made, std::uint64_t broken, ScrapeSet& set) {
  constexpr const char* kLost = "trevalo_lost_writes_total";
  constexpr const char* kLostHelp = "Items that could not be written, by kind (rows, files, records, samples, frames).";
  if (const WaveRecorder* recorder = p.station != nullptr ? p.station->recorder() : nullptr) {
    set.counter("trevalo_recordings_made_total", "Accelerograms closed with every row written.", number(made));
    set.counter("trevalo_recordings_failed_total",
                "Accelerograms whose file could not be created or that lost writes.",
                number(broken + recorder->unopenedRecordings()));
    set.counter(kLost, kLostHelp, number(recorder->droppedRows()), {{"kind", "accelerogram_rows_dropped"}});
    set.counter(kLost, kLostHelp, number(recorder->failedRows()), {{"kind", "accelerogram_rows_failed"}});
    set.counter(kLost, kLostHelp, number(recorder->unopenedRecordings()), {{"kind", "accelerogram_files_unopened"}});
    set.counter(kLost, kLostHelp, number(recorder->writeFailures()), {{"kind", "accelerogram_write_failures"}});
  }
  if (p.reports != nullptr) {
    set.counter("trevalo_reports_made_total", "Event reports made.", number(p.reports->made()));
    set.counter("trevalo_reports_failed_total", "Event reports that failed (bad record, write failure).",
                number(p.reports->failed()));
    set.counter("trevalo_reports_dropped_total", "Event reports dropped from a full queue.",
                number(p.reports->dropped()));
    set.counter(kLost, kLostHelp, number(p.reports->notWritten()), {{"kind", "report_files"}});
  }
  if (p.feed != nullptr && p.feed->feed() != nullptr) {
    const feed::Feed& f = *p.feed->feed();
    const FeedLosses losses = p.feed->losses();
    set.counter("trevalo_archive_records_written_total", "miniSEED records written to the archive.",
                number(f.recordsWritten()));
    set.counter("trevalo_archive_records_failed_total", "miniSEED records the archive could not write.",
                number(f.recordsLost()));
    set.counter(kLost, kLostHelp, number(losses.archiveRecords), {{"kind", "archive_records"}});
    set.counter(kLost, kLostHelp, number(losses.ringRecordsNotSaved), {{"kind", "seedlink_ring_records"}});
    set.counter(kLost, kLostHelp, number(losses.samplesNotPacked), {{"kind", "samples_not_packed"}});
    set.counter(kLost, kLostHelp, number(f.framesDropped()), {{"kind", "feed_frames_dropped"}});
  }
}

void gatherNetwork(const StationMetricParts& p, ScrapeSet& set) {
  if (const auto* seedLink = p.feed != nullptr ? p.feed->seedLink() : nullptr) {
    set.gauge("trevalo_seedlink_clients", "SeedLink clients connected.", number(seedLink->clients()));
    set.counter("trevalo_seedlink_sent_bytes_total", "Bytes sent to SeedLink clients.", number(seedLink->bytesSent()));
    set.counter("trevalo_seedlink_clients_dropped_total", "SeedLink clients dropped (too slow, nonsense, floods).",
                number(seedLink->clientsDropped()));
  }
  if (p.messaging != nullptr) {
    if (const net::MqttClient* mqtt = p.messaging->mqtt()) {
      set.gauge("trevalo_mqtt_connected", "1 while connected to the MQTT broker, else 0.", flag(mqtt->connected()));
      set.gauge("trevalo_mqtt_queued_messages", "Events and alerts waiting for the broker.", number(mqtt->queued()));
      set.counter("trevalo_mqtt_dropped_messages_total", "Events and alerts dropped from a full queue.",
                  number(mqtt->dropped()));
      set.counter("trevalo_mqtt_connects_total", "Connections made to the broker.", number(mqtt->connects()));
    }
    if (const net::PushSender* push = p.messaging->push()) {
      set.gauge("trevalo_push_queued_messages", "Push messages waiting to be sent.", number(push->queued()));
      set.counter("trevalo_push_sent_messages_total", "Push messages sent.", number(push->sent()));
      set.counter("trevalo_push_failed_messages_total", "Push messages given up after every try.",
                  number(push->failed()));
      set.counter("trevalo_push_dropped_messages_total", "Push messages dropped from a full queue.",
                  number(push->dropped()));
    }
  }
  if (p.web != nullptr) {
    const net::web::WebCounters c = p.web->counters();
    set.gauge("trevalo_web_connections", "Open web connections (HTTP and live sockets).", c.connectionsOpen);
    set.gauge("trevalo_web_connection_limit", "Web connections allowed at once.", c.connectionLimit);
    set.gauge("trevalo_web_live_clients", "Live sockets of the web page.", c.liveClients);
    set.counter("trevalo_web_connections_refused_total", "Web connections refused, every slot busy.",
                number(c.connectionsRefused));
    set.counter("trevalo_web_requests_refused_total", "Web requests answered with 4xx.", number(c.requestsRefused));
    set.counter("trevalo_web_live_clients_dropped_total", "Live sockets dropped because they fell behind.",
                number(c.liveClientsDropped));
  }
}

void gatherClock(const StationMetricParts& p, ScrapeSet& set) {
  const feed::ClockQuality q = feed::systemClockQuality();
  set.gauge("trevalo_clock_locked", "1 while the system clock is synchronised within 100 ms, else 0.",
            flag(q.locked));
  set.gauge("trevalo_clock_timing_quality_ratio", "The records' timing quality (blockette 1001), 0..1.",
            q.percent / 100.0);
  if (const auto timing = boardTimingOf(p.feed)) {
    if (timing->clockErrorSeconds >= 0.0)
      set.gauge("trevalo_clock_error_seconds", "The system clock's estimated error (the kernel's).",
                timing->clockErrorSeconds);
    set.gauge("trevalo_board_rate_hertz", "The board's frame rate as measured against the clock.",
              timing->boardRateHertz);
    set.gauge("trevalo_arrival_spread_seconds",
              "Standard deviation of the frames' arrival times about the fitted line (delivery jitter).",
              timing->residualSpreadSeconds);
  }
}

}  // namespace

std::optional<BoardTiming> boardTimingOf(const StationFeed* feed) {
  if (feed == nullptr) return std::nullopt;
  const auto state = feed->timingState();
  if (!state || !state->fitted) return std::nullopt;
  // The feed's rate is in parts per million against the nominal 100 frames
  // a second; the kernel's error is -1 when it gives none.
  return BoardTiming{.clockErrorSeconds = state->clockErrorSeconds,
                     .boardRateHertz = 100.0 * (1.0 + state->boardRatePpm * 1e-6),
                     .residualSpreadSeconds = state->residualSpreadSeconds};
}

StationMetrics::StationMetrics(std::chrono::milliseconds cacheFor)
    : exposition_([this](net::metrics::ScrapeSet& set) { gather(set); }, cacheFor) {
  feedLatency_ = &prometheus::BuildHistogram()
                      .Name("trevalo_feed_latency_seconds")
                      .Help("Time from a SeedLink record's end (its last sample) to its sending, for clients "
                            "streaming in real time.")
                      .Register(exposition_.registry())
                      .Add({}, kLatencyBuckets);
}

void StationMetrics::recordingClosed(bool whole) {
  (whole ? recordingsMade_ : recordingsBroken_).fetch_add(1, std::memory_order_relaxed);
}

void StationMetrics::recordSent(std::int64_t closeToSendMicros) {
  feedLatency_->Observe(static_cast<double>(closeToSendMicros) / 1e6);
}

void StationMetrics::gather(net::metrics::ScrapeSet& set) const {
  gatherReception(parts_, set);
  gatherFiles(parts_, recordingsMade_.load(std::memory_order_relaxed),
              recordingsBroken_.load(std::memory_order_relaxed), set);
  gatherNetwork(parts_, set);
  gatherClock(parts_, set);
  net::metrics::gatherProcess(set);
}

}  // namespace trv::assembly
