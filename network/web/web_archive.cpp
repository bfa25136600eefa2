// The archive's views on the web server: the request is checked on the
// loop, the drawing runs on the views' worker, and the answer comes back to
// the session's strand to be sent. The session reads no next request
// meanwhile (HTTP/1.1 answers in order).
#include <boost/asio/post.hpp>

#include "network/web/archive_views.h"
#include "network/web/web_server_impl.h"

namespace trv::net::web {

bool HttpSession::archiveRequest(const Request& req, bool keepAlive) {
  const std::string_view target(req.target().data(), req.target().size());
  const auto q = target.find('?');
  const std::string_view path = target.substr(0, q);
  if (!ArchiveViews::handles(path)) return false;
  if (req.method() != http::verb::get && req.method() != http::verb::head) return false;  // route() refuses it
  if (!server().authorised(req)) {
    answer(refusal(http::status::unauthorized, "token needed"), keepAlive);
    return true;
  }
  ArchiveViews* views = server().sources.archive;
  if (views == nullptr) {
    answer(refusal(http::status::not_found, "no archive: [Network] archive is off"), keepAlive);
    return true;
  }
  const auto toResponse = [this](ArchiveAnswer a) {
    Response res{static_cast<http::status>(a.status), 11};
    if (a.status >= 400) server().refusedRequests.fetch_add(1);
    res.set(http::field::content_type, a.contentType);
    res.set(http::field::cache_control, "no-store");
    res.body() = std::move(a.body);
    return res;
  };
  auto prepared = views->prepare(path, q == std::string_view::npos ? std::string_view() : target.substr(q + 1));
  if (auto* now = std::get_if<ArchiveAnswer>(&prepared)) {
    answer(toResponse(std::move(*now)), keepAlive);
    return true;
  }
  auto self = shared_from_this();
  const bool queued = views->submit(std::move(std::get<ArchiveViews::Job>(prepared)),
                                    [self, keepAlive, toResponse](ArchiveAnswer a) {
                                      asio::post(self->stream_.get_executor(),
                                                 [self, keepAlive, res = toResponse(std::move(a))]() mutable {
                                                   self->answer(std::move(res), keepAlive);
                                                 });
                                    });
  if (!queued) {
    Response res = refusal(http::status::service_unavailable, "busy drawing: try again in a few seconds");
    res.set(http::field::retry_after, "5");
    answer(std::move(res), keepAlive);
  }
  return true;
}

}  // namespace trv::net::web
