// The FDSN services over real sockets on 127.0.0.1: a dataselect answer
// streamed in chunks equals the archive's bytes; POST bodies, and ones of
// megabytes refused with the services' 413 before they are read; the token
// taken as the password of HTTP Basic and Digest authentication.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>
#include <fstream>
#include <map>

#include "feed/mseed_packer.h"
#include "feed/sds_archive.h"
#include "network/fdsn/fdsn_service.h"
#include "network/web/web_server.h"
#include "tools/replay/replay_process.h"

namespace trv::net::web {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

struct Reply {
  int status = 0;
  std::string body;
  http::fields headers;
  bool chunked = false;
};

Reply send(std::uint16_t port, http::request<http::string_body> req) {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.expires_after(10s);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  req.set(http::field::host, "127.0.0.1");
  req.prepare_payload();
  beast::error_code ec;
  http::write(stream, req, ec);  // a refused body may be cut short
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64u << 20);
  http::read(stream, buffer, parser, ec);
  Reply r;
  if (ec) return r;
  r.status = static_cast<int>(parser.get().result_int());
  r.body = parser.get().body();
  r.chunked = parser.chunked();
  r.headers = parser.get().base();
  return r;
}

Reply get(std::uint16_t port, const std::string& target, const std::string& authorization = "") {
  http::request<http::string_body> req{http::verb::get, target, 11};
  if (!authorization.empty()) req.set(http::field::authorization, authorization);
  return send(port, std::move(req));
}

std::string md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  std::string out;
  char hex[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    out += hex;
  }
  return out;
}

std::string quoted(const std::string& header, const std::string& name) {
  const auto at = header.find(name + "=\"");
  if (at == std::string::npos) return {};
  const auto from = at + name.size() + 2;
  return header.substr(from, header.find('"', from) - from);
}

// An archive of two hours of HNZ (a day file) and a server over it.
struct FdsnWebTest : ::testing::Test {
  void SetUp() override {
    feed::SdsArchive archive(root);
    const feed::StreamId id{"XX", "TRV01", "00", "HNZ"};
    feed::ChannelPacker packer(id, 10000, 0, [&](const feed::PackedRecord& r) { archive.write(r); });
    const std::int64_t start = 1704153600LL * 1000000;  // 2024-01-02T00:00:00Z
    for (std::int64_t i = 0; i < 720000; ++i) {
      packer.add(start + i * 10000, static_cast<std::int32_t>((i * 7919) % 4001 - 2000), i == 0, {});
    }
    packer.flush();
    archive.close();
    dayFile = feed::SdsArchive::dayFile(root, id, start);
    loop.start();
  }
  void TearDown() override {
    if (server) server->stop();
    loop.stop();
  }
  std::uint16_t serve(WebSettings settings = {}, fdsn::FdsnSettings limits = {}) {
    settings.enabled = true;
    settings.port = 0;
    feed::NetworkSettings network;
    network.startDate = "2024-01-01";
    server.emplace(loop, settings,
                   WebSources{.board = &board,
                              .ring = &ring,
                              .recordingsFolder = dir.path(),
                              .fdsn = std::make_shared<const fdsn::FdsnService>(
                                  limits, fdsn::FdsnSources{root, nullptr, network, nullptr})});
    std::string error;
    EXPECT_TRUE(server->start(error)) << error;
    return server->port();
  }

  testing::TempDir dir{"trv_fdsn_web"};
  fs::path root = dir.path() / "Archive";
  fs::path dayFile;
  StationStateBoard board;
  LiveSampleRing ring;
  IoLoop loop;
  std::optional<WebServer> server;
};

TEST_F(FdsnWebTest, DataselectStreamsTheArchivesRecordsAndTakesPostBodies) {
  const auto port = serve();
  const Reply r = get(port, "/fdsnws/dataselect/1/query?net=XX&sta=TRV01&loc=00&cha=HNZ"
                            "&start=2024-01-02T00:00:00&end=2024-01-02T03:00:00");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(r.chunked) << "streamed, not held";
  EXPECT_EQ(r.headers[http::field::content_type], "application/vnd.fdsn.mseed");
  std::ifstream in(dayFile, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(file.size(), 4u * fdsn::FdsnService::kPieceBytes) << "several pieces";
  EXPECT_TRUE(r.body == file) << "the records as stored: " << r.body.size() << " bytes, file " << file.size();

  http::request<http::string_body> post{http::verb::post, "/fdsnws/dataselect/1/query", 11};
  post.body() = "nodata=404\nXX TRV01 00 HNZ 2024-01-02T00:30:00 2024-01-02T00:31:00\n";
  const Reply p = send(port, post);
  ASSERT_EQ(p.status, 200) << p.body;
  EXPECT_GT(p.body.size(), 0u);
  EXPECT_LT(p.body.size(), 40u * 512);
  EXPECT_EQ(p.body.size() % 512, 0u);
  EXPECT_NE(file.find(p.body.substr(0, 512)), std::string::npos);

  // Nothing there: 204 with nothing, 404 with the services' text.
  EXPECT_EQ(get(port, "/fdsnws/dataselect/1/query?cha=HNE&start=2024-01-02&end=2024-01-02T01:00:00").status, 204);
  const Reply missing = get(port, "/fdsnws/dataselect/1/query?cha=HNE&start=2024-01-02&end=2024-01-02T01:00:00&nodata=404");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body.rfind("Error 404: Not Found\n\n", 0), 0u) << missing.body;
  // The page's own paths still take no body.
  http::request<http::string_body> pagePost{http::verb::post, "/api/state", 11};
  pagePost.body() = "x=1";
  EXPECT_EQ(send(port, pagePost).status, 413);
}

