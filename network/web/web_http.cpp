// The HTTP side of the web server: one HttpSession per connection reads a
// request head, routes it to the page or the JSON API (or hands an upgrade
// to the live socket) and answers; the token and origin checks.
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/address.hpp>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>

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
// How long the page keeps the token: 400 days, the longest that browsers
// keep a cookie.
constexpr std::string_view kCookieMaxAge = "34560000";
// A request head must arrive whole within this time, however long
// timeoutSeconds is: clients that trickle heads hold a slot only briefly.
constexpr std::chrono::seconds kHeadDeadline{5};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// The host of a Host header without its port: "name:8088" -> "name",
// "[::1]:8088" -> "[::1]".
std::string_view withoutPort(std::string_view host) {
  if (host.starts_with('[')) return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.find(':'));
}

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
    // The scheme's name is case-insensitive ("bearer" as well as "Bearer").
    const std::string_view v(auth->value().data(), auth->value().size());
    const bool bearer = v.size() > 7 && equalsIgnoringCase(v.substr(0, 7), "Bearer ");
    if (bearer && constantTimeEqual(v.substr(7), settings.token)) return true;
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

bool WebServer::Impl::hostAllowed(const Request& req) const {
  if (!settings.token.empty()) return true;
  const auto field = req.find(http::field::host);
  if (field == req.end()) return false;
  const std::string_view host = withoutPort(std::string_view(field->value().data(), field->value().size()));
  if (host.empty()) return false;
  boost::system::error_code ec;
  const auto listening = asio::ip::make_address(settings.address, ec);
  const std::string listen = ec ? settings.address
                                : listening.is_v6() ? "[" + listening.to_string() + "]" : listening.to_string();
  for (const std::string_view name : {std::string_view("127.0.0.1"), std::string_view("[::1]"),
                                      std::string_view("localhost"), std::string_view(listen)}) {
    if (equalsIgnoringCase(host, name)) return true;
  }
  return std::ranges::any_of(settings.hostNames,
                             [host](const std::string& name) { return equalsIgnoringCase(host, name); });
}

