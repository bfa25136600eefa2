// trevalo-pack RECORD OUT: packs a strong-motion record (a JMA strong-motion
// CSV or a station accelerogram CSV) into a raw sensor-board byte stream of
// back-to-back 42-byte frames, one per sample, with constant environment
// values and siGal/velocity 0. OUT "-" writes to standard output.
// Exit status: 0 done, 2 bad command line, unreadable record, write error or
// the process's memory limit.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "common/program_failure.h"
#include "station_version.h"
#include "tools/support/strong_motion_record.h"

namespace {

constexpr int kExitUsage = 2;
constexpr const char* kUsage =
    "Usage: trevalo-pack RECORD.csv OUT.bin   (OUT - for standard output)\n"
    "Packs a strong-motion record (a JMA strong-motion CSV or a station accelerogram)\n"
    "into a raw sensor-board stream of 42-byte frames, one per sample.\n"
    "  --help      show this help\n"
    "  --version   show the version\n"
    "Exit status: 0 packed, 2 bad command line, a record that cannot be read, an\n"
    "output that cannot be written, or a run that could not go on within the\n"
    "process's limits (memory: said in one line).\n";

int fail(const std::string& message) {
  std::fprintf(stderr, "trevalo-pack: %s\n", message.c_str());
  return kExitUsage;
}

int runPack(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 3) return fail("expected RECORD and OUT (see --help)");

  std::string error;
  const auto record = trv::readStrongMotionRecord(argv[1], error);
  if (!record) return fail(error);

  const std::string_view outPath = argv[2];
  const bool toStdout = outPath == "-";
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(toStdout ? stdout : std::fopen(argv[2], "wb"),
                                                       toStdout ? [](std::FILE*) { return 0; } : &std::fclose);
  if (!file) return fail("cannot create " + std::string(outPath));

  for (const auto& frame : trv::packRecordFrames(*record)) {
    if (std::fwrite(frame.data(), 1, frame.size(), file.get()) != frame.size()) {
      return fail("cannot write " + std::string(outPath));
    }
  }
  if (std::fflush(file.get()) != 0) return fail("cannot write " + std::string(outPath));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (trv::versionRequested(argc, argv)) return trv::printVersion("trevalo-pack");
  return trv::runOrSayWhy("trevalo-pack", kExitUsage, [&] { return runPack(argc, argv); });
}
