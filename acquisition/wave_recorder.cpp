#include "acquisition/wave_recorder.h"
#include "acquisition/thread_naming.h"

#include "acquisition/data_file.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace trv {

namespace {

// Byte order mark EF BB BF, the header line, then two line feeds so that an
// empty line separates it from the rows. Lines end in CR LF.
constexpr char kFileHead[] =
    "\xEF\xBB\xBF"
    "日付,時間,ms, 震度, 合成GAL(フィルタ有), X軸(E-W), Y軸(N-S), Z軸(U-D), 合成速度"
    "\r\n\r\n";

constexpr int kRowMilliseconds = 10;             // one frame
constexpr int kHistoryRows = WaveRing::kFrames;  // 10 s before the trigger
constexpr int kFramesPerSecond = 100;

// printf of one value, kept to at most `width` characters.
void appendCut(std::string& out, const char* format, double value, std::size_t width) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, format, value);
  if (n <= 0) return;
  out.append(text, std::min({static_cast<std::size_t>(n), sizeof text - 1, width}));
}

}  // namespace

std::string waveFileName(const LocalTime& t) {
  char name[64];
  const int n = std::snprintf(name, sizeof name, "%04d%02d%02d-%02d%02d%02d.csv", t.year, t.month,
                              t.day, t.hour, t.minute, t.second);
  return std::string(name, static_cast<std::size_t>(std::clamp(n, 0, int{sizeof name} - 1)));
}

void appendWaveRow(std::string& out, const LocalTime& t, const WaveRecord& r) {
  char stamp[96];
  const int n = std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d,%02d:%02d:%02d,%03d", t.year,
                              t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
  out.append(stamp, static_cast<std::size_t>(std::clamp(n, 0, int{sizeof stamp} - 1)));
  out += ", ";
  appendCut(out, "%4.1f", r.intensity, 4);
  for (const double v : {r.compositeGal, r.accelX, r.accelY, r.accelZ, r.velocity}) {
    out += ", ";
    appendCut(out, "%17.12f", v, 17);
  }
  out += "\r\n";
}

std::string formatWaveRow(const LocalTime& time, const WaveRecord& record) {
  std::string out;
  appendWaveRow(out, time, record);
  return out;
}

// The writer thread and the bounded queue that feeds it. The receive thread
// pushes (holding the lock only to copy entries into the ring buffer); the
// writer takes batches out under the lock and formats and writes them
// without it, so no disk access ever happens while the lock is held.
class WaveRecorder::Writer {
 public:
  Writer() : queue_(kQueueItems), batch_(kBatchItems) {
    thread_ = std::jthread([this](std::stop_token stop) {
      nameThisThread("trv-recorder");
      run(stop);
    });
  }
  // The jthread asks the writer to stop; it drains the queue, then ends.
  ~Writer() = default;

  // True if a new recording (its opening, 1000 history rows and the row of
  // the trigger frame) fits the queue now; with `wait`, waits until it does.
  // Only the receive thread pushes, so the room can only grow until it pushes.
  bool hasRoomForRecording(bool wait, const std::atomic<int>* giveUp) {
    std::unique_lock lock(mutex_);
    const auto fits = [&] { return count_ + 1 + kHistoryRows + 1 <= kRowLimit; };
    if (wait) waitForRoom(lock, fits, giveUp);
    return fits();
  }

  // Hands over the opened file and `rows` history rows (0..1000): ring
  // entries sampleIndex - rows, ..., sampleIndex - 1 (mod 1000), oldest
  // first, stamped from rowTime on in steps of 10 ms; rowTime ends at the
  // next row's stamp.
  void pushOpen(std::FILE* file, const std::filesystem::path& path, LocalTime& rowTime, const WaveRing& ring,
                int sampleIndex, int rows) {
    {
      const std::lock_guard lock(mutex_);
      openPaths_.push_back(path);
      pushLocked(Item{Item::Kind::Open, file, rowTime, {}});
      for (int i = rows; i > 0; --i) {
        pushLocked(Item{Item::Kind::Row, nullptr, rowTime, ring.at(sampleIndex - i)});
        rowTime = addMilliseconds(rowTime, kRowMilliseconds);
      }
    }
    wake_.notify_one();
  }

  // False if the queue is full and the row is lost; with `wait`, waits for
  // room instead.
  bool pushRow(const LocalTime& time, const WaveRecord& record, bool wait, const std::atomic<int>* giveUp) {
    {
      std::unique_lock lock(mutex_);
      if (wait) waitForRoom(lock, [&] { return count_ < kRowLimit; }, giveUp);
      if (count_ >= kRowLimit) return false;
      pushLocked(Item{Item::Kind::Row, nullptr, time, record});
    }
    wake_.notify_one();
    return true;
  }

