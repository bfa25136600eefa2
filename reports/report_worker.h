// The worker that makes event reports off the reception path: a bounded
// queue of finished record files and one thread that takes them in order.
//
// push() only copies a path into the queue under a short lock and never
// waits for a report (with Overflow::Drop, the mode for live reception): if
// the queue is full the report is dropped and counted, never a frame. A
// file replay, where nothing arrives in real time, uses Overflow::Wait so
// that every recording gets its report and the results are the same run
// after run. Each outcome, made or failed (a bad record, a full disk, a
// dropped or abandoned report), goes to the sink on the worker thread, with
// no lock held; the owner shows it (standard error, the window's message
// area).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "acquisition/wave_recorder.h"
#include "reports/event_report.h"

namespace trv::reports {

class EventReportWorker {
 public:
  using Sink = std::function<void(const ReportOutcome&)>;
  // Makes one report; makeEventReport with the worker's options unless a
  // test puts something else in.
  using Job = std::function<ReportOutcome(const std::filesystem::path&)>;
  enum class Overflow { Drop, Wait };

  static constexpr std::size_t kDefaultCapacity = 32;

  EventReportWorker(ReportOptions options, Sink sink, std::size_t capacity = kDefaultCapacity,
                    Overflow overflow = Overflow::Drop);
  EventReportWorker(Job job, Sink sink, std::size_t capacity = kDefaultCapacity, Overflow overflow = Overflow::Drop);
  // Finishes the report in hand; queued ones are reported to the sink as not
  // made. Call drain() first to have all of them made.
  ~EventReportWorker();
  EventReportWorker(const EventReportWorker&) = delete;
  EventReportWorker& operator=(const EventReportWorker&) = delete;

  // The options of the reports made from now on (the station's language
  // or scale changed); only for a worker made with ReportOptions.
  void setOptions(ReportOptions options);

  // Queues the report of a finished record. Drop: false if the queue is
  // full (the report is dropped, counted and later reported). Wait: blocks
  // until there is room.
  bool push(std::filesystem::path record);
  // Blocks until every report queued so far has been made or has failed.
  void drain();
  // The same, for at most `limit` (a window closing must not hang on a
  // queue of reports). False if reports were still queued or in hand.
  bool drainFor(std::chrono::milliseconds limit);

  std::uint64_t made() const;
  std::uint64_t failed() const;   // bad records, write failures, exceptions
  // Of those failed, the reports of good records that could not be written
  // (ReportOutcome::notWritten): lost writes, to be counted as such.
  std::uint64_t notWritten() const;
  std::uint64_t dropped() const;  // queue full

 private:
  void run(std::stop_token stop);
  ReportOutcome runJob(const std::filesystem::path& record);

  ReportOptions options_;  // guarded by mutex_
  Job job_;
  Sink sink_;
  std::size_t capacity_;
  Overflow overflow_;

  mutable std::mutex mutex_;
  std::condition_variable_any wake_;  // worker: an entry or a stop
  std::condition_variable room_;      // Wait pushes and drain: an entry taken or finished
  std::deque<std::filesystem::path> queue_;
  bool busy_ = false;                 // a report is being made
  std::uint64_t made_ = 0;
  std::uint64_t failed_ = 0;
  std::uint64_t notWritten_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t droppedReported_ = 0;
  std::filesystem::path lastDropped_;
  std::jthread thread_;  // last: stops and joins before the members above go
};

// The recorder's hook that hands each closed recording to the worker: a
// whole one is queued; for one that is not whole there is no report, and
// `say` gets the line that tells so. Runs on the recorder's writer thread.
WaveRecorder::ClosedSink queueClosedRecordings(EventReportWorker& worker,
                                               std::function<void(const std::string&)> say);

}  // namespace trv::reports
