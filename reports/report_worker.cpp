/*
 * One worker thread takes record paths from a bounded queue in order, runs the job on each outside
 * the lock, counts the outcome and hands it to the sink. push, drain and drainFor share mutex_
 * with that thread: wake_ rouses the thread for a new entry or a stop, and room_ rouses waiting
 * pushes and drains when an entry is taken or finished. After a stop, the thread sends each path
 * still queued to the sink as not made.
 */
#include "reports/report_worker.h"
#include "platform/thread_name.h"

#include <exception>
#include <utility>

namespace trv::reports {

EventReportWorker::EventReportWorker(ReportOptions options, Sink sink, std::size_t capacity, Overflow overflow)
    : EventReportWorker(
          [this](const std::filesystem::path& record) {
            // Options are copied under the lock for each record, so setOptions affects the next
            // report and never one already running.
            ReportOptions now;
            {
              const std::lock_guard lock(mutex_);
              now = options_;
            }
            return makeEventReport(record, now);
          },
          std::move(sink), capacity, overflow) {
  // A delegating constructor can initialise nothing else, so the options are set here; no push can
  // arrive before the constructor returns.
  setOptions(std::move(options));
}

void EventReportWorker::setOptions(ReportOptions options) {
  const std::lock_guard lock(mutex_);
  options_ = std::move(options);
}

EventReportWorker::EventReportWorker(Job job, Sink sink, std::size_t capacity, Overflow overflow)
    : job_(std::move(job)), sink_(std::move(sink)), capacity_(capacity == 0 ? 1 : capacity), overflow_(overflow) {
  thread_ = std::jthread([this](std::stop_token stop) {
    platform::nameCurrentThread("trv-reports");
    run(stop);
  });
}

EventReportWorker::~EventReportWorker() {
  thread_.request_stop();
  // The stop alone wakes wake_ through its token; room_ must be notified so that Wait pushes and
  // drains see the stop and return.
  room_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool EventReportWorker::push(std::filesystem::path record) {
  {
    std::unique_lock lock(mutex_);
    if (queue_.size() >= capacity_) {
      if (overflow_ == Overflow::Drop) {
        ++dropped_;
        lastDropped_ = std::move(record);
        return false;
      }
      // With Wait, this blocks until the worker takes an entry or a stop is requested.
      room_.wait(lock, [&] { return queue_.size() < capacity_ || thread_.get_stop_token().stop_requested(); });
    }
    queue_.push_back(std::move(record));
  }
  wake_.notify_one();
  return true;
}

void EventReportWorker::drain() {
  std::unique_lock lock(mutex_);
  // busy_ is needed because the queue is already empty while the last report is still being made.
  room_.wait(lock, [&] { return (queue_.empty() && !busy_) || thread_.get_stop_token().stop_requested(); });
}

bool EventReportWorker::drainFor(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return room_.wait_for(lock, limit,
                        [&] { return (queue_.empty() && !busy_) || thread_.get_stop_token().stop_requested(); });
}

WaveRecorder::ClosedSink queueClosedRecordings(EventReportWorker& worker,
                                               std::function<void(const std::string&)> say) {
  // The worker is captured by reference and must outlive this hook.
  return [&worker, say = std::move(say)](const std::filesystem::path& file, bool whole) {
    if (whole) {
      // The Drop result is ignored; the worker counts and reports it.
      worker.push(file);
    } else {
      say(file.string() + ": not whole (rows lost, or replaced by a newer recording): no event report");
    }
  };
}

std::uint64_t EventReportWorker::made() const {
  const std::lock_guard lock(mutex_);
  return made_;
}
std::uint64_t EventReportWorker::failed() const {
  const std::lock_guard lock(mutex_);
  return failed_;
}
std::uint64_t EventReportWorker::notWritten() const {
  const std::lock_guard lock(mutex_);
  return notWritten_;
}
std::uint64_t EventReportWorker::dropped() const {
  const std::lock_guard lock(mutex_);
  return dropped_;
}

// A report that throws (out of memory for an absurd record, say) costs only
// that report.
ReportOutcome EventReportWorker::runJob(const std::filesystem::path& record) {
  try {
    return job_(record);
  } catch (const std::exception& e) {
    ReportOutcome out;
    out.record = record;
    out.error = record.string() + ": no report: " + e.what();
    return out;
  }
}

void EventReportWorker::run(std::stop_token stop) {
  for (;;) {
    std::filesystem::path record;
    ReportOutcome droppedNote;
    bool haveDroppedNote = false;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, stop, [&] { return !queue_.empty(); });
      // Entries still queued at a stop are left for the loop's tail.
      if (stop.stop_requested()) break;
      record = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      // Example: dropped_ 5 and droppedReported_ 2 give a note of 3 dropped, then droppedReported_
      // becomes 5.
      if (dropped_ != droppedReported_) {
        droppedNote.record = lastDropped_;
        droppedNote.error = std::to_string(dropped_ - droppedReported_) +
                            " report(s) dropped, the report queue was full; the last: " + lastDropped_.string();
        droppedReported_ = dropped_;
        haveDroppedNote = true;
      }
    }
    room_.notify_all();
    if (haveDroppedNote) sink_(droppedNote);

    const ReportOutcome outcome = runJob(record);
    {
      const std::lock_guard lock(mutex_);
      // Failures include those counted as notWritten.
      ++(outcome.ok ? made_ : failed_);
      if (outcome.notWritten) ++notWritten_;
    }
    sink_(outcome);
    {
      const std::lock_guard lock(mutex_);
      // Cleared only after the sink returns, so drain also waits for the sink.
      busy_ = false;
    }
    room_.notify_all();
  }

  // Stopped: what is still queued will not be made; say so.
  std::deque<std::filesystem::path> left;
  {
    const std::lock_guard lock(mutex_);
    // Taken under the lock, reported without it.
    left.swap(queue_);
    busy_ = false;
  }
  room_.notify_all();
  for (const auto& record : left) {
    ReportOutcome out;
    out.record = record;
    out.error = record.string() + ": no report: the station stopped before it was made";
    sink_(out);
  }
}

}  // namespace trv::reports
