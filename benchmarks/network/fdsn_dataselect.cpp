// fdsn-dataselect: a full UTC day of HNE, HNN and HNZ at 100 Hz (written by
// the feed's own packer into an SDS archive in a private folder), served by
// the station's web server with its FDSN services on 127.0.0.1, and fetched
// whole by one dataselect request. Prints the time to the first byte, the
// total time, the bytes and the process's resident memory before and at
// its peak during the answer.
//
//   fdsn-dataselect [folder]     (default: a new folder under /tmp)
#include <stdlib.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "feed/mseed_packer.h"
#include "feed/sds_archive.h"
#include "network/core/io_loop.h"
#include "network/fdsn/fdsn_service.h"
#include "network/web/web_server.h"

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

long statusKib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : "/tmp/trv-fdsn-bench-XXXXXX";
  if (argc <= 1 && ::mkdtemp(folder.data()) == nullptr) return 1;
  const std::filesystem::path root = std::filesystem::path(folder) / "Archive";
  const std::int64_t day = 1704153600LL * 1000000;  // 2024-01-02T00:00:00Z
  if (!std::filesystem::exists(root)) {
    trv::feed::SdsArchive archive(root);
    for (const char* code : {"HNE", "HNN", "HNZ"}) {
      const trv::feed::StreamId id{"XX", "TRV01", "00", code};
      trv::feed::ChannelPacker packer(id, 10000, 0, [&](const trv::feed::PackedRecord& r) { archive.write(r); });
      std::uint32_t noise = 12345;
      std::int32_t value = 0;
      for (std::int64_t i = 0; i < 8640000; ++i) {
        noise = noise * 1664525u + 1013904223u;  // a random walk of a few counts
        value += static_cast<std::int32_t>(noise >> 28) - 8;
        packer.add(day + i * 10000, value, i == 0, {});
      }
      packer.flush();
    }
    archive.close();
  }
  trv::net::IoLoop loop;
  loop.start();
  trv::net::web::WebSettings settings;
  settings.enabled = true;
  settings.port = 0;
  trv::feed::NetworkSettings network;
  network.startDate = "2024-01-01";
  trv::net::web::WebServer server(
      loop, settings,
      trv::net::web::WebSources{.fdsn = std::make_shared<const trv::net::fdsn::FdsnService>(
                                    trv::net::fdsn::FdsnSettings{}, trv::net::fdsn::FdsnSources{root, nullptr, network, nullptr})});
  std::string error;
  if (!server.start(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const long rssBefore = statusKib("VmRSS:");
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  http::request<http::empty_body> req{http::verb::get,
                                      "/fdsnws/dataselect/1/query?net=XX&sta=TRV01&loc=00&cha=HN?"
                                      "&start=2024-01-02T00:00:00&end=2024-01-03T00:00:00",
                                      11};
  req.set(http::field::host, "127.0.0.1");
  const auto t0 = Clock::now();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  http::read_header(stream, buffer, parser);
  std::array<char, 65536> piece{};
  std::uint64_t bytes = 0;
  Clock::time_point first{};
  long rssPeak = rssBefore;
  int pieces = 0;
  while (!parser.is_done()) {
    parser.get().body().data = piece.data();
    parser.get().body().size = piece.size();
    beast::error_code ec;
    http::read(stream, buffer, parser, ec);
    if (ec && ec != http::error::need_buffer) {
      std::fprintf(stderr, "read: %s\n", ec.message().c_str());
      return 1;
    }
    const std::size_t got = piece.size() - parser.get().body().size;
    if (got > 0 && bytes == 0) first = Clock::now();
    bytes += got;
    if (++pieces % 64 == 0) rssPeak = std::max(rssPeak, statusKib("VmRSS:"));
  }
  const auto t1 = Clock::now();
  rssPeak = std::max(rssPeak, statusKib("VmRSS:"));
  const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::printf("status %u, %llu bytes (%.1f MB) of 3 channels x 1 day at 100 Hz\n", parser.get().result_int(),
              static_cast<unsigned long long>(bytes), static_cast<double>(bytes) / 1e6);
  std::printf("time to first byte %.1f ms, total %.1f ms (%.0f MB/s)\n", ms(first - t0), ms(t1 - t0),
              static_cast<double>(bytes) / 1e6 / (ms(t1 - t0) / 1000.0));
  std::printf("resident memory %ld KiB before, %ld KiB at the peak (+%ld KiB; client and server in one process)\n",
              rssBefore, rssPeak, rssPeak - rssBefore);
  server.stop();
  loop.stop();
  if (argc <= 1) std::filesystem::remove_all(folder);
  return 0;
}
