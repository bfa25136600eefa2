#include "feed/mseed_packer.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace trv::feed
