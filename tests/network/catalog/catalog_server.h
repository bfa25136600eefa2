// A small FDSN event service of the test's own (Beast, on a free loopback
// port) that answers the bundled records' earthquakes (with two decoys: a
// small one near Kumamoto ten minutes earlier, a far one at the same
// time), a 500, garbage, a body too large, or nothing at all.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/network/catalog/jma_record_events.h"

namespace trv::testing {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

inline RecordEvent kumamotoEvent() {
  return recordEvent(std::string(STATION_DATA_DIR) + "/jma/Q4149CF2.csv", "kumamoto2016");
}

inline RecordEvent tottoriEvent() {
  RecordEvent e = recordEvent(std::string(STATION_DATA_DIR) + "/jma/AA06EA01.csv", "tottori2000");
  // The record gives no station coordinates (0, 0): Yonago's.
  e.stationLatitude = 35.43;
  e.stationLongitude = 133.33;
  return e;
}

inline std::string catalogAnswer() {
  const RecordEvent k = kumamotoEvent();
  RecordEvent early = k;
  early.id = "small-early";
  early.originMicros -= 600'000'000;
  early.magnitude = 3.1;
  RecordEvent far = k;
  far.id = "far-away";
  far.latitude = -33.0;
  far.longitude = -71.0;
  far.magnitude = 5.0;
  return std::string(kFdsnHeader) + fdsnLine(early, "Kumamoto, small") + fdsnLine(far, "Chile") +
         fdsnLine(k, "Kumamoto Prefecture, Japan") + fdsnLine(tottoriEvent(), "Western Tottori Prefecture, Japan");
}

class CatalogServer {
 public:
  enum class Mode { Events, Error500, Garbage, Huge, Hang };

  explicit CatalogServer(Mode mode) : mode_(mode), acceptor_(context_, {boost::asio::ip::address_v4::loopback(), 0}) {
    accept();
    thread_ = std::jthread([this] { context_.run(); });
  }
  ~CatalogServer() {
    context_.stop();
    thread_.join();
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/fdsnws/event/1/query";
  }
  std::vector<std::string> targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  struct Session {
    explicit Session(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::response<http::string_body> response;
  };
  void accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      read(std::make_shared<Session>(std::move(socket)));
      accept();
    });
  }
  void read(std::shared_ptr<Session> s) {
    http::async_read(s->socket, s->buffer, s->request, [this, s](beast::error_code ec, std::size_t) {
      if (ec) return;
      {
        std::lock_guard lock(mutex_);
        targets_.emplace_back(s->request.target());
      }
      if (mode_ == Mode::Hang) {
        hung_.push_back(s);
        return;
      }
      s->response.result(mode_ == Mode::Error500 ? http::status::internal_server_error : http::status::ok);
      s->response.set(http::field::content_type, "text/plain");
      if (mode_ == Mode::Events) s->response.body() = catalogAnswer();
      if (mode_ == Mode::Error500) s->response.body() = "Internal Server Error";
      if (mode_ == Mode::Garbage) s->response.body() = "<html><body>Service moved</body></html>\n";
      if (mode_ == Mode::Huge) s->response.body() = std::string(3u << 20, 'x');
      s->response.prepare_payload();
      http::async_write(s->socket, s->response, [s](beast::error_code, std::size_t) {
        beast::error_code ignored;
        s->socket.shutdown(tcp::socket::shutdown_both, ignored);
      });
    });
  }

  Mode mode_;
  boost::asio::io_context context_;
  tcp::acceptor acceptor_;
  std::vector<std::shared_ptr<Session>> hung_;
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  std::jthread thread_;
};

}  // namespace trv::testing
