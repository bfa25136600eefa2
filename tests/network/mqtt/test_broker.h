// A real mosquitto broker for one test: its own configuration, persistence
// folder and log in a private folder, listening on free loopback ports
// (plain, and TLS when asked), started and stopped as a process. And the
// test's independent subscriber, mosquitto_sub.
#pragma once

#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/replay/replay_process.h"

namespace trv::testing {

// A port that nothing listens on right now (the kernel's choice of a free
// one, released at once).
inline int freeLoopbackPort() {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

inline bool acceptsConnections(int port) {
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket socket(context);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)}, ec);
  return !ec;
}

// A child process through the shell, in its own process group, its output
// in a file. Killed when it goes.
class Child {
 public:
  Child() = default;
  Child(const std::string& command, const std::filesystem::path& output) { start(command, output); }
  ~Child() { kill(SIGKILL); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void start(const std::string& command, const std::filesystem::path& output) {
    output_ = output;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      const std::string line = "exec " + command + " >>" + output.string() + " 2>&1";
      ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // Sends the signal and reaps the child; -1: it did not exit normally.
  int kill(int signal) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void signal(int signal) const {
    if (pid_ > 0) ::kill(pid_, signal);
  }
  std::string output() const { return readFile(output_); }
  // Waits until the output holds `text`.
  bool waitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(15)) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  std::filesystem::path output_;
  pid_t pid_ = -1;
};

struct BrokerOptions {
  bool tls = false;              // two more listeners with certificates made by openssl: one
                                 //   that verifies the broker only, one that also wants a
                                 //   client certificate signed by the same CA
  std::string user;              // non-empty: a password file with this one user;
  std::string password;          //   anonymous logins refused
};

class TestBroker {
 public:
  explicit TestBroker(const std::string& tag, BrokerOptions options = {}) : dir_(tag), options_(options) {
    port_ = freeLoopbackPort();
    std::ofstream conf(dir_.path() / "mosquitto.conf");
    // Run as whoever runs the test (as root, mosquitto would switch to its
    // own user, who cannot read the test's folder).
    if (const passwd* pw = ::getpwuid(::getuid())) conf << "user " << pw->pw_name << "\n";
    conf << "persistence true\npersistence_location " << dir_.path().string() << "/\n"
         << "log_dest stdout\nlog_type all\n"
         << "listener " << port_ << " 127.0.0.1\n";
    if (options_.user.empty()) {
      conf << "allow_anonymous true\n";
    } else {
      const auto made = runCommand("mosquitto_passwd -b -c " + (dir_ / "passwd") + " " + options_.user + " '" +
                                   options_.password + "'");
      conf << "allow_anonymous false\npassword_file " << (dir_ / "passwd") << "\n";
      ok_ = made.status == 0;
    }
    if (options_.tls) {
      ok_ = ok_ && makeCertificates();
      tlsPort_ = freeLoopbackPort();
      clientCertPort_ = freeLoopbackPort();
      for (const int port : {tlsPort_, clientCertPort_}) {
        conf << "listener " << port << " 127.0.0.1\n"
             << "cafile " << (dir_ / "ca.crt") << "\ncertfile " << (dir_ / "server.crt") << "\nkeyfile "
             << (dir_ / "server.key") << "\n";
      }
      conf << "require_certificate true\n";  // of the last listener
    }
    conf.close();
    ok_ = ok_ && start();
  }
  ~TestBroker() { stop(); }

  bool ok() const { return ok_; }
  int port() const { return port_; }
  int tlsPort() const { return tlsPort_; }
  int clientCertPort() const { return clientCertPort_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::string log() const { return readFile(dir_.path() / "broker.log"); }

  bool start() {
    process_.start("mosquitto -c " + (dir_ / "mosquitto.conf"), dir_.path() / "broker.log");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (acceptsConnections(port_) && (tlsPort_ == 0 || acceptsConnections(clientCertPort_))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // SIGTERM: the broker saves its sessions and queued messages.
  void stop() { process_.kill(SIGTERM); }
  // SIGKILL: a broker that dies, saving nothing.
  void kill() { process_.kill(SIGKILL); }
  // A broker that hangs (SIGSTOP) and one that goes on (SIGCONT).
  void pause() { process_.signal(SIGSTOP); }
  void resume() { process_.signal(SIGCONT); }

  // mosquitto_sub for the given topic: up to `count` messages or `seconds`,
  // each line "topic payload". Options: more mosquitto_sub arguments.
  std::vector<std::string> subscribe(const std::string& topic, int count, int seconds,
                                     const std::string& options = "") const {
    const auto r = runCommand("mosquitto_sub -h 127.0.0.1 -p " + std::to_string(port_) + " -t '" + topic +
                              "' -v -C " + std::to_string(count) + " -W " + std::to_string(seconds) + " " +
                              credentials() + options);
    return splitLines(r.out);
  }
  std::string credentials() const {
    return options_.user.empty() ? "" : "-u " + options_.user + " -P '" + options_.password + "' ";
  }
  std::string subCommand(const std::string& topic, const std::string& options = "") const {
    // Line-buffered: a test reads the file while it runs.
    return "stdbuf -oL mosquitto_sub -h 127.0.0.1 -p " + std::to_string(port_) + " -t '" + topic + "' -v " + credentials() +
           options;
  }

  // A CA, a server certificate for 127.0.0.1 and a client certificate
  // ("client.crt", "client.key") signed by it; and a second,
  // unrelated CA ("other-ca.crt") that a client must not trust the broker by.
  bool makeCertificates() {
    const std::string d = dir_.path().string();
    const std::string quiet = " >/dev/null 2>&1";
    const std::vector<std::string> steps = {
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=test-ca -keyout " + d + "/ca.key -out " + d +
            "/ca.crt",
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=other-ca -keyout " + d +
            "/other-ca.key -out " + d + "/other-ca.crt",
        "openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + d + "/server.key -out " + d +
            "/server.csr",
        "printf 'subjectAltName=IP:127.0.0.1\\n' >" + d + "/san.ext",
        "openssl req -newkey rsa:2048 -nodes -subj /CN=station -keyout " + d + "/client.key -out " + d +
            "/client.csr",
        "openssl x509 -req -in " + d + "/client.csr -CA " + d + "/ca.crt -CAkey " + d +
            "/ca.key -CAcreateserial -days 2 -out " + d + "/client.crt",
        "openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.crt -CAkey " + d +
            "/ca.key -CAcreateserial -days 2 -extfile " + d + "/san.ext -out " + d + "/server.crt",
        "chmod 644 " + d + "/server.key",
    };
    for (const auto& step : steps) {
      if (runCommand(step + quiet).status != 0) return false;
    }
    return true;
  }

 private:
  TempDir dir_;
  BrokerOptions options_;
  int port_ = 0;
  int tlsPort_ = 0;
  int clientCertPort_ = 0;
  bool ok_ = true;
  Child process_;
};

}  // namespace trv::testing
