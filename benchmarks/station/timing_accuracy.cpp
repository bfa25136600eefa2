// timing_accuracy: how far the archive's sample times lie from the times the
// simulated board sent the frames. Reads the simulator's truth file
// (trevalo-boardsim --truth) and the miniSEED day files of one channel, and
// prints the median error, the 99th percentile and the largest of the
// absolute errors, and the number of segments.
// Usage: timing_accuracy TRUTH MSEED_FILE...
#include <libmseed.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/boardsim/board_timing.h"

int main(int argc, char** argv) {
  using namespace trv::boardsim;
  if (argc < 3) {
    std::fprintf(stderr, "usage: timing_accuracy TRUTH MSEED_FILE...\n");
    return 2;
  }
  std::vector<TruthRow> truth;
  std::string error;
  if (!readTruth(argv[1], truth, error)) {
    std::fprintf(stderr, "timing_accuracy: %s\n", error.c_str());
    return 1;
  }
  std::vector<RecordSpan> records;
  for (int i = 2; i < argc; ++i) {
    MSRecord* msr = nullptr;
    int rc = 0;
    while ((rc = ms_readmsr(&msr, argv[i], 0, nullptr, nullptr, 1, 0, 0)) == MS_NOERROR)
      records.push_back({msr->starttime, static_cast<std::size_t>(msr->samplecnt)});
    ms_readmsr(&msr, nullptr, 0, nullptr, nullptr, 0, 0, 0);  // closes the file
    if (rc != MS_ENDOFFILE) {
      std::fprintf(stderr, "timing_accuracy: %s: %s\n", argv[i], ms_errorstr(rc));
      return 1;
    }
  }
  const TimingErrors errors = timingErrors(records, truth);
  const ErrorSummary s = summarise(errors.errorsMicros);
  std::printf("median %+.3f ms, p99 |error| %.3f ms, max |error| %.3f ms, %zu segments, %zu samples\n",
              s.medianMicros / 1e3, s.p99AbsMicros / 1e3, s.maxAbsMicros / 1e3, errors.segments,
              errors.errorsMicros.size());
  return 0;
}
