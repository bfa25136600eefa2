// The report worker: order, failures through the sink, a full queue, stop.
#include "reports/report_worker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <mutex>
#include <vector>

#include "report_test_support.h"

namespace trv::reports {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeStationRecording;

// Outcomes as the sink sees them, from the worker thread.
struct Collected {
  std::mutex mutex;
  std::vector<ReportOutcome> outcomes;
  EventReportWorker::Sink sink() {
    return [this](const ReportOutcome& o) {
      const std::lock_guard lock(mutex);
      outcomes.push_back(o);
    };
  }
  std::vector<ReportOutcome> take() {
    const std::lock_guard lock(mutex);
    return outcomes;
  }
};

TEST(ReportWorker, MakesReportsInOrderAndPassesFailuresToTheSink) {
  TempDir dir("trv_worker_order");
  const fs::path good = writeStationRecording(dir.path(), {2024, 3, 5, 12, 0, 5, 0}, 1200, 60.0, 3.1);
  const fs::path bad = fs::path(REPORTS_TEST_DATA_DIR) / "truncated.csv";
  // A good recording whose report cannot be written: its events.csv is a folder.
  fs::create_directories(dir.path() / "blocked" / "events.csv");
  const fs::path unwritable = writeStationRecording(dir.path() / "blocked", {2024, 3, 5, 13, 0, 5, 0}, 1200, 60.0, 3.1);
  Collected collected;
  {
    EventReportWorker worker(ReportOptions{.outDir = {}, .png = false}, collected.sink());
    EXPECT_TRUE(worker.push(good));
    EXPECT_TRUE(worker.push(bad));
    EXPECT_TRUE(worker.push(unwritable));
    worker.drain();
    EXPECT_EQ(worker.made(), 1u);
    EXPECT_EQ(worker.failed(), 2u);
    EXPECT_EQ(worker.notWritten(), 1u) << "the bad record is no lost write; the unwritable report is";
  }
  const auto outcomes = collected.take();
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_TRUE(outcomes[2].notWritten);
  EXPECT_FALSE(outcomes[1].notWritten);
  EXPECT_TRUE(outcomes[0].ok);
  EXPECT_EQ(outcomes[0].record, good);
  EXPECT_FALSE(outcomes[1].ok);
  EXPECT_NE(outcomes[1].error.find("truncated.csv:43:"), std::string::npos) << outcomes[1].error;
  EXPECT_TRUE(fs::exists(dir.path() / "events.csv"));
  // The lines the station and the window say about them.
  fs::path txt = good;
  txt.replace_extension(".txt");
  EXPECT_EQ(describeReportOutcome(outcomes[0]).rfind("event report: " + txt.string() + ", -spectra.csv, events.csv: JMA intensity ", 0),
            0u)
      << describeReportOutcome(outcomes[0]);
  EXPECT_EQ(describeReportOutcome(outcomes[1]), "event report failed: " + outcomes[1].error);
}

// A changed setting (the plot, the station's scale) holds for the reports
// made after it.
TEST(ReportWorker, NewOptionsHoldForLaterReports) {
  TempDir dir("trv_worker_options");
  const fs::path first = writeStationRecording(dir.path(), {2024, 3, 5, 12, 0, 5, 0}, 1200, 60.0, 3.1);
  const fs::path second = writeStationRecording(dir.path(), {2024, 3, 5, 13, 0, 5, 0}, 1200, 60.0, 7.1);
  Collected collected;
  EventReportWorker worker(ReportOptions{.outDir = {}, .png = false}, collected.sink());
  ASSERT_TRUE(worker.push(first));
  worker.drain();
  worker.setOptions({.outDir = {}, .png = true, .shownScale = Scale::Mmi});
  ASSERT_TRUE(worker.push(second));
  worker.drain();
  const auto outcomes = collected.take();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_FALSE(fs::exists(dir.path() / "20240305-120005.png"));
  EXPECT_TRUE(fs::exists(dir.path() / "20240305-130005.png"));
  EXPECT_EQ(outcomes[0].summary->realtimeScale, Scale::Jma);
  EXPECT_EQ(outcomes[1].summary->realtimeScale, Scale::Mmi);
}

// While one report is slow, pushes never wait: beyond the queue's capacity
// they are dropped, counted and later reported; a report that throws costs
// only itself; at destruction what is still queued is reported as not made.
TEST(ReportWorker, ASlowReportNeverHoldsUpThePusher) {
  std::latch release(1);
  Collected collected;
  std::vector<fs::path> started;
  std::mutex startedMutex;
  {
    EventReportWorker worker(
        [&](const fs::path& record) -> ReportOutcome {
          {
            const std::lock_guard lock(startedMutex);
            started.push_back(record);
          }
          if (record == "first") release.wait();
          if (record == "throws") throw std::runtime_error("out of memory");
          return ReportOutcome{.record = record, .ok = true, .error = {}, .summary = {}, .written = {}};
        },
        collected.sink(), 2);
    EXPECT_TRUE(worker.push("first"));
    // Wait until the worker holds "first", so that the queue is empty again.
    for (;;) {
      const std::lock_guard lock(startedMutex);
      if (!started.empty()) break;
    }
    EXPECT_TRUE(worker.push("throws"));
    EXPECT_TRUE(worker.push("third"));
    EXPECT_FALSE(worker.push("dropped-a"));
    EXPECT_FALSE(worker.push("dropped-b"));
    EXPECT_EQ(worker.dropped(), 2u);
    release.count_down();
    worker.drain();
    EXPECT_EQ(worker.made(), 2u);
    EXPECT_EQ(worker.failed(), 1u);
  }
  const auto outcomes = collected.take();
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_EQ(outcomes[0].record, "first");
  EXPECT_NE(outcomes[1].error.find("2 report(s) dropped"), std::string::npos) << outcomes[1].error;
  EXPECT_NE(outcomes[1].error.find("dropped-b"), std::string::npos);
  EXPECT_NE(outcomes[2].error.find("throws: no report: out of memory"), std::string::npos) << outcomes[2].error;
  EXPECT_TRUE(outcomes[3].ok);
}

TEST(ReportWorker, StoppingReportsWhatIsLeftInTheQueue) {
  std::latch release(1);
  std::atomic<bool> inJob{false};
  Collected collected;
  {
    EventReportWorker worker(
        [&](const fs::path& record) {
          inJob = true;
          release.wait();
          return ReportOutcome{.record = record, .ok = true, .error = {}, .summary = {}, .written = {}};
        },
        collected.sink(), 4);
    worker.push("busy");
    while (!inJob) std::this_thread::yield();
    worker.push("left");
    release.count_down();
  }
  const auto outcomes = collected.take();
  ASSERT_GE(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes[0].ok);
  // "left" was either made before the stop was seen, or reported as not made.
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[1].record, "left");
  if (!outcomes[1].ok) {
    EXPECT_NE(outcomes[1].error.find("stopped before it was made"), std::string::npos);
  }
}

TEST(ReportWorker, BoundedDrainGivesUpOnAReportInHand) {
  std::latch release(1);
  Collected collected;
  EventReportWorker worker(
      [&](const fs::path& record) {
        release.wait();
        return ReportOutcome{.record = record, .ok = true, .error = {}, .summary = {}, .written = {}};
      },
      collected.sink());
  worker.push("slow");
  EXPECT_FALSE(worker.drainFor(std::chrono::milliseconds(50)));
  release.count_down();
  EXPECT_TRUE(worker.drainFor(std::chrono::seconds(30)));
  EXPECT_EQ(worker.made(), 1u);
}

}  // namespace
}  // namespace trv::reports
