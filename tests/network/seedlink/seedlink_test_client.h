// A small SeedLink client for the tests, on plain blocking sockets with a
// deadline on every read: sends command lines, reads answer lines, data
// packets (decoded with libmseed) and INFO packets.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "feed/mseed_decode.h"  // tests/feed

namespace trv::test {

struct SeedLinkPacket {
  std::uint32_t sequence = 0;
  DecodedRecord record;
};

class SeedLinkTestClient {
 public:
  SeedLinkTestClient() = default;
  SeedLinkTestClient(const SeedLinkTestClient&) = delete;
  SeedLinkTestClient& operator=(const SeedLinkTestClient&) = delete;
  ~SeedLinkTestClient() { close(); }

  bool connect(std::uint16_t port, int receiveBufferBytes = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    if (receiveBufferBytes > 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }

  bool sendRaw(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool send(const std::string& line) { return sendRaw(line + "\r\n"); }

  // Exactly n bytes, or nothing when the deadline passes or the link ends.
  std::optional<std::string> read(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (buffer_.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[8192];
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got <= 0) {
        closedByPeer_ = true;
        return std::nullopt;
      }
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
    std::string out = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return out;
  }

  std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::string line;
    for (;;) {
      auto c = read(1, timeout);
      if (!c) return std::nullopt;
      if (*c == "\n") break;
      if (*c != "\r") line += *c;
    }
    return line;
  }

  // The next data packet; nullopt on time-out, end of link or "END".
  std::optional<SeedLinkPacket> readPacket(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto head = read(3, timeout);
    if (!head || *head == "END") {
      sawEnd_ = head.has_value();
      return std::nullopt;
    }
    auto rest = read(520 - 3, timeout);
    if (!rest) return std::nullopt;
    const std::string packet = *head + *rest;
    if (packet.compare(0, 2, "SL") != 0) return std::nullopt;
    SeedLinkPacket p;
    if (packet.compare(0, 6, "SLINFO") == 0) {
      p.sequence = UINT32_MAX;
    } else {
      p.sequence = static_cast<std::uint32_t>(std::stoul(packet.substr(2, 6), nullptr, 16));
    }
    if (!decodeRecord(reinterpret_cast<const std::uint8_t*>(packet.data() + 8), p.record)) return std::nullopt;
    lastInfoFinal_ = packet[7] == ' ';
    if (p.sequence == UINT32_MAX) infoChannel_ = p.record.channel;
    return p;
  }

  // A whole INFO answer: the text of every packet up to the last one.
  std::string readInfo() {
    std::string text;
    for (int i = 0; i < 100; ++i) {
      auto p = readPacket();
      if (!p || p->sequence != UINT32_MAX) return text;
      text.append(p->record.text);
      if (lastInfoFinal_) break;
    }
    return text;
  }

  // True when the server closed the link within the time.
  bool closedWithin(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!read(1, std::chrono::milliseconds(50)) && closedByPeer_) return true;
    }
    return closedByPeer_;
  }

  bool sawEnd() const { return sawEnd_; }
  // The record channel of the last INFO packet ("ERR" for an error answer).
  const std::string& infoChannel() const { return infoChannel_; }

 private:
  int fd_ = -1;
  std::string buffer_;
  bool closedByPeer_ = false;
  bool sawEnd_ = false;
  bool lastInfoFinal_ = false;
  std::string infoChannel_;
};

}  // namespace trv::test
