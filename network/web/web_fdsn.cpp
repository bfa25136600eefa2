// The FDSN web services on the web server (network/fdsn does the work):
// a POST's body is read here within [Fdsn] maxPostBytes, the token checked,
// and a dataselect answer streamed in chunks of 64 KiB, each read from the
// archive only when the one before it has left, so an answer of any size
// holds one piece in memory.
//
// FDSN clients cannot add "?token=": besides the page's ways, the services
// take the token as the password of HTTP Basic or Digest authentication
// (any user name; Digest with MD5 and qop=auth, its nonce the time it was
// made and a keyed hash of it, good for five minutes). Without a token in
// the settings every request is answered (the host check still applies).
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <random>

#include "network/fdsn/fdsn_service.h"
#include "network/web/web_server_impl.h"

namespace trv::net::web {
namespace {

constexpr std::string_view kRealm = "trevalo-station";
constexpr std::chrono::seconds kNonceLifetime{300};

std::string md5Hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

bool sameText(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The key of this process's nonces: random, never sent.
const std::string& nonceKey() {
  static const std::string key = [] {
    std::random_device device;
    std::string k;
    for (int i = 0; i < 4; ++i) k += std::to_string(device());
    return k;
  }();
  return key;
}

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string makeNonce() {
  const std::string time = std::to_string(nowSeconds());
  return time + "-" + md5Hex(time + ":" + nonceKey());
}

bool nonceFresh(std::string_view nonce) {
  const auto dash = nonce.find('-');
  if (dash == std::string_view::npos || dash > 20) return false;
  const std::string time(nonce.substr(0, dash));
  if (!sameText(nonce.substr(dash + 1), md5Hex(time + ":" + nonceKey()))) return false;
  std::int64_t made = 0;
  try {
    made = std::stoll(time);
  } catch (...) {
    return false;
  }
  const std::int64_t age = nowSeconds() - made;
  return age >= 0 && age <= kNonceLifetime.count();
}

// The value of one parameter of a Digest header (quoted or not).
std::string digestValue(std::string_view header, std::string_view name) {
  std::size_t at = 0;
  while (at < header.size()) {
    while (at < header.size() && (header[at] == ' ' || header[at] == ',')) ++at;
    const auto eq = header.find('=', at);
    if (eq == std::string_view::npos) break;
    const std::string_view key = header.substr(at, eq - at);
    std::string value;
    std::size_t end = eq + 1;
    if (end < header.size() && header[end] == '"') {
      ++end;
      while (end < header.size() && header[end] != '"') {
        if (header[end] == '\\' && end + 1 < header.size()) ++end;
        value += header[end++];
      }
      ++end;
    } else {
      const auto comma = header.find(',', end);
      value = std::string(header.substr(end, comma == std::string_view::npos ? std::string_view::npos : comma - end));
      end = comma == std::string_view::npos ? header.size() : comma;
    }
    if (key == name) return value;
    at = end;
  }
  return {};
}

// Whether the request carries the token as the password of HTTP Basic or
// Digest authentication.
bool passwordMatches(const Request& req, const std::string& token) {
  const auto field = req.find(http::field::authorization);
  if (field == req.end() || token.empty()) return false;
  const std::string_view v(field->value().data(), field->value().size());
  if (v.size() > 6 && (v.starts_with("Basic ") || v.starts_with("basic "))) {
    const std::string_view encoded = v.substr(6);
    if (encoded.size() > 4096 || encoded.size() % 4 != 0) return false;
    std::string decoded(encoded.size() / 4 * 3 + 1, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                  reinterpret_cast<const unsigned char*>(encoded.data()), static_cast<int>(encoded.size()));
    if (n < 0) return false;
    decoded.resize(static_cast<std::size_t>(n));
    // EVP_DecodeBlock keeps the padding's zero bytes.
    for (std::size_t pad = 0; pad < 2 && encoded.size() >= pad + 1 && encoded[encoded.size() - 1 - pad] == '='; ++pad) {
      decoded.pop_back();
    }
    const auto colon = decoded.find(':');
    return colon != std::string::npos && sameText(std::string_view(decoded).substr(colon + 1), token);
  }
  if (v.size() > 7 && (v.starts_with("Digest ") || v.starts_with("digest "))) {
    const std::string_view params = v.substr(7);
    const std::string user = digestValue(params, "username"), nonce = digestValue(params, "nonce"),
                      uri = digestValue(params, "uri"), response = digestValue(params, "response"),
                      qop = digestValue(params, "qop"), nc = digestValue(params, "nc"),
                      cnonce = digestValue(params, "cnonce"), realm = digestValue(params, "realm");
    const std::string_view target(req.target().data(), req.target().size());
    if (realm != kRealm || uri != target || !nonceFresh(nonce)) return false;
    const std::string ha1 = md5Hex(user + ":" + std::string(kRealm) + ":" + token);
    const std::string ha2 = md5Hex(std::string(req.method_string()) + ":" + uri);
    const std::string expected = qop.empty() ? md5Hex(ha1 + ":" + nonce + ":" + ha2)
                                             : md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);
    return sameText(response, expected);
  }
  return false;
}

void setCommonFields(http::fields& f) {
  f.set(http::field::server, "trevalo-station");
  f.set("X-Content-Type-Options", "nosniff");
  f.set(http::field::cache_control, "no-store");
  // FDSN clients in browsers (seisplotjs on another site's page) read the
  // answers; the token, where one is set, still guards them.
  f.set(http::field::access_control_allow_origin, "*");
}

}  // namespace

// A dataselect answer on its way out.
struct FdsnStream {
  std::unique_ptr<fdsn::DataselectReader> reader;
  std::string piece;
  bool more = true;
  http::response<http::empty_body> head;
  std::optional<http::response_serializer<http::empty_body>> serializer;
};

void HttpSession::fdsn() {
  const Request& req = parser_->get();
  const fdsn::FdsnService& service = *server().sources.fdsn;
  const std::string_view target(req.target().data(), req.target().size());
  const auto baseUrl = [&req] {
    const auto host = req.find(http::field::host);
    return "http://" + (host == req.end() ? std::string("127.0.0.1") : std::string(host->value()));
  };
  const auto refuse = [&](int status, std::string_view why) {
    server().refusedRequests.fetch_add(1);
    const fdsn::FdsnRequest r{std::string_view(req.method_string().data(), req.method_string().size()), target, {},
                              baseUrl()};
    fdsnRespond(service.error(status, why, r), false, status == 401);
  };
  if (req.method() != http::verb::get && req.method() != http::verb::head && req.method() != http::verb::post) {
    return refuse(405, "The services take GET and POST");
  }
  const std::string& token = server().settings.token;
  if (!token.empty() && !server().authorised(req) && !passwordMatches(req, token)) {
    return refuse(401, "Authentication needed: the station's token as the password (any user name)");
  }
  if (req.method() != http::verb::post) {
    if (!parser_->is_done()) return refuse(413, "A GET carries no body");
    return fdsnAnswer(std::string());
  }
  if (const auto length = parser_->content_length(); length && *length > service.settings().maxPostBytes) {
    return refuse(413, "The request body is larger than " + std::to_string(service.settings().maxPostBytes) +
                           " bytes ([Fdsn] maxPostBytes)");
  }
  auto body = std::make_shared<http::request_parser<http::string_body>>(std::move(*parser_));
  body->body_limit(service.settings().maxPostBytes);
  stream_.expires_after(std::chrono::seconds(server().settings.timeoutSeconds));
  http::async_read(stream_, buffer_, *body, [self = shared_from_this(), body](beast::error_code ec, std::size_t) {
    if (ec == http::error::body_limit) {
      const fdsn::FdsnService& service = *self->server().sources.fdsn;
      self->server().refusedRequests.fetch_add(1);
      const auto& r = body->get();
      const fdsn::FdsnRequest request{"POST", std::string_view(r.target().data(), r.target().size()), {},
                                      "http://127.0.0.1"};
      return self->fdsnRespond(
          service.error(413, "The request body is larger than " + std::to_string(service.settings().maxPostBytes) +
                                 " bytes ([Fdsn] maxPostBytes)",
                        request),
          false, false);
    }
    if (ec) return self->close();
    // The head again, for the answer: the body parser holds it now.
    self->fdsnPost_ = body;
    self->fdsnAnswer(std::move(body->get().body()));
  });
}

void HttpSession::fdsnAnswer(std::string body) {
  const fdsn::FdsnService& service = *server().sources.fdsn;
  const auto& head = fdsnPost_ ? static_cast<const http::request_header<>&>(fdsnPost_->get())
                               : static_cast<const http::request_header<>&>(parser_->get());
  const std::string_view target(head.target().data(), head.target().size());
  const auto host = head.find(http::field::host);
  const fdsn::FdsnRequest request{std::string_view(head.method_string().data(), head.method_string().size()), target,
                                  body,
                                  "http://" + (host == head.end() ? std::string("127.0.0.1") : std::string(host->value()))};
  head_ = head.method() == http::verb::head;
  const bool keepAlive = fdsnPost_ ? fdsnPost_->get().keep_alive() : parser_->get().keep_alive();
  fdsn::FdsnAnswer answer = service.answer(request);
  fdsnPost_.reset();
  if (answer.status >= 400) server().refusedRequests.fetch_add(1);
  fdsnRespond(std::move(answer), keepAlive, false);
}

void HttpSession::fdsnRespond(fdsn::FdsnAnswer answer, bool keepAlive, bool challenge) {
  if (!answer.stream) {
    Response res{static_cast<http::status>(answer.status), 11};
    setCommonFields(res);
    if (answer.status != 204) {
      res.set(http::field::content_type, answer.contentType);
      res.body() = std::move(answer.body);
    }
    if (!answer.fileName.empty()) {
      res.set(http::field::content_disposition, "attachment; filename=\"" + answer.fileName + "\"");
    }
    if (challenge) {
      res.insert(http::field::www_authenticate, "Digest realm=\"" + std::string(kRealm) +
                                                    "\", qop=\"auth\", algorithm=MD5, nonce=\"" + makeNonce() + "\"");
      res.insert(http::field::www_authenticate, "Basic realm=\"" + std::string(kRealm) + "\"");
    }
    res.keep_alive(keepAlive);
    res.prepare_payload();
    auto response = std::make_shared<Response>(std::move(res));
    auto sr = std::make_shared<http::response_serializer<http::string_body>>(*response);
    const bool head = std::exchange(head_, false);
    stream_.expires_after(std::chrono::seconds(server().settings.timeoutSeconds));
    if (head) {
      http::async_write_header(stream_, *sr, [self = shared_from_this(), response, sr, keepAlive](
                                                 beast::error_code ec, std::size_t) { self->afterWrite(ec, keepAlive); });
      return;
    }
    http::async_write(stream_, *sr, [self = shared_from_this(), response, sr, keepAlive](
                                        beast::error_code ec, std::size_t) { self->afterWrite(ec, keepAlive); });
    return;
  }
  // A stream: the head with chunked transfer, then piece after piece.
  auto s = std::make_shared<FdsnStream>();
  s->reader = std::move(answer.stream);
  s->piece = std::move(answer.body);
  s->head = http::response<http::empty_body>{http::status::ok, 11};
  setCommonFields(s->head);
  s->head.set(http::field::content_type, answer.contentType);
  s->head.set(http::field::content_disposition, "attachment; filename=\"" + answer.fileName + "\"");
  s->head.keep_alive(keepAlive);
  s->head.chunked(true);
  s->serializer.emplace(s->head);
  const bool head = std::exchange(head_, false);
  stream_.expires_after(std::chrono::seconds(server().settings.timeoutSeconds));
  http::async_write_header(stream_, *s->serializer,
                           [self = shared_from_this(), s, keepAlive, head](beast::error_code ec, std::size_t) {
                             if (ec || head) {
                               self->server().sources.fdsn->streamEnded(*s->reader);
                               return self->afterWrite(ec, keepAlive && !ec && !head ? keepAlive : false);
                             }
                             self->fdsnPiece(s, keepAlive);
                           });
}

void HttpSession::fdsnPiece(std::shared_ptr<FdsnStream> s, bool keepAlive) {
  stream_.expires_after(std::chrono::seconds(server().settings.timeoutSeconds));
  if (s->piece.empty()) {
    server().sources.fdsn->streamEnded(*s->reader);
    asio::async_write(stream_, http::make_chunk_last(), [self = shared_from_this(), s, keepAlive](
                                                            beast::error_code ec, std::size_t) {
      self->afterWrite(ec, keepAlive);
    });
    return;
  }
  asio::async_write(stream_, http::make_chunk(asio::buffer(s->piece)),
                    [self = shared_from_this(), s, keepAlive](beast::error_code ec, std::size_t) {
                      if (ec) {
                        self->server().sources.fdsn->streamEnded(*s->reader);
                        return self->afterWrite(ec, false);
                      }
                      s->piece.clear();
                      if (s->more) s->more = s->reader->fill(s->piece, fdsn::FdsnService::kPieceBytes);
                      self->fdsnPiece(s, keepAlive);
                    });
}

}  // namespace trv::net::web
