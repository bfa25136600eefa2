// Push messages for alerts and event reports: an HTTP POST (libcurl) to a
// URL from the settings, on a worker thread of its own. Two body formats:
//   ntfy: the text as a text/plain body, with "Title", "Priority" (1..5)
//         and "Tags" (comma-separated) headers;
//   json: a generic webhook, application/json
//         {"title":…,"message":…,"priority":…,"tags":[…],"event":{…}|null}.
// An optional token is sent as "Authorization: Bearer …".
//
// push() copies the message into a bounded queue and returns at once; a
// full queue drops the new message and counts it. Every request has a time
// limit; a failure (no answer, a status that is not 2xx) is retried with a
// back-off, then the message is given up, counted and said. The URL is said
// only as scheme://host[:port]: its path or query may hold a secret.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace trv::net {

struct PushSettings {
  std::string url;  // empty: no push messages
  enum class Format { Ntfy, Json } format = Format::Ntfy;
  std::string token;  // secret: never printed
  int timeoutSeconds = 10;  // per request, connection included
  int attempts = 4;         // tries per message
  // Wait before the second try; doubled for each further one.
  std::chrono::milliseconds retryFirst{2000};
};

// The push keys of the [Mqtt] section: PushUrl, PushFormat (ntfy or json),
// PushToken, PushTimeout (seconds). A key's value or nullopt.
using PushLookup = std::function<std::optional<std::string>(const std::string& key)>;
PushSettings loadPushSettings(const PushLookup& lookup, std::vector<std::string>& problems);

struct PushMessage {
  std::string title;
  std::string text;
  int priority = 3;                // ntfy's 1 (min) .. 5 (urgent)
  std::vector<std::string> tags;   // e.g. "warning"
  std::string eventJson;           // the MQTT payload of the same news; json format only
};

// "scheme://host[:port]" of a URL, or "(bad URL)".
std::string pushUrlForDisplay(const std::string& url);

class PushSender {
 public:
  using Say = std::function<void(const std::string&)>;
  static constexpr std::size_t kDefaultCapacity = 32;

  PushSender(PushSettings settings, Say say, std::size_t capacity = kDefaultCapacity);
  // Abandons the request in hand at once; queued messages are counted as
  // not sent and said.
  ~PushSender();
  PushSender(const PushSender&) = delete;
  PushSender& operator=(const PushSender&) = delete;

  // Any thread; a short lock. False when the queue was full (dropped).
  bool push(PushMessage message);
  // Waits until the queue is empty and nothing is in hand, for at most `limit`.
  bool drainFor(std::chrono::milliseconds limit);

  std::uint64_t sent() const { return sent_.load(); }
  std::uint64_t failed() const { return failed_.load(); }    // given up after every try
  std::uint64_t dropped() const { return dropped_.load(); }  // queue full
  // Messages waiting to be sent now (not the one in hand); a short lock.
  std::size_t queued() const;

 private:
  void run(std::stop_token stop);
  // One request: empty on success, else the reason.
  std::string post(const PushMessage& m, const std::stop_token& stop);

  PushSettings settings_;
  Say say_;
  std::size_t capacity_;
  std::string shownUrl_;

  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable_any idle_;
  std::deque<PushMessage> queue_;
  bool busy_ = false;
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::uint64_t> failed_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::jthread thread_;  // last
};

}  // namespace trv::net
