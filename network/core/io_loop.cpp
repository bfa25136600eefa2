#include "network/core/io_loop.h"
#include "platform/thread_name.h"

namespace trv::net {

IoLoop::IoLoop() = default;

IoLoop::~IoLoop() { stop(); }

void IoLoop::start() {
  if (thread_.joinable()) return;
  context_.restart();
  work_.emplace(context_.get_executor());
  thread_ = std::jthread([this] {
    platform::nameCurrentThread("trv-network");
    context_.run();
  });
}

void IoLoop::stop() {
  if (!thread_.joinable()) return;
  work_.reset();
  context_.stop();
  thread_.join();
}

}  // namespace trv::net
