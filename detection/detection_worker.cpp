#include "detection/detection_worker.h"

#include <utility>

#include "detection/verdict.h"
#include "platform/thread_name.h"

namespace trv::detection {

DetectionWorker::DetectionWorker(const DetectionSettings& settings, Sink sink)
    : detector_(settings), sink_(std::move(sink)), thread_([this](std::stop_token stop) { run(stop); }) {}

DetectionWorker::~DetectionWorker() { stop(); }

void DetectionWorker::push(double xGal, double yGal, double zGal, std::int64_t timeMicros) {
  lastMicros_ = timeMicros;
  if (auto ended = detector_.push(xGal, yGal, zGal, timeMicros)) enqueue(std::move(*ended));
}

void DetectionWorker::enqueue(DetectionRecord record) {
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= kCapacity) {
      ++dropped_;
      return;
    }
    queue_.push_back(std::move(record));
  }
  wake_.notify_one();
}

void DetectionWorker::run(std::stop_token stop) {
  platform::nameCurrentThread("trv-detection");
  for (;;) {
    DetectionRecord record;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, stop, [this] { return !queue_.empty(); });
      if (queue_.empty()) return;  // stopped, and everything handed on
      record = std::move(queue_.front());
      queue_.pop_front();
    }
    record.detection.verdict = judge(record);
    if (sink_) sink_(std::move(record.detection));
  }
}

void DetectionWorker::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  if (auto last = detector_.finish(lastMicros_)) enqueue(std::move(*last));
  // The thread hands on what is queued before it sees the stop.
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

std::uint64_t DetectionWorker::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace trv::detection