  // Closes are never dropped: rows stop at kRowLimit, and the slots above
  // it hold more closes and opens than can ever be queued at once (every
  // queued open brings 1000 rows with it, and between two queued closes
  // lies at least one queued open).
  void pushClose() {
    {
      const std::lock_guard lock(mutex_);
      pushLocked(Item{Item::Kind::Close, nullptr, {}, {}});
    }
    wake_.notify_one();
  }

  void waitIdle() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = ++flushWanted_;
    wake_.notify_one();
    idle_.wait(lock, [&] { return flushDone_ >= ticket; });
  }

  // Called on the writer thread after each close, with no lock held: the
  // file's path and whether every write and the close of it succeeded.
  std::function<void(const std::filesystem::path& file, bool ok)> closed;

  std::uint64_t closesDone() const { return closesDone_.load(std::memory_order_acquire); }
  std::uint64_t writeFailures() const { return writeFailures_.load(std::memory_order_relaxed); }
  std::uint64_t failedRows() const { return failedRows_.load(std::memory_order_relaxed); }
  std::uint64_t headFailures() const { return headFailures_.load(std::memory_order_relaxed); }

 private:
  struct Item {
    enum class Kind : unsigned char { Open, Row, Close };
    Kind kind = Kind::Row;
    std::FILE* file = nullptr;  // Open: the file handed over to the writer
    LocalTime time;             // Row: its time stamp
    WaveRecord record;          // Row: its values
  };

  static constexpr std::size_t kQueueSize = kQueueItems;
  static constexpr std::size_t kControlReserve = 64;
  static constexpr std::size_t kRowLimit = kQueueSize - kControlReserve;
  static constexpr std::size_t kBatchItems = 256;
  static_assert(2 * (kQueueSize / (kHistoryRows + 1)) + 2 <= kControlReserve,
                "the reserve must hold every queued open and close");

  // Waits until `fits`, or until *giveUp is 1 (checked every kGiveUpCheck,
  // so that a program asked to stop does not wait for a stalled disk).
  template <typename Fits>
  void waitForRoom(std::unique_lock<std::mutex>& lock, Fits fits, const std::atomic<int>* giveUp) {
    while (!fits()) {
      if (giveUp != nullptr && giveUp->load() == 1) return;
      room_.wait_for(lock, kGiveUpCheck, fits);
    }
  }
  static constexpr auto kGiveUpCheck = std::chrono::milliseconds(100);

  void pushLocked(const Item& item) {
    queue_[(head_ + count_) % kQueueSize] = item;
    ++count_;
  }

  // The open file as the writer sees it. Rows are formatted into `pending`
  // and written in one unbuffered fwrite per batch, so that a write the
  // disk refuses is known row by row: `rowEnds` holds where each pending
  // row ends.
  struct OpenFile {
    std::FILE* file = nullptr;
    std::filesystem::path path;
    std::uintmax_t bytes = 0;  // bytes of the file known to be written
    std::uint64_t failuresAtOpen = 0;
    std::string pending;
    std::vector<std::size_t> rowEnds;
  };

  void run(std::stop_token stop) {
    OpenFile file;
    file.pending.reserve(kBatchItems * 128);
    for (;;) {
      std::size_t taken = 0;
      std::uint64_t flushTarget = 0;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, stop, [&] { return count_ > 0 || flushWanted_ > flushDone_; });
        if (count_ == 0 && flushWanted_ == flushDone_) break;  // stopped and drained
        taken = std::min(count_, kBatchItems);
        for (std::size_t i = 0; i < taken; ++i) batch_[i] = queue_[(head_ + i) % kQueueSize];
        head_ = (head_ + taken) % kQueueSize;
        count_ -= taken;
        // Everything queued before these requests is in this batch.
        if (count_ == 0) flushTarget = flushWanted_;
      }
      room_.notify_all();
      for (std::size_t i = 0; i < taken; ++i) write(batch_[i], file);
      writePending(file);
      if (flushTarget != 0) {
        {
          const std::lock_guard lock(mutex_);
          flushDone_ = std::max(flushDone_, flushTarget);
        }
        idle_.notify_all();
      }
    }
    closeFile(file);  // only if the owner never closed it
  }

  void write(const Item& item, OpenFile& file) {
    switch (item.kind) {
      case Item::Kind::Open: {
        closeFile(file);  // not reached: every open follows a close
        file.file = item.file;
        {
          const std::lock_guard lock(mutex_);
          file.path = std::move(openPaths_.front());
          openPaths_.pop_front();
        }
        file.bytes = 0;
        file.failuresAtOpen = writeFailures();
        // Unbuffered: each fwrite below is one write to the file, whose
        // result tells exactly which rows reached it.
        std::setvbuf(file.file, nullptr, _IONBF, 0);
        file.pending.append(kFileHead, sizeof kFileHead - 1);
        break;
      }
      case Item::Kind::Row:
        if (file.file == nullptr) break;
        appendWaveRow(file.pending, item.time, item.record);
        file.rowEnds.push_back(file.pending.size());
        break;
      case Item::Kind::Close: {
        const bool wasOpen = file.file != nullptr;
        closeFile(file);
        closesDone_.fetch_add(1, std::memory_order_release);
        if (wasOpen && closed) closed(file.path, writeFailures() == file.failuresAtOpen);
        break;
      }
    }
  }

  void closeFile(OpenFile& file) {
    if (file.file == nullptr) return;
    writePending(file);
    if (std::fclose(file.file) != 0) countFailure();
    file.file = nullptr;
  }

  // Writes the pending head and rows. Rows that did not reach the file
  // whole are counted; a row cut short by a full disk is cut off again, so
  // that the file ends with its last whole row and a later row that does
  // fit starts on a line of its own.
  void writePending(OpenFile& file) {
    if (file.pending.empty()) return;
    const std::size_t written = std::fwrite(file.pending.data(), 1, file.pending.size(), file.file);
    if (written < file.pending.size()) {
      countFailure();
      if (file.bytes == 0 && written < sizeof kFileHead - 1) return abandonHeadless(file);
      const auto whole = std::upper_bound(file.rowEnds.begin(), file.rowEnds.end(), written);
      failedRows_.fetch_add(static_cast<std::uint64_t>(file.rowEnds.end() - whole), std::memory_order_relaxed);
      const std::size_t keep = whole == file.rowEnds.begin() ? 0 : *(whole - 1);
      const std::uintmax_t good = file.bytes + keep;
      std::clearerr(file.file);
      if (written > keep) {
        // Only a file that has grown past its last whole row is cut: if the
        // name meanwhile belongs to a new recording (still empty), or to
        // something that is not a regular file, nothing happens to it.
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(file.path, ec);
        if (!ec && size > good) std::filesystem::resize_file(file.path, good, ec);
        std::fseek(file.file, static_cast<long>(good), SEEK_SET);
      }
      file.bytes = good;
    } else {
      file.bytes += written;
    }
    file.pending.clear();
    file.rowEnds.clear();
  }

  void countFailure() { writeFailures_.fetch_add(1, std::memory_order_relaxed); }

  // The head did not reach the file whole: a file without its header is no
  // accelerogram (and rows written after it, once the disk has room again,
  // would make one that no reader takes). The recording counts as not
  // created, its file is removed (only if the name still holds it), and its
  // rows go nowhere until its close.
  void abandonHeadless(OpenFile& file) {
    removeDataFileIfSame(file.file, file.path);
    std::fclose(file.file);
    file.file = nullptr;
    file.pending.clear();
    file.rowEnds.clear();
    headFailures_.fetch_add(1, std::memory_order_relaxed);
  }

  std::mutex mutex_;
  std::condition_variable_any wake_;  // writer waits: entries or a flush request
  std::condition_variable idle_;      // waitIdle waits: its flush is done
  std::condition_variable room_;      // a waiting push: the writer took a batch
  std::deque<std::filesystem::path> openPaths_;  // paths of the queued opens, in order
  std::vector<Item> queue_;           // ring buffer of kQueueSize entries
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::uint64_t flushWanted_ = 0;
  std::uint64_t flushDone_ = 0;
  std::vector<Item> batch_;  // writer thread only
  std::atomic<std::uint64_t> closesDone_{0};
  std::atomic<std::uint64_t> writeFailures_{0};
  std::atomic<std::uint64_t> failedRows_{0};
  std::atomic<std::uint64_t> headFailures_{0};
  std::jthread thread_;  // last: stops and joins before the members above go
};

