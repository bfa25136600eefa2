#include "network/catalog/catalog_labeller.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "network/catalog/fdsn_events.h"
#include "network/push/push_sender.h"
#include "platform/thread_name.h"

namespace trv::net::catalog {
namespace {

std::once_flag curlInit;

struct Body {
  std::string text;
  bool tooLarge = false;
};

std::size_t keepBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t n = size * count;
  if (body->text.size() + n > CatalogLabeller::kMaxAnswerBytes) {
    body->tooLarge = true;
    return 0;  // libcurl ends the transfer
  }
  body->text.append(data, n);
  return n;
}

int abandonOnStop(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

constexpr std::chrono::seconds kBackoffFirst{5};
constexpr std::chrono::seconds kBackoffLongest{300};

}  // namespace

CatalogLabeller::CatalogLabeller(const detection::DetectionNetworkSettings& settings, double latitude,
                                 double longitude, Update update, Say say)
    : settings_(settings),
      latitude_(latitude),
      longitude_(longitude),
      update_(std::move(update)),
      say_(std::move(say)),
      shownUrl_(pushUrlForDisplay(settings.catalogUrl)) {
  std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  thread_ = std::jthread([this](std::stop_token stop) {
    platform::nameCurrentThread("trv-catalog");
    run(stop);
  });
}

CatalogLabeller::~CatalogLabeller() { stop(); }

void CatalogLabeller::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  wake_.notify_all();
  thread_.join();
}

std::size_t CatalogLabeller::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size() + (busy_ ? 1 : 0);
}

void CatalogLabeller::detected(const detection::Detection& d) {
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= kQueueCapacity) {
      dropped_.fetch_add(1);
      return;
    }
    queue_.push_back({d, 0, Steady::now() + std::chrono::seconds(settings_.catalogFirstDelaySeconds)});
    ++handedIn_;
  }
  wake_.notify_one();
}

void CatalogLabeller::run(std::stop_token stop) {
  std::uint64_t droppedSaid = 0;
  while (!stop.stop_requested()) {
    std::optional<Pending> next;
    {
      std::unique_lock lock(mutex_);
      busy_ = false;
      // The earliest due; a back-off holds every query.
      const auto earliest = [this] {
        return std::min_element(queue_.begin(), queue_.end(),
                                [](const Pending& a, const Pending& b) { return a.due < b.due; });
      };
      auto it = earliest();
      while (it == queue_.end() || std::max(it->due, nextQuery_) > Steady::now()) {
        const auto until = it == queue_.end() ? Steady::now() + std::chrono::hours(1) : std::max(it->due, nextQuery_);
        // Woken early by a detection handed in: it may be due sooner.
        const std::uint64_t seen = handedIn_;
        wake_.wait_until(lock, stop, until, [&] { return handedIn_ != seen; });
        if (stop.stop_requested()) return;
        it = earliest();
      }
      next = std::move(*it);
      queue_.erase(it);
      busy_ = true;
    }
    if (const auto d = dropped_.load(); d != droppedSaid) {
      droppedSaid = d;
      say_("catalog: too many detections waiting for their queries; " + std::to_string(d) + " dropped in all");
    }
    ask(std::move(*next), stop);
  }
}

void CatalogLabeller::ask(Pending p, const std::stop_token& stop) {
  const std::string url = eventQueryUrl(settings_.catalogUrl, p.detection, latitude_, longitude_);
  queries_.fetch_add(1);
  std::string reason;
  const auto body = fetch(url, stop, reason);
  std::optional<detection::CatalogLabel> label;
  if (body) {
    const FdsnAnswer answer = readFdsnText(*body);
    if (answer.events.empty() && answer.badLines > 0) {
      reason = "the answer is no FDSN event text";
    } else {
      label = explainingEvent(p.detection, latitude_, longitude_, answer.events, settings_.catalogToleranceSeconds);
    }
  }
  if (stop.stop_requested()) return;
  if (!reason.empty()) {
    failures_.fetch_add(1);
    const auto wait = std::min<std::chrono::seconds>(kBackoffFirst * (1 << std::min(backoffStep_, 10)), kBackoffLongest);
    ++backoffStep_;
    nextQuery_ = Steady::now() + wait;
    if (reason != lastFailure_) {
      lastFailure_ = reason;
      say_("catalog " + shownUrl_ + ": " + reason + "; detections stay without a name (next query in " +
           std::to_string(wait.count()) + " s at the earliest)");
    }
  } else {
    if (!lastFailure_.empty()) say_("catalog " + shownUrl_ + " answers again");
    lastFailure_.clear();
    backoffStep_ = 0;
    nextQuery_ = {};
  }
  if (label) {
    labelled_.fetch_add(1);
    const detection::CatalogLabel named = *label;
    if (update_ && !update_(p.detection.startMicros, [&named](detection::Detection& d) {
          d.catalog = named;
          d.verdict = detection::Verdict::Earthquake;
        })) {
      say_("catalog: the detection named " + named.place + " is no longer in the table");
    }
    return;
  }
  if (p.attempt == 0) {
    p.attempt = 1;
    p.due = Steady::now() + std::chrono::seconds(
                                std::max(settings_.catalogSecondDelaySeconds - settings_.catalogFirstDelaySeconds, 0));
    std::lock_guard lock(mutex_);
    if (queue_.size() < kQueueCapacity) {
      queue_.push_back(std::move(p));
    } else {
      dropped_.fetch_add(1);
    }
  }
}

std::optional<std::string> CatalogLabeller::fetch(const std::string& url, const std::stop_token& stop,
                                                  std::string& reason) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    reason = "cannot start libcurl";
    return std::nullopt;
  }
  Body body;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 3L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(settings_.catalogTimeoutSeconds));
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &keepBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &abandonOnStop);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::stop_token*>(&stop));
  const CURLcode rc = curl_easy_perform(c);
  if (body.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
    reason = "the answer is larger than 1 MiB";
    return std::nullopt;
  }
  if (rc != CURLE_OK) {
    reason = rc == CURLE_OPERATION_TIMEDOUT
                 ? "no answer within " + std::to_string(settings_.catalogTimeoutSeconds) + " s"
                 : std::string(curl_easy_strerror(rc));  // not libcurl's text: it may quote the URL
    return std::nullopt;
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status == 204) return std::string();  // no event at all
  if (status != 200) {
    reason = "HTTP status " + std::to_string(status);
    return std::nullopt;
  }
  return std::move(body.text);
}

}  // namespace trv::net::catalog
