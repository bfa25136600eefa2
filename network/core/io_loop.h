// The one Boost.Asio event loop of a program: every server socket (SeedLink,
// web) and every timer of the network parts runs on it, on one thread of its
// own. The receive thread never posts work here that it waits for.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <thread>

namespace trv::net {

class IoLoop {
 public:
  IoLoop();
  ~IoLoop();  // stop() and join
  IoLoop(const IoLoop&) = delete;
  IoLoop& operator=(const IoLoop&) = delete;

  boost::asio::io_context& context() { return context_; }

  // Runs the loop on its own thread until stop(); does nothing when running.
  void start();
  // Ends the loop: handlers not yet run are dropped, the thread is joined.
  // Servers close their sockets before this (or their destructors do).
  void stop();
  bool running() const { return thread_.joinable(); }

 private:
  boost::asio::io_context context_{1};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::jthread thread_;
};

}  // namespace trv::net
