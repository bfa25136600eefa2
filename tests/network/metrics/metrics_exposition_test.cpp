// The metrics text: /proc/self/stat and statm read as the kernel writes
// them, families gathered at scrape time beside a histogram of the
// registry, the text kept for its cache time, and the whole text as
// Prometheus' own checker reads it.
#include "network/metrics/metrics_exposition.h"

#include <gtest/gtest.h>
#include <prometheus/histogram.h>

#include <cmath>
#include <limits>

#include "network/metrics/process_usage.h"
#include "support/promtool.h"

namespace trv::net::metrics {
namespace {

using namespace std::chrono_literals;

TEST(ProcessUsage, CpuSecondsAreUtimePlusStimeAfterTheCommandName) {
  // Fields after the name: state ppid pgrp session tty tpgid flags minflt
  // cminflt majflt cmajflt utime stime ...
  const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 250 150 0 0 20 0 3 0 100 1000 50\n";
  struct Case {
    const char* what;
    std::string stat;
    long ticks;
    std::optional<double> seconds;
  };
  const Case cases[] = {
      {"plain name", "1234 (trevalo-station)" + tail, 100, 4.0},
      {"name with spaces and parentheses", "1234 (a (b) c)" + tail, 100, 4.0},
      {"other tick rate", "1234 (x)" + tail, 1000, 0.4},
      {"cut short before stime", "1234 (x) S 1 2 3 4 5 6 7 8 9 10 250", 100, std::nullopt},
      {"stime not a number", "1234 (x) S 1 2 3 4 5 6 7 8 9 10 250 1e2 0", 100, std::nullopt},
      {"no name", "1234 x S 1 2 3 4 5 6 7 8 9 10 250 150 0", 100, std::nullopt},
      {"empty", "", 100, std::nullopt},
      {"no tick rate", "1234 (x)" + tail, 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cpuSecondsOfStat(c.stat, c.ticks), c.seconds) << c.what;
}

TEST(ProcessUsage, ResidentBytesAreTheSecondFieldInPages) {
  struct Case {
    const char* what;
    std::string statm;
    std::optional<double> bytes;
  };
  const Case cases[] = {
      {"as written", "52000 3000 1200 300 0 9000 0\n", 3000.0 * 4096},
      {"one field", "52000\n", std::nullopt},
      {"not a number", "52000 -3 1\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(residentBytesOfStatm(c.statm, 4096), c.bytes) << c.what;
  // This process: some memory, and the CPU time it has used so far.
  const ProcessUsage self = processUsage();
  ASSERT_TRUE(self.residentBytes && self.cpuSeconds);
  EXPECT_GT(*self.residentBytes, 1 << 20);
  EXPECT_GE(*self.cpuSeconds, 0.0);
}

// A gathering that counts its calls and gives one family of each kind.
struct Gathered {
  int calls = 0;
  void operator()(ScrapeSet& set) {
    ++calls;
    set.counter("test_frames_received_total", "Frames.", 100.0 * calls);
    set.counter("test_lost_writes_total", "Lost, by kind.", 1, {{"kind", "rows"}});
    set.counter("test_lost_writes_total", "Lost, by kind.", 2, {{"kind", "files"}});
    set.gauge("test_intensity", "Unknown now.", std::numeric_limits<double>::quiet_NaN(), {{"scale", "JMA"}});
    gatherProcess(set);
  }
};

TEST(MetricsExposition, TextIsGatheredAtMostOncePerCacheTime) {
  // Within the cache time every scrape gets the first text.
  Gathered kept;
  MetricsExposition cached([&kept](ScrapeSet& set) { kept(set); }, std::chrono::hours(1));
  const std::string first = cached.text();
  for (int i = 0; i < 50; ++i) EXPECT_EQ(cached.text(), first) << "scrape " << i;
  EXPECT_EQ(cached.gatherings(), 1u);
  EXPECT_NE(first.find("test_frames_received_total 100"), std::string::npos) << first;
  // Past it, the values are gathered again.
  Gathered fresh;
  MetricsExposition uncached([&fresh](ScrapeSet& set) { fresh(set); }, 0ms);
  uncached.text();
  EXPECT_NE(uncached.text().find("test_frames_received_total 200"), std::string::npos);
  EXPECT_EQ(uncached.gatherings(), 2u);
}

TEST(MetricsExposition, TextPassesPrometheusChecker) {
  if (!testing::havePromtool()) GTEST_SKIP() << "promtool (Debian package prometheus) is not installed";
  Gathered gathered;
  MetricsExposition exposition([&gathered](ScrapeSet& set) { gathered(set); });
  auto& latency = prometheus::BuildHistogram()
                      .Name("test_latency_seconds")
                      .Help("Latency.")
                      .Register(exposition.registry())
                      .Add({}, prometheus::Histogram::BucketBoundaries{0.01, 0.1, 1});
  latency.Observe(0.05);
  latency.Observe(3);
  const std::string text = exposition.text();
  // One family for the two kinds, with its type once.
  EXPECT_NE(text.find("test_lost_writes_total{kind=\"rows\"} 1"), std::string::npos) << text;
  EXPECT_NE(text.find("test_lost_writes_total{kind=\"files\"} 2"), std::string::npos) << text;
  EXPECT_EQ(text.find("# TYPE test_lost_writes_total counter"), text.rfind("# TYPE test_lost_writes_total counter"));
  EXPECT_NE(text.find("test_latency_seconds_bucket{le=\"0.1\"} 1"), std::string::npos) << text;
  EXPECT_NE(text.find("process_resident_memory_bytes "), std::string::npos) << text;
  testing::TempDir dir("trv_metrics_text");
  const auto check = testing::promtoolCheck(text, dir);
  EXPECT_EQ(check.status, 0) << check.out << "\n--- text:\n" << text;
}

}  // namespace
}  // namespace trv::net::metrics
