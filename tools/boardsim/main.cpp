// trevalo-boardsim: the sensor board for everybody who has none. Opens a
// pseudo-terminal (or --out PATH), prints the device path, and streams
// frames paced on absolute deadlines until --frames, the end of the input,
// or SIGINT/SIGTERM/SIGHUP. With --wait-reader the first frame waits until a
// reader has opened the pty and a lead-in has passed, so that a reception
// gets every frame (and gives up after --wait-seconds without one); --tee
// keeps a copy of every byte that went out.
#include <poll.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <system_error>
#include <thread>

#include "common/program_failure.h"
#include "platform/port_table.h"
#include "platform/pty.h"
#include "station_version.h"
#include "tools/boardsim/board_stream.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t gStop = 0;
extern "C" void onSignal(int) { gStop = 1; }

// Sleeps until the deadline in short slices so that a signal ends it soon.
void sleepUntil(Clock::time_point deadline) {
  constexpr auto slice = std::chrono::milliseconds(50);
  while (!gStop) {
    const auto now = Clock::now();
    if (now >= deadline) return;
    std::this_thread::sleep_until(std::min(deadline, now + slice));
  }
}

int usageError(const std::string& message) {
  std::cerr << "trevalo-boardsim: " << message << "\n(try --help)\n";
  return 2;
}

// COM<n> in the ports folder -> the pty, replacing any older entry in one
// step (a link made beside it, then renamed over it).
bool registerPort(const fs::path& link, const std::string& target, std::string& error) {
  std::error_code ec;
  fs::create_directories(link.parent_path(), ec);
  const fs::path tmp = link.string() + ".new" + std::to_string(std::random_device{}());
  fs::remove(tmp, ec);
  fs::create_symlink(target, tmp, ec);
  if (!ec) fs::rename(tmp, link, ec);
  if (ec) {
    fs::remove(tmp, ec);
    error = link.string() + ": " + ec.message();
    return false;
  }
  return true;
}

// Removes the entry only while it still points at our own pty: another
// simulator may have taken the number since.
void unregisterPort(const fs::path& link, const std::string& target) {
  std::error_code ec;
  if (fs::read_symlink(link, ec) == fs::path(target) && !ec) fs::remove(link, ec);
}

