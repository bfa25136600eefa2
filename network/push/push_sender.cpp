#include "network/push/push_sender.h"
#include "platform/thread_name.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

namespace trv::net {
namespace {

std::once_flag curlInit;

// A header value from our own texts: line breaks would end the header.
std::string headerValue(std::string text) {
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return text;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ",") + headerValue(p);
  return out;
}

std::size_t discardBody(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// libcurl's progress hook: a non-zero answer abandons the transfer (stop).
int abandonOnStop(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(char* s) const { curl_free(s); }
};

}  // namespace

PushSettings loadPushSettings(const PushLookup& lookup, std::vector<std::string>& problems) {
  PushSettings s;
  if (auto v = lookup("PushUrl")) s.url = *v;
  if (auto v = lookup("PushToken")) s.token = *v;
  if (auto v = lookup("PushFormat")) {
    if (*v == "ntfy") {
      s.format = PushSettings::Format::Ntfy;
    } else if (*v == "json") {
      s.format = PushSettings::Format::Json;
    } else {
      problems.push_back("[Mqtt] PushFormat must be ntfy or json; using ntfy");
    }
  }
  if (auto v = lookup("PushTimeout")) {
    int n = 0;
    const auto [ptr, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    if (ec == std::errc() && ptr == v->data() + v->size() && n >= 1 && n <= 300) {
      s.timeoutSeconds = n;
    } else {
      problems.push_back("[Mqtt] PushTimeout must be 1 to 300 seconds; using " + std::to_string(s.timeoutSeconds));
    }
  }
  if (!s.url.empty() && pushUrlForDisplay(s.url) == "(bad URL)") {
    problems.push_back("[Mqtt] PushUrl is not an http or https URL; no push messages");
    s.url.clear();
  }
  return s;
}

std::string pushUrlForDisplay(const std::string& url) {
  std::unique_ptr<CURLU, CurlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "(bad URL)";
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(u.get(), CURLUPART_HOST, &host, 0);
  curl_url_get(u.get(), CURLUPART_PORT, &port, 0);
  std::unique_ptr<char, CurlDeleter> s1(scheme), s2(host), s3(port);
  if (scheme == nullptr || host == nullptr) return "(bad URL)";
  const std::string sch = scheme;
  if (sch != "http" && sch != "https") return "(bad URL)";
  return sch + "://" + host + (port != nullptr ? ":" + std::string(port) : "");
}

PushSender::PushSender(PushSettings settings, Say say, std::size_t capacity)
    : settings_(std::move(settings)),
      say_(std::move(say)),
      capacity_(std::max<std::size_t>(capacity, 1)),
      shownUrl_(pushUrlForDisplay(settings_.url)) {
  std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  thread_ = std::jthread([this](std::stop_token stop) {
    platform::nameCurrentThread("trv-push");
    run(stop);
  });
}

PushSender::~PushSender() {
  thread_.request_stop();
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (!queue_.empty()) say_("push: " + std::to_string(queue_.size()) + " messages not sent at stop");
}

bool PushSender::push(PushMessage message) {
  if (settings_.url.empty()) return true;
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= capacity_) {
      dropped_.fetch_add(1);
      return false;
    }
    queue_.push_back(std::move(message));
  }
  wake_.notify_one();
  return true;
}

std::size_t PushSender::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

bool PushSender::drainFor(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, limit, [this] { return queue_.empty() && !busy_; });
}

void PushSender::run(std::stop_token stop) {
  std::uint64_t droppedSaid = 0;
  for (;;) {
    PushMessage message;
    {
      std::unique_lock lock(mutex_);
      busy_ = false;
      idle_.notify_all();
      if (!wake_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
      message = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
    }
    const std::uint64_t dropped = dropped_.load();
    if (dropped != droppedSaid) {
      say_("push: queue full, " + std::to_string(dropped - droppedSaid) + " messages dropped (" +
           std::to_string(dropped) + " in all)");
      droppedSaid = dropped;
    }
    auto wait = settings_.retryFirst;
    std::string reason;
    for (int attempt = 1; attempt <= std::max(settings_.attempts, 1); ++attempt) {
      reason = post(message, stop);
      if (reason.empty() || stop.stop_requested()) break;
      if (attempt == settings_.attempts) break;
      say_("push to " + shownUrl_ + " failed: " + reason + "; trying again in " +
           std::to_string(wait.count()) + " ms");
      std::unique_lock lock(mutex_);
      if (wake_.wait_for(lock, stop, wait, [] { return false; }), stop.stop_requested()) break;
      wait *= 2;
    }
    if (reason.empty()) {
      sent_.fetch_add(1);
    } else {
      failed_.fetch_add(1);
      say_("push to " + shownUrl_ + " given up: " + reason + " (\"" + message.title + "\"; " +
           std::to_string(failed_.load()) + " lost in all)");
    }
  }
}

std::string PushSender::post(const PushMessage& m, const std::stop_token& stop) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return "cannot start libcurl";
  curl_slist* raw = nullptr;
  std::string body;
  if (settings_.format == PushSettings::Format::Ntfy) {
    body = m.text;
    raw = curl_slist_append(raw, "Content-Type: text/plain; charset=utf-8");
    raw = curl_slist_append(raw, ("Title: " + headerValue(m.title)).c_str());
    raw = curl_slist_append(raw, ("Priority: " + std::to_string(std::clamp(m.priority, 1, 5))).c_str());
    if (!m.tags.empty()) raw = curl_slist_append(raw, ("Tags: " + join(m.tags)).c_str());
  } else {
    nlohmann::json event = nullptr;
    if (!m.eventJson.empty()) event = nlohmann::json::parse(m.eventJson, nullptr, false);
    if (event.is_discarded()) event = nullptr;
    body = nlohmann::json{{"title", m.title},
                          {"message", m.text},
                          {"priority", std::clamp(m.priority, 1, 5)},
                          {"tags", m.tags},
                          {"event", event}}
               .dump();
    raw = curl_slist_append(raw, "Content-Type: application/json");
  }
  if (!settings_.token.empty()) raw = curl_slist_append(raw, ("Authorization: Bearer " + headerValue(settings_.token)).c_str());
  std::unique_ptr<curl_slist, CurlDeleter> headers(raw);

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, settings_.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(settings_.timeoutSeconds));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &discardBody);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &abandonOnStop);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::stop_token*>(&stop));
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    if (rc == CURLE_OPERATION_TIMEDOUT) return "no answer within " + std::to_string(settings_.timeoutSeconds) + " s";
    // libcurl's error text may quote the URL; say only its code's text.
    return curl_easy_strerror(rc);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status >= 300) return "HTTP status " + std::to_string(status);
  return {};
}

}  // namespace trv::net
