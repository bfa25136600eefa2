#include "feed/mseed_packer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "feed/mseed_decode.h"

namespace trv::feed {
namespace {

constexpr std::int64_t kStart = 1'709'251'200'000'000;  // 2024-03-01 00:00:00 UTC
constexpr std::int64_t kPeriod = 10000;                 // 100 Hz

// Steim-2 holds a difference between two samples of one record in at most
// 30 bits (-2^29 .. 2^29 - 1). A step that does not fit must not cost any
// sample: every value comes back from the records at its own time, with no
// failure counted, whichever packer (archive: whole records; live: a record
// a second) carries it.
TEST(ChannelPackerTest, StepsTooLargeForSteim2KeepEverySample) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    const char* what;
    std::vector<std::int32_t> steps;  // placed among quiet samples
  } cases[] = {
      {"largest step that fits", {536870911, 0}},
      {"smallest step that does not fit", {536870912, 0}},
      {"60000 gal on one frame", {600000000}},
      {"one frame at each end of int32", {kMax, kMin, kMax}},
      {"a step that stays", {-700000000, -700000001, -699999999}},
  };
  for (const Case& c : cases) {
    for (std::size_t flushAfter : {std::size_t{0}, std::size_t{100}}) {
      SCOPED_TRACE(std::string(c.what) + (flushAfter ? ", live packer" : ", archive packer"));
      std::vector<std::int32_t> truth;
      for (int i = 0; i < 700; ++i) truth.push_back(i % 7 - 3);
      for (std::size_t k = 0; k < c.steps.size(); ++k) truth[350 + k] = c.steps[k];
      if (c.steps.back() < -1000) {
        for (std::size_t i = 350 + c.steps.size(); i < truth.size(); ++i) truth[i] = c.steps.back() + truth[i];
      }
      std::vector<test::DecodedRecord> records;
      ChannelPacker packer({"XX", "TRV01", "00", "HNE"}, kPeriod, flushAfter, [&](const PackedRecord& r) {
        test::DecodedRecord d;
        ASSERT_TRUE(test::decodeRecord(r.bytes.data(), d));
        records.push_back(d);
      });
      for (std::size_t i = 0; i < truth.size(); ++i)
        packer.add(kStart + static_cast<std::int64_t>(i) * kPeriod, truth[i], false, {});
      packer.flush();
      EXPECT_EQ(packer.packFailures(), 0u);
      const auto samples = test::samplesOf(records);
      ASSERT_EQ(samples.size(), truth.size());
      for (std::size_t i = 0; i < truth.size(); ++i) {
        ASSERT_EQ(samples[i].counts, truth[i]) << "sample " << i;
        ASSERT_EQ(samples[i].micros, kStart + static_cast<std::int64_t>(i) * kPeriod) << "sample " << i;
      }
    }
  }
}

// Samples of a board whose clock is off: their fitted times step a little
// more or less than one period. Each record starts at the fitted time of
// its first sample (to the microsecond, through blockette 1001), the
// records stay nearly full, and each starts within half a sample of where
// the one before ends, so readers join them; no sample's decoded time is
// further from its fitted time than a tenth of a period.
TEST(ChannelPackerTest, RecordsStartAtTheFittedTimeOfTheirFirstSample) {
  for (double ppm : {-500.0, -200.0, 0.0, 200.0, 500.0}) {
    SCOPED_TRACE(std::to_string(ppm) + " ppm");
    std::vector<test::DecodedRecord> records;
    std::vector<std::int64_t> starts;
    ChannelPacker packer({"XX", "TRV01", "00", "HNZ"}, kPeriod, 0, [&](const PackedRecord& r) {
      test::DecodedRecord d;
      ASSERT_TRUE(test::decodeRecord(r.bytes.data(), d));
      EXPECT_EQ(d.startMicros, r.startMicros);
      records.push_back(d);
    });
    std::vector<std::int64_t> fitted;
    constexpr int kSamples = 6000;
    for (int i = 0; i < kSamples; ++i) {
      // 137 µs past the start: not a whole 100 µs.
      fitted.push_back(kStart + 137 + std::llround(i * kPeriod * (1.0 + ppm * 1e-6)));
      packer.add(fitted.back(), (i * 37) % 41 - 20, false, {});
    }
    packer.flush();
    const auto samples = test::samplesOf(records);
    ASSERT_EQ(samples.size(), fitted.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
      ASSERT_NEAR(static_cast<double>(samples[i].micros - fitted[i]), 0.0, kPeriod / 10.0) << "sample " << i;
    std::size_t first = 0;
    for (std::size_t k = 0; k < records.size(); ++k) {
      EXPECT_EQ(records[k].startMicros, fitted[first]) << "record " << k;
      if (k > 0) {
        const auto& before = records[k - 1];
        const std::int64_t end = before.startMicros + static_cast<std::int64_t>(before.samples.size()) * kPeriod;
        EXPECT_LE(std::llabs(records[k].startMicros - end), kPeriod / 2) << "record " << k;
      }
      first += records[k].samples.size();
    }
    // Steim-2 packs about 400 such samples into a record: far fewer records
    // than one for every few samples.
    EXPECT_LE(records.size(), static_cast<std::size_t>(kSamples / 150)) << "records cut short";
  }
}

}  // namespace
}  // namespace trv::feed