bool WebServer::Impl::evictWaiting() {
  std::lock_guard lock(waitingMutex);
  while (!waiting.empty()) {
    auto session = waiting.front().lock();
    if (!session) {
      waiting.pop_front();
      continue;
    }
    waiting.pop_front();
    session->evict();
    evictedConnections.fetch_add(1);
    return true;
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

void HttpSession::evict() {
  waitingAt_.reset();  // the server took it off the list
  slot_.release();
  close();
}

void HttpSession::startWaiting() {
  std::lock_guard lock(server().waitingMutex);
  waitingAt_ = server().waiting.insert(server().waiting.end(), weak_from_this());
}

bool HttpSession::stopWaiting() {
  std::lock_guard lock(server().waitingMutex);
  if (!waitingAt_) return false;  // evicted meanwhile: its close is on the way
  server().waiting.erase(*waitingAt_);
  waitingAt_.reset();
  return true;
}

void HttpSession::read() {
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(server().settings.maxHeaderBytes));
  // Only the head is read here; a body is refused below unless the FDSN
  // services take it. (Not boost::none: Beast compares a length with it
  // as an optional, and every length is larger than none.)
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  // One deadline for the whole head, not one per byte.
  stream_.expires_after(std::min(kHeadDeadline, std::chrono::seconds(server().settings.timeoutSeconds)));
  startWaiting();
  http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (self->stopWaiting()) self->onRead(ec);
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
  if (!server().hostAllowed(parser_->get())) {
    return answer(refusal(http::status::forbidden,
                          "unknown host name: open the page at 127.0.0.1 or localhost, or add the name to [Web] "
                          "hostNames"),
                  false);
  }
  const std::string_view target(parser_->get().target().data(), parser_->get().target().size());
  if (server().sources.fdsn && target.starts_with("/fdsnws/")) return fdsn();
  if (!parser_->is_done()) return answer(refusal(http::status::payload_too_large, "no request body is taken"), false);
  head_ = parser_->get().method() == http::verb::head;
  Request req = parser_->release();
  if (websocket::is_upgrade(req)) return upgrade(std::move(req));
  const bool keepAlive = req.keep_alive();
  if (archiveRequest(req, keepAlive)) return;
  std::visit([this, keepAlive](auto&& res) { answer(std::move(res), keepAlive); }, route(req));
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

std::variant<Response, FileResponse> HttpSession::route(const Request& req) {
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
  if (path == "/api/recordings") return recordingsPage(req, listRecordings(folder));
  if (path == "/metrics" && server().sources.metricsText) {
    Response res = json(server().sources.metricsText());
    res.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
    return res;
  }
  if (path == "/api/detections") {
    return json(server().sources.detectionsJson ? server().sources.detectionsJson() : std::string("[]"));
  }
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
  // here on as a cookie that scripts cannot read, across browser restarts.
  if (file.path == "/" && !server().settings.token.empty() && server().authorised(req)) {
    res.set(http::field::set_cookie, std::string(kCookie) + "=" + server().settings.token + "; Path=/; Max-Age=" +
                                         std::string(kCookieMaxAge) + "; HttpOnly; SameSite=Strict");
  }
  return res;
}

Response HttpSession::recordingsPage(const Request& req, std::vector<RecordingEntry> list) {
  // "?offset=N&limit=K": K entries from the Nth (all when not given), the
  // whole count in X-Total-Count; answered 304 when the page already has
  // this very answer (its ETag), so a page asking every 10 s costs little.
  const std::string_view target(req.target().data(), req.target().size());
  const auto q = target.find('?');
  const std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  const auto number = [query](std::string_view name, std::size_t fallback) {
    const auto v = pairValue(query, name, '&');
    std::size_t n = 0;
    if (!v || std::from_chars(v->data(), v->data() + v->size(), n).ptr != v->data() + v->size()) return fallback;
    return n;
  };
  const std::size_t total = list.size();
  const std::size_t offset = std::min(number("offset", 0), total);
  const std::size_t limit = std::min(number("limit", total), total - offset);
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(offset + limit), list.end());
  list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(offset));
  Response res = json(recordingsJson(list));
  // FNV-1a of the answer: the same entries, the same tag.
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : res.body()) hash = (hash ^ c) * 1099511628211ull;
  hash = (hash ^ total) * 1099511628211ull;
  char tag[24];
  std::snprintf(tag, sizeof tag, "\"%016llx\"", static_cast<unsigned long long>(hash));
  res.set(http::field::etag, tag);
  res.set("X-Total-Count", std::to_string(total));
  if (const auto seen = req.find(http::field::if_none_match); seen != req.end() && seen->value() == tag) {
    res.result(http::status::not_modified);
    res.body().clear();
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

void HttpSession::answer(Response res, bool keepAlive) { send(std::move(res), keepAlive); }

void HttpSession::answer(FileResponse res, bool keepAlive) { send(std::move(res), keepAlive); }

template <class Body>
void HttpSession::send(http::response<Body> res, bool keepAlive) {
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
  // The serializer takes the body piece by piece (a file 4 KiB at a time),
  // so an answer holds no more than its head and one piece in memory.
  auto response = std::make_shared<http::response<Body>>(std::move(res));
  auto sr = std::make_shared<http::response_serializer<Body>>(*response);
  if (head) {
    // Content-Length stays that of the GET; no body follows.
    stream_.expires_after(std::chrono::seconds(server().settings.timeoutSeconds));
    http::async_write_header(stream_, *sr,
                             [self = shared_from_this(), response, sr, keepAlive](beast::error_code ec, std::size_t) {
                               self->afterWrite(ec, keepAlive);
                             });
    return;
  }
  writePiece(std::move(response), std::move(sr), keepAlive);
}

// One piece of an answer, with a time-out of its own: a long download to a
// slow but reading client goes on, a client that stops reading is dropped
// after timeoutSeconds.
template <class Body>
void HttpSession::writePiece(std::shared_ptr<http::response<Body>> response,
                             std::shared_ptr<http::response_serializer<Body>> sr, bool keepAlive) {
  stream_.expires_after(std::chrono::seconds(server().settings.timeoutSeconds));
  http::async_write_some(stream_, *sr, [self = shared_from_this(), response, sr, keepAlive](beast::error_code ec,
                                                                                           std::size_t) mutable {
    if (ec || sr->is_done()) return self->afterWrite(ec, keepAlive);
    self->writePiece(std::move(response), std::move(sr), keepAlive);
  });
}

void HttpSession::afterWrite(beast::error_code ec, bool keepAlive) {
  if (ec || !keepAlive) {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
    return;
  }
  read();
}

}  // namespace trv::net::web
