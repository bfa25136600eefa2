// Writes a small SDS archive for the tests with the station's own packer and
// archive writer: one channel's samples at 100 Hz from a start time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "feed/mseed_packer.h"
#include "feed/sds_archive.h"

namespace trv::test {

inline constexpr std::int64_t kTestDay = 1'797'379'200'000'000;  // 2026-12-16 00:00:00 UTC, µs

// `count` samples of `channel` from startMicros, 10 ms apart, valued
// counts(i); records as the feed writes them.
inline void writeSdsSamples(const std::filesystem::path& root, const std::string& channel, std::int64_t startMicros,
                            std::int64_t count, const std::function<std::int32_t(std::int64_t)>& counts) {
  feed::SdsArchive archive(root);
  feed::ChannelPacker packer({"XX", "TRV01", "00", channel}, 10'000, 0,
                             [&archive](const feed::PackedRecord& r) { archive.write(r); });
  for (std::int64_t i = 0; i < count; ++i) {
    packer.add(startMicros + i * 10'000, counts(i), i == 0, feed::ClockQuality{});
  }
  packer.flush();
  archive.close();
}

}  // namespace trv::test
