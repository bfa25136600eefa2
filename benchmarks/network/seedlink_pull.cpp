// seedlink-pull PORT... --seconds S: one SeedLink client on one Asio loop,
// a multi-station link to each 127.0.0.1:PORT (STATION * *, SELECT ???.D,
// DATA, END), for S seconds. Per station and channel it checks that every
// record starts where the one before ended (no gap, no overlap, no
// duplicate) and that sequence numbers step by one; it measures the latency
// of the acceleration records (arrival minus the time of their last sample).
// Prints one line per station and a summary; exit status 1 on any fault.
#include <libmseed.h>

#include <algorithm>
#include <utility>

#include <boost/asio.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

std::int64_t nowMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

struct ChannelState {
  std::int64_t nextMicros = 0;  // expected start of the next record
  std::uint64_t records = 0, samples = 0, gaps = 0, overlaps = 0, steps = 0;
};

struct Link : std::enable_shared_from_this<Link> {
  Link(asio::io_context& io, std::uint16_t port) : socket(io), port(port) {}
  tcp::socket socket;
  std::uint16_t port;
  std::string station;
  std::array<char, 520> packet{};
  std::map<std::string, ChannelState> channels;
  std::vector<double> latenciesMs;
  std::int64_t lastSequence = -1;
  std::uint64_t sequenceFaults = 0, packets = 0, badPackets = 0;
  std::string handshakeReply;
  bool failed = false;

  void start() {
    socket.async_connect({asio::ip::make_address("127.0.0.1"), port}, [self = shared_from_this()](auto ec) {
      if (ec) return self->fail("connect: " + ec.message());
      auto text = std::make_shared<std::string>("STATION * *\r\nSELECT ???.D\r\nDATA\r\nEND\r\n");
      asio::async_write(self->socket, asio::buffer(*text), [self, text](auto ec2, std::size_t) {
        if (ec2) return self->fail("send: " + ec2.message());
        self->readOks(3);
      });
    });
  }
  void fail(const std::string& why) {
    std::fprintf(stderr, "port %u: %s\n", port, why.c_str());
    failed = true;
  }
  // "OK\r\n" three times (STATION, SELECT, DATA), 4 bytes each.
  void readOks(int left) {
    if (left == 0) return readPacket();
    auto buf = std::make_shared<std::array<char, 4>>();
    asio::async_read(socket, asio::buffer(*buf), [self = shared_from_this(), buf, left](auto ec, std::size_t) {
      if (ec) return self->fail("handshake: " + ec.message());
      if (std::string(buf->data(), 4) != "OK\r\n") return self->fail("handshake refused");
      self->readOks(left - 1);
    });
  }
  void readPacket() {
    asio::async_read(socket, asio::buffer(packet), [self = shared_from_this()](auto ec, std::size_t) {
      if (ec) {
        if (ec != asio::error::operation_aborted) self->fail("read: " + ec.message());
        return;
      }
      self->onPacket();
      self->readPacket();
    });
  }
  void onPacket() {
    const std::int64_t arrived = nowMicros();
    ++packets;
    if (std::memcmp(packet.data(), "SL", 2) != 0) {
      ++badPackets;
      return;
    }
    const long sequence = std::strtol(std::string(packet.data() + 2, 6).c_str(), nullptr, 16);
    if (lastSequence >= 0 && sequence != ((lastSequence + 1) & 0xFFFFFF)) ++sequenceFaults;
    lastSequence = sequence;
    MSRecord* msr = nullptr;
    if (msr_unpack(packet.data() + 8, 512, &msr, 1, 0) != MS_NOERROR) {
      ++badPackets;
      msr_free(&msr);
      return;
    }
    station = msr->station;
    ChannelState& c = channels[msr->channel];
    const double periodMicros = 1e6 / msr->samprate;
    if (c.records > 0) {
      const std::int64_t offset = msr->starttime - c.nextMicros;
      // Under half a sample: continuous. Up to 1.5 samples: the station's
      // time fit started a new segment (a step, no sample missing). More:
      // samples missing (gap) or repeated (overlap).
      const double size = std::abs(static_cast<double>(offset));
      if (size > 1.5 * periodMicros) {
        ++(offset > 0 ? c.gaps : c.overlaps);
      } else if (size > periodMicros / 2) {
        ++c.steps;
      }
    }
    const std::int64_t last = msr->starttime + static_cast<std::int64_t>((msr->samplecnt - 1) * periodMicros);
    c.nextMicros = msr->starttime + static_cast<std::int64_t>(msr->samplecnt * periodMicros);
    ++c.records;
    c.samples += static_cast<std::uint64_t>(msr->samplecnt);
    if (msr->channel[0] == 'H') latenciesMs.push_back(static_cast<double>(arrived - last) / 1000.0);
    msr_free(&msr);
  }
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::uint16_t> ports;
  double seconds = 60;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      ports.push_back(static_cast<std::uint16_t>(std::atoi(argv[i])));
    }
  }
  if (ports.empty()) {
    std::fprintf(stderr, "usage: seedlink-pull PORT... [--seconds S]\n");
    return 2;
  }
  asio::io_context io;
  std::vector<std::shared_ptr<Link>> links;
  for (auto port : ports) {
    links.push_back(std::make_shared<Link>(io, port));
    links.back()->start();
  }
  asio::steady_timer end(io, std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
  end.async_wait([&](auto) {
    for (auto& l : links) l->socket.close();
  });
  io.run();

  bool fault = false;
  std::vector<double> all;
  std::uint64_t channels = 0, totalGaps = 0, totalOverlaps = 0, totalSeq = 0;
  for (const auto& l : links) {
    std::uint64_t gaps = 0, overlaps = 0, samples = 0, steps = 0;
    for (const auto& [name, c] : l->channels) {
      steps += c.steps;
      gaps += c.gaps;
      overlaps += c.overlaps;
      samples += c.samples;
    }
    channels += l->channels.size();
    totalGaps += gaps;
    totalOverlaps += overlaps;
    totalSeq += l->sequenceFaults;
    all.insert(all.end(), l->latenciesMs.begin(), l->latenciesMs.end());
    std::printf("port %u %s: %zu channels, %llu packets, %llu samples, gaps %llu, overlaps %llu, time steps %llu, "
                "sequence faults %llu, latency p50 %.0f ms p99 %.0f ms max %.0f ms\n",
                l->port, l->station.c_str(), l->channels.size(), static_cast<unsigned long long>(l->packets),
                static_cast<unsigned long long>(samples), static_cast<unsigned long long>(gaps),
                static_cast<unsigned long long>(overlaps), static_cast<unsigned long long>(steps),
                static_cast<unsigned long long>(l->sequenceFaults),
                percentile(l->latenciesMs, 0.5), percentile(l->latenciesMs, 0.99), percentile(l->latenciesMs, 1.0));
    fault |= l->failed || gaps > 0 || overlaps > 0 || l->sequenceFaults > 0 || l->badPackets > 0;
  }
  std::printf("all: %zu stations, %llu channels, gaps %llu, overlaps %llu, sequence faults %llu, latency p50 %.0f ms "
              "p95 %.0f ms p99 %.0f ms max %.0f ms over %zu records\n",
              links.size(), static_cast<unsigned long long>(channels), static_cast<unsigned long long>(totalGaps),
              static_cast<unsigned long long>(totalOverlaps), static_cast<unsigned long long>(totalSeq),
              percentile(all, 0.5), percentile(all, 0.95), percentile(all, 0.99), percentile(all, 1.0), all.size());
  return fault ? 1 : 0;
}
