// Reads 512-byte miniSEED records back with libmseed for the tests: every
// record's stream, start time, sample times and integer samples.
#pragma once

#include <libmseed.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace trv::test {

struct DecodedRecord {
  std::string network, station, location, channel;
  std::int64_t startMicros = 0;
  double sampleRateHz = 0;
  std::vector<std::int32_t> samples;
  int timingQuality = -1;  // blockette 1001, -1 when absent
  std::uint8_t ioFlags = 0, dqFlags = 0;
  int encoding = 0;
  int byteOrder = -1;
  std::string text;  // ASCII records (INFO answers)
};

inline bool decodeRecord(const std::uint8_t* bytes, DecodedRecord& out) {
  std::vector<char> copy(bytes, bytes + 512);
  MSRecord* msr = nullptr;
  if (msr_unpack(copy.data(), 512, &msr, 1, 0) != MS_NOERROR) {
    msr_free(&msr);
    return false;
  }
  out.network = msr->network;
  out.station = msr->station;
  out.location = msr->location;
  out.channel = msr->channel;
  out.startMicros = msr->starttime;
  out.sampleRateHz = msr->samprate;
  out.encoding = msr->encoding;
  out.byteOrder = msr->byteorder;
  out.ioFlags = msr->fsdh->io_flags;
  out.dqFlags = msr->fsdh->dq_flags;
  out.timingQuality = msr->Blkt1001 ? msr->Blkt1001->timing_qual : -1;
  if (msr->sampletype == 'a') {
    out.text.assign(static_cast<const char*>(msr->datasamples), static_cast<std::size_t>(msr->numsamples));
  } else {
    const auto* data = static_cast<const std::int32_t*>(msr->datasamples);
    out.samples.assign(data, data + msr->numsamples);
  }
  msr_free(&msr);
  return true;
}

// Every record of a file; a trailing partial record or a bad one ends it and
// sets `ok` false.
inline std::vector<DecodedRecord> decodeFile(const std::filesystem::path& path, bool* ok = nullptr) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<DecodedRecord> records;
  bool good = bytes.size() % 512 == 0;
  for (std::size_t at = 0; at + 512 <= bytes.size(); at += 512) {
    DecodedRecord r;
    if (!decodeRecord(bytes.data() + at, r)) {
      good = false;
      break;
    }
    records.push_back(std::move(r));
  }
  if (ok) *ok = good;
  return records;
}

// One sample with its time, flattened out of records.
struct TimedSample {
  std::int64_t micros;
  std::int32_t counts;
};

inline std::vector<TimedSample> samplesOf(const std::vector<DecodedRecord>& records) {
  std::vector<TimedSample> out;
  for (const auto& r : records) {
    const double period = 1e6 / r.sampleRateHz;
    for (std::size_t i = 0; i < r.samples.size(); ++i)
      out.push_back({r.startMicros + static_cast<std::int64_t>(static_cast<double>(i) * period + 0.5), r.samples[i]});
  }
  return out;
}

}  // namespace trv::test
