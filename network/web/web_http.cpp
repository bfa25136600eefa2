// The HTTP side of the web server: one HttpSession per connection reads a
// request head, routes it to the page or the JSON API (or hands an upgrade
// to the live socket) and answers; the token and origin checks.
#include <boost/asio/dispatch.hpp>

#include "network/web/recordings.h"
#include "network/web/web_json.h"
#include "network/web/web_server_impl.h"

namespace trv::net::web {
namespace {

// Equal in a time that depends only on the length of `given`, not on where
// the first difference is.
bool constantTimeEqual(std::string_view given, std::string_view expected) {
  unsigned char diff = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < given.size(); ++i) {
    const unsigned char e = expected.empty() ? 0 : static_cast<unsigned char>(expected[i % expected.size()]);
    diff |= static_cast<unsigned char>(given[i]) ^ e;
  }
  return diff == 0;
}

// The value of `name` in a query ("a=1&token=x") or a cookie header
// ("a=1; trv_token=x"), split at `separator`.
std::optional<std::string_view> pairValue(std::string_view text, std::string_view name, char separator) {
  while (!text.empty()) {
    const auto end = text.find(separator);
    std::string_view pair = text.substr(0, end);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return pair.substr(name.size() + 1);
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

constexpr std::string_view kCookie = "trv_token";

// No Origin (a program, not a browser page), or an Origin whose host and
// port are the Host the request was sent to.
bool sameOrigin(const Request& req) {
  const auto origin = req.find(http::field::origin);
  if (origin == req.end()) return true;
  const auto host = req.find(http::field::host);
  if (host == req.end()) return false;
  std::string_view o(origin->value().data(), origin->value().size());
  for (std::string_view scheme : {"http://", "https://"}) {
    if (o.starts_with(scheme)) {
      o.remove_prefix(scheme.size());
      return o == std::string_view(host->value().data(), host->value().size());
    }
  }
  return false;
}

}  // namespace

bool WebServer::Impl::authorised(const Request& req) const {
  if (settings.token.empty()) return true;
  if (const auto auth = req.find(http::field::authorization); auth != req.end()) {
    const std::string_view v(auth->value().data(), auth->value().size());
    if (v.starts_with("Bearer ") && constantTimeEqual(v.substr(7), settings.token)) return true;
  }
  if (const auto cookie = req.find(http::field::cookie); cookie != req.end()) {
    const auto v = pairValue(std::string_view(cookie->value().data(), cookie->value().size()), kCookie, ';');
    if (v && constantTimeEqual(*v, settings.token)) return true;
  }
  const std::string_view target(req.target().data(), req.target().size());
  if (const auto q = target.find('?'); q != std::string_view::npos) {
    const auto v = pairValue(target.substr(q + 1), "token", '&');
    if (v && constantTimeEqual(*v, settings.token)) return true;
  }
  return false;
}

// ------------------------------------------------------------------ HTTP session

void HttpSession::start() {
  asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
}

void HttpSession::close() {
  asio::post(stream_.get_executor(), [self = shared_from_this()] {
    beast::error_code ec;
    self->stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    self->stream_.close();
  });
}

void HttpSession::read() {
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(server().settings.maxHeaderBytes));
  parser_->body_limit(0);
  stream_.expires_after(std::chrono::seconds(server().settings.timeoutSeconds));
  http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    self->onRead(ec);
  });
}

void HttpSession::onRead(beast::error_code ec) {
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    return answer(refusal(http::status::request_header_fields_too_large, "request head too large"), false);
  }
  if (ec == http::error::body_limit || ec == http::error::unexpected_body) {
    return answer(refusal(http::status::payload_too_large, "no request body is taken"), false);
  }
  if (ec) return close();  // time-out, end of stream, a broken request line
  head_ = parser_->get().method() == http::verb::head;
  Request req = parser_->release();
  if (websocket::is_upgrade(req)) return upgrade(std::move(req));
  Response res = route(req);
  answer(std::move(res), req.keep_alive());
}

void HttpSession::upgrade(Request req) {
  const std::string_view target(req.target().data(), req.target().size());
  if (target.substr(0, target.find('?')) != "/live") {
    return answer(refusal(http::status::not_found, "no such live socket"), false);
  }
  if (!server().authorised(req)) return answer(refusal(http::status::unauthorized, "token needed"), false);
  // Browsers send the page's origin with a WebSocket handshake and let any
  // other site's page open one too: only the station's own page may.
  if (!sameOrigin(req)) return answer(refusal(http::status::forbidden, "another site's page"), false);
  const auto owner = slot_.shared();  // the slot moves on with the stream
  auto session = std::make_shared<LiveSession>(std::move(stream_), std::move(slot_));
  owner->track(session);
  session->start(std::move(req));
}