// Waits until a reader has the pty's slave open. Our own slave descriptor
// must be closed: while nobody holds the slave, the master reports POLLHUP;
// the first open of the slave clears it.
enum class ReaderWait { Came, Signalled, TimedOut };
ReaderWait waitForReader(int masterFd, Clock::time_point deadline) {
  while (!gStop) {
    pollfd p{masterFd, 0, 0};
    const int r = ::poll(&p, 1, 0);
    if (r == 0 || (r > 0 && (p.revents & POLLHUP) == 0)) return ReaderWait::Came;
    if (Clock::now() >= deadline) return ReaderWait::TimedOut;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ReaderWait::Signalled;
}

int runBoard(int argc, char** argv) {
  using namespace trv;
  std::string error;
  const auto opt = boardsim::parseBoardOptions({argv + 1, argv + argc}, error);
  if (!opt) return usageError(error);
  if (opt->help) {
    std::cout << boardsim::kBoardUsage;
    return 0;
  }

  std::optional<StrongMotionRecord> record;
  if (opt->record) {
    record = readStrongMotionRecord(*opt->record, error);
    if (!record) return usageError(opt->record->string() + ": " + error);
    if (record->samplesGal.empty()) return usageError(opt->record->string() + ": no samples");
    if (boardsim::recordSamplesSkipped(*opt) >= record->samplesGal.size())
      return usageError("--from: " + opt->record->string() + " is only " +
                        std::to_string(record->samplesGal.size() / 100) + " s long");
  }
  std::vector<std::uint8_t> raw;
  if (opt->raw) {
    std::ifstream in(*opt->raw, std::ios::binary);
    if (!in) return usageError(opt->raw->string() + ": cannot be read");
    raw.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (raw.empty()) return usageError(opt->raw->string() + ": empty");
  }

  std::optional<platform::PtyPair> pty;
  platform::UniqueFd outFd;
  std::string devicePath;
  if (opt->out) {
    outFd = platform::openOutput(*opt->out, error);
    if (!outFd) {
      std::cerr << "trevalo-boardsim: " << error << "\n";
      return 1;
    }
    devicePath = opt->out->string();
  } else {
    pty = platform::openPty(error);
    if (!pty) {
      std::cerr << "trevalo-boardsim: pseudo-terminal: " << error << "\n";
      return 1;
    }
    devicePath = pty->slavePath;
  }
  const int fd = pty ? pty->master.get() : outFd.get();

  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::signal(SIGHUP, onSignal);
  std::signal(SIGPIPE, SIG_IGN);

  fs::path link;
  if (opt->port) {
    link = platform::defaultPortsFolder() / platform::portEntryName(*opt->port);
    if (!registerPort(link, devicePath, error)) {
      std::cerr << "trevalo-boardsim: " << error << "\n";
      return 1;
    }
  }
  std::ofstream tee;
  if (opt->tee) {
    tee.open(*opt->tee, std::ios::binary | std::ios::trunc);
    if (!tee) {
      if (!link.empty()) unregisterPort(link, devicePath);
      std::cerr << "trevalo-boardsim: " << opt->tee->string() << ": cannot be created\n";
      return 1;
    }
  }
  if (opt->waitReader) pty->slave.reset();  // from here on only readers hold it
  std::cout << devicePath << std::endl;  // one line, flushed
  if (opt->waitReader) {
    switch (waitForReader(fd, Clock::now() + std::chrono::seconds(opt->waitSeconds))) {
      case ReaderWait::Came: sleepUntil(Clock::now() + std::chrono::milliseconds(opt->leadInMs)); break;
      case ReaderWait::Signalled: break;
      case ReaderWait::TimedOut:
        // The reader meant for it never started (it failed, or was never
        // run): no frame went out, and nobody would read one.
        if (!link.empty()) unregisterPort(link, devicePath);
        std::cerr << "trevalo-boardsim: nobody opened " << devicePath << " within " << opt->waitSeconds
                  << " s (--wait-seconds); no frame sent\n";
        return 1;
    }
  }

  boardsim::BoardStream stream(*opt, std::move(record), std::move(raw));
  // A pty whose reader is absent fills up and stays full: drop at once. A
  // real line drains at its baud rate: wait up to a frame period for room.
  const int writeWaitMs = pty ? 0 : static_cast<int>(1000.0 / opt->framesPerSecond) + 1;
  std::uint64_t bytesDropped = 0;
  auto send = [&](std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    const std::size_t written = platform::writeWithin(fd, bytes, writeWaitMs);
    bytesDropped += bytes.size() - written;
    if (tee.is_open()) tee.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(written));
  };

  std::ofstream truth;
  if (opt->truth) {
    truth.open(*opt->truth, std::ios::trunc);
    if (truth) truth << "# frame index, UTC microseconds when the board began to send it\n";
    if (!truth) {
      if (!link.empty()) unregisterPort(link, devicePath);
      std::cerr << "trevalo-boardsim: " << opt->truth->string() << ": cannot be created\n";
      return 1;
    }
  }
  // Each frame goes out when its last byte would reach the reader
  // (board_timing.h: the board's clock, the line, the adapter); the pty
  // itself passes it on at once.
  boardsim::BoardTiming timing(opt->timing);
  const auto start = Clock::now();
  const std::int64_t startUtc = std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
  Clock::duration shift{};  // pauses (the fault options) and stops of this process
  std::uint64_t index = 0;
  boardsim::Emission e;
  while (!gStop && stream.next(e)) {
    const boardsim::FrameTiming t = timing.next();
    const auto at = [&](double micros) {
      return start + shift + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::micro>(micros));
    };
    // Far behind (the machine was busy, the process stopped): the board
    // goes on from now instead of sending a burst.
    if (Clock::now() - at(t.arrivalMicros) > std::chrono::seconds(1)) shift += Clock::now() - at(t.arrivalMicros);
    if (truth.is_open()) {
      const auto sent = at(t.sentMicros) - start;
      truth << index << ' ' << startUtc + std::chrono::duration_cast<std::chrono::microseconds>(sent).count() << '\n';
    }
    ++index;
    sleepUntil(at(t.arrivalMicros));
    if (e.pauseMs > 0) {
      const std::span<const std::uint8_t> all(e.bytes);
      send(all.first(e.pauseAt));
      const auto pause = std::chrono::milliseconds(e.pauseMs);
      sleepUntil(Clock::now() + pause);
      shift += pause;  // the stream resumes at its rate, without a burst
      send(all.subspan(e.pauseAt));
    } else {
      send(e.bytes);
    }
  }
  // One more frame period before the pty closes, so the reader drains the
  // last frame.
  sleepUntil(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(1.0 / opt->framesPerSecond)));
  bool truthFailed = false;
  if (truth.is_open()) {
    truth.close();
    truthFailed = !truth;
    if (truthFailed) std::cerr << "trevalo-boardsim: " << opt->truth->string() << ": write failed\n";
  }

  if (!link.empty()) unregisterPort(link, devicePath);
  bool teeFailed = false;
  if (tee.is_open()) {
    tee.close();
    teeFailed = !tee;
    if (teeFailed) std::cerr << "trevalo-boardsim: " << opt->tee->string() << ": write failed\n";
  }
  std::cerr << "trevalo-boardsim: " << stream.framesMade() << " frame periods sent, " << bytesDropped
            << " bytes dropped; faults: " << stream.framesSpoiled() << " frames spoiled (bad sum), "
            << stream.framesWithheld() << " frame periods withheld (pauses), " << stream.noiseBursts()
            << " noise bursts, " << stream.nanFrames() << " frames with a NaN\n";
  return teeFailed || truthFailed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (trv::versionRequested(argc, argv)) return trv::printVersion("trevalo-boardsim");
  return trv::runOrSayWhy("trevalo-boardsim", 1, [&] { return runBoard(argc, argv); });
}