WaveRecorder::WaveRecorder(std::filesystem::path dataDir, Clock& clock,
                           const AcquisitionSettings& settings)
    : folder_(std::move(dataDir) / "Accelerogram"),
      openFile_([](const std::filesystem::path& path, std::string& error) {
        return openDataFile(path, DataFileMode::Truncate, error);
      }),
      clock_(clock),
      settings_(settings),
      writer_(std::make_unique<Writer>()) {}

WaveRecorder::~WaveRecorder() {
  close();
  writer_.reset();  // drains the queue and joins the writer thread
}

std::uint64_t WaveRecorder::writeFailures() const { return writer_->writeFailures(); }
std::uint64_t WaveRecorder::failedRows() const { return writer_->failedRows(); }
std::uint64_t WaveRecorder::unopenedRecordings() const {
  return unopenedRecordings_.load(std::memory_order_relaxed) + writer_->headFailures();
}

void WaveRecorder::step(const WaveRecord& frame, double peakVelocity, int sampleIndex) {
  // Intensities are whole tenths: "> start - 0.01" means at or above start.
  const double startIntensity = settings_.waveRecStaSi.load(std::memory_order_relaxed);
  const double startVelocity = settings_.waveRecStaPgv.load(std::memory_order_relaxed);
  const bool startHolds = frame.intensity > startIntensity - 0.01 ||
                          (startVelocity > 0.0 && peakVelocity > startVelocity);
  if (!startHolds) openFailing_ = false;
  if (startHolds && !isRecording() && settleFrames_ == 0) openRecording(sampleIndex);
  if (!isRecording()) return;

  if (!writer_->pushRow(rowTime_, frame, waitWhenFull(), giveUpWaiting_))
    droppedRows_.fetch_add(1, std::memory_order_relaxed);
  rowTime_ = addMilliseconds(rowTime_, kRowMilliseconds);

  const double stopIntensity = settings_.waveRecStopSi.load(std::memory_order_relaxed);
  if (recordCountdown_ == 0 && frame.intensity < stopIntensity + 0.01) close();
}