Response HttpSession::refusal(http::status status, std::string_view why) {
  server().refusedRequests.fetch_add(1);
  Response res{status, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = std::string(why) + "\n";
  return res;
}

Response HttpSession::route(const Request& req) {
  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    Response res = refusal(http::status::method_not_allowed, "read only: GET and HEAD");
    res.set(http::field::allow, "GET, HEAD");
    return res;
  }
  const std::string_view target(req.target().data(), req.target().size());
  // Only origin-form targets ("/path?query"); an absolute URI or "*" is refused.
  if (!target.starts_with('/')) return refusal(http::status::bad_request, "bad request target");
  const std::string_view path = target.substr(0, target.find('?'));

  for (const auto& file : pageFiles()) {
    if (path == file.path) return pageFile(req, file);
  }
  if (!server().authorised(req)) return refusal(http::status::unauthorized, "token needed");
  const auto& folder = server().sources.recordingsFolder;
  if (path == "/api/state") return json(server().stateText(false));
  if (path == "/api/recordings") return json(recordingsJson(listRecordings(folder)));
  // Names are matched against the listing as they stand: nothing is
  // decoded, so "%2e%2e" is just a name that is not there.
  constexpr std::string_view kRecording = "/api/recordings/";
  if (path.starts_with(kRecording)) {
    const auto entry = findRecording(folder, std::string(path.substr(kRecording.size())));
    if (!entry) return refusal(http::status::not_found, "no such recording");
    std::optional<std::string> summary;
    if (entry->hasSummary) summary = readRegularFile(folder / (entry->name + ".txt"), 1u << 20);
    return json(recordingJson(*entry, summary));
  }
  constexpr std::string_view kFiles = "/files/";
  if (path.starts_with(kFiles)) return download(path.substr(kFiles.size()));
  return refusal(http::status::not_found, "not found");
}

Response HttpSession::pageFile(const Request& req, const PageFile& file) {
  Response res{http::status::ok, 11};
  res.set(http::field::content_type, std::string(file.contentType));
  res.set(http::field::cache_control, "no-cache");
  res.body() = std::string(file.body);
  // Opened with the right ?token=: the page's own requests carry it from
  // here on as a cookie that scripts cannot read.
  if (file.path == "/" && !server().settings.token.empty() && server().authorised(req)) {
    res.set(http::field::set_cookie,
            std::string(kCookie) + "=" + server().settings.token + "; Path=/; HttpOnly; SameSite=Strict");
  }
  return res;
}

Response HttpSession::json(std::string body) {
  Response res{http::status::ok, 11};
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  res.body() = std::move(body);
  return res;
}

void HttpSession::answer(Response res, bool keepAlive) {
  const bool head = head_;
  head_ = false;
  res.set(http::field::server, "trevalo-station");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Content-Security-Policy",
          "default-src 'self'; img-src 'self'; connect-src 'self'; style-src 'self'; script-src 'self'; "
          "frame-ancestors 'none'");
  res.set("Referrer-Policy", "no-referrer");
  res.keep_alive(keepAlive);
  res.prepare_payload();
  if (head) res.body().clear();  // Content-Length stays that of the GET
  response_ = std::make_shared<Response>(std::move(res));
  stream_.expires_after(std::chrono::seconds(server().settings.timeoutSeconds));
  if (head) {
    auto sr = std::make_shared<http::response_serializer<http::string_body>>(*response_);
    http::async_write_header(stream_, *sr,
                             [self = shared_from_this(), sr, keepAlive](beast::error_code ec, std::size_t) {
                               self->afterWrite(ec, keepAlive);
                             });
    return;
  }
  http::async_write(stream_, *response_, [self = shared_from_this(), keepAlive](beast::error_code ec, std::size_t) {
    self->afterWrite(ec, keepAlive);
  });
}

void HttpSession::afterWrite(beast::error_code ec, bool keepAlive) {
  response_.reset();
  if (ec || !keepAlive) {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
    return;
  }
  read();
}

}  // namespace trv::net::web