TEST_F(FdsnWebTest, PostBodiesOfMegabytesAreRefusedBeforeTheyAreRead) {
  fdsn::FdsnSettings limits;
  limits.maxPostBytes = 64 * 1024;
  const auto port = serve({}, limits);
  std::string lines;
  while (lines.size() < (4u << 20)) lines += "XX TRV01 00 HNZ 2024-01-02T00:00:00 2024-01-02T00:01:00\n";
  http::request<http::string_body> post{http::verb::post, "/fdsnws/dataselect/1/query", 11};
  post.body() = lines;
  const Reply big = send(port, post);
  EXPECT_EQ(big.status, 413);
  EXPECT_NE(big.body.find("maxPostBytes"), std::string::npos) << big.body;
  // Sent in chunks, without a length: cut off at the limit all the same.
  http::request<http::string_body> chunked{http::verb::post, "/fdsnws/dataselect/1/query", 11};
  chunked.body() = lines;
  chunked.chunked(true);
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.expires_after(10s);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  chunked.set(http::field::host, "127.0.0.1");
  beast::error_code ec;
  http::write(stream, chunked, ec);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res, ec);
  EXPECT_EQ(res.result_int(), 413u) << ec.message();
  // The server goes on answering.
  EXPECT_EQ(get(port, "/fdsnws/station/1/version").body, "1.1.0\n");
  // A query of thousands of wildcards and a head over the limit.
  std::string stars;
  for (int i = 0; i < 1500; ++i) stars += "*?";
  const Reply wild = get(port, "/fdsnws/dataselect/1/query?sta=" + stars + "&start=2024-01-02&end=2024-01-02T01:00:00");
  EXPECT_EQ(wild.status, 400);
  EXPECT_NE(wild.body.find("longer than"), std::string::npos) << wild.body;
  EXPECT_EQ(get(port, "/fdsnws/dataselect/1/query?sta=" + std::string(9000, 'A')).status, 431);
}

TEST_F(FdsnWebTest, TheTokenIsTakenAsTheBasicOrDigestPassword) {
  WebSettings settings;
  settings.token = "s3cret-token";
  const auto port = serve(settings);
  const std::string target = "/fdsnws/dataselect/1/queryauth?cha=HNZ&start=2024-01-02T00:00:00&end=2024-01-02T00:01:00";
  const Reply challenge = get(port, target);
  ASSERT_EQ(challenge.status, 401);
  EXPECT_EQ(challenge.body.rfind("Error 401: Unauthorized", 0), 0u) << challenge.body;
  std::string digestChallenge;
  bool basicOffered = false;
  for (const auto& f : challenge.headers) {
    if (f.name() != http::field::www_authenticate) continue;
    const std::string v(f.value());
    if (v.rfind("Digest ", 0) == 0) digestChallenge = v;
    if (v.rfind("Basic ", 0) == 0) basicOffered = true;
  }
  ASSERT_FALSE(digestChallenge.empty());
  EXPECT_TRUE(basicOffered);

  // Basic: any user name, the token as password ("anyone:s3cret-token").
  EXPECT_EQ(get(port, target, "Basic YW55b25lOnMzY3JldC10b2tlbg==").status, 200);
  EXPECT_EQ(get(port, target, "Basic YW55b25lOndyb25n").status, 401) << "anyone:wrong";
  EXPECT_EQ(get(port, target + "&token=s3cret-token").status, 200);
  EXPECT_EQ(get(port, "/fdsnws/station/1/query").status, 401) << "the page's token rules apply to query too";

  // Digest as RFC 7616 has it with MD5 and qop=auth.
  const std::string realm = quoted(digestChallenge, "realm"), nonce = quoted(digestChallenge, "nonce");
  const auto digest = [&](const std::string& password, const std::string& uri) {
    const std::string ha1 = md5Hex("obspy:" + realm + ":" + password), ha2 = md5Hex("GET:" + uri);
    const std::string response = md5Hex(ha1 + ":" + nonce + ":00000001:0a4f113b:auth:" + ha2);
    return "Digest username=\"obspy\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" + uri +
           "\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", response=\"" + response + "\", algorithm=MD5";
  };
  EXPECT_EQ(get(port, target, digest("s3cret-token", target)).status, 200);
  EXPECT_EQ(get(port, target, digest("wrong", target)).status, 401);
  EXPECT_EQ(get(port, target, digest("s3cret-token", "/fdsnws/station/1/queryauth")).status, 401)
      << "a digest for another address";
  std::string forged = nonce;
  forged.back() = forged.back() == '0' ? '1' : '0';
  std::string withForged = digest("s3cret-token", target);
  withForged.replace(withForged.find(nonce), nonce.size(), forged);
  EXPECT_EQ(get(port, target, withForged).status, 401) << "a nonce this server did not make";
}

}  // namespace
}  // namespace trv::net::web