void WaveRecorder::openRecording(int sampleIndex) {
  // A stalled disk has filled the queue: count it as a file that cannot be
  // opened, rather than opening files whose rows have nowhere to go.
  if (!writer_->hasRoomForRecording(waitWhenFull(), giveUpWaiting_)) {
    countUnopened();
    return;
  }

  LocalTime trigger = clock_.now();
  trigger.millisecond -= trigger.millisecond % kRowMilliseconds;
  const int historyRows = historyFrames_;
  const LocalTime firstRow = addMilliseconds(trigger, -1000LL * historyRows / kFramesPerSecond);
  std::filesystem::path path = folder_ / waveFileName(firstRow);

  removeIfStillBeingWritten(path);
  std::string error;
  std::FILE* file = openFile_(path, error);
  if (file == nullptr) {
    countUnopened();
    return;  // no recording; the next frame that starts one retries
  }
  openFailing_ = false;

  rowTime_ = firstRow;
  writer_->pushOpen(file, path, rowTime_, ring_, sampleIndex, historyRows);
  const long long minimumRows = static_cast<long long>(kFramesPerSecond) *
                                settings_.waveRecStopSec.load(std::memory_order_relaxed);
  recordCountdown_ = static_cast<int>(std::clamp(minimumRows - (historyRows + 1), 0LL,
                                                 static_cast<long long>(INT_MAX)));
  currentFile_ = std::move(path);
  recording_.store(true, std::memory_order_relaxed);
}

// A file of the same name opened again at once (two recordings that start
// within one second) replaces the earlier one. If the writer still holds the
// earlier file, truncating it in place would let the earlier file's pending
// rows land in the new one; removing the name first gives the new recording
// a file of its own, and the old rows go to the unlinked file.
void WaveRecorder::removeIfStillBeingWritten(const std::filesystem::path& path) {
  const std::uint64_t done = writer_->closesDone();
  std::erase_if(closing_, [&](const auto& entry) { return entry.second <= done; });
  const bool pending = std::any_of(closing_.begin(), closing_.end(),
                                   [&](const auto& entry) { return entry.first == path; });
  if (pending) std::remove(path.c_str());
}

void WaveRecorder::countUnopened() {
  // The frames that retry the same start count once.
  if (!openFailing_) unopenedRecordings_.fetch_add(1, std::memory_order_relaxed);
  openFailing_ = true;
}

void WaveRecorder::close() {
  if (!isRecording()) return;
  writer_->pushClose();
  closing_.emplace_back(currentFile_, ++closesIssued_);
  recording_.store(false, std::memory_order_relaxed);
}

void WaveRecorder::waitIdle() { writer_->waitIdle(); }

// The writer has just closed the file. If a newer recording of the same
// second took the name meanwhile, the receive thread has created that file
// but the writer, busy here, has not written a byte of it yet: a name that
// holds no bytes (or no file) is not this recording any more. Rows dropped
// while the file was open (a stalled disk) also make it not whole.
void WaveRecorder::setClosedSink(ClosedSink sink) {
  writer_->closed = [this, sink = std::move(sink), droppedAtLastClose = droppedRows()](
                        const std::filesystem::path& path, bool ok) mutable {
    const std::uint64_t dropped = droppedRows();
    const bool noneDropped = dropped == droppedAtLastClose;
    droppedAtLastClose = dropped;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    sink(path, ok && noneDropped && !ec && size > 0);
  };
}

}  // namespace trv
