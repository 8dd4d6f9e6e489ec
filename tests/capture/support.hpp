#pragma once

// Shared pieces of the capture tests: a host over a real library folder, a
// run of free loopback ports, a raw HTTP client and a running server.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/fd.hpp"
#include "base/strings.hpp"
#include "capture/host.hpp"
#include "capture/server.hpp"
#include "library/scan.hpp"

namespace kavix::capture::testing {

class TestHost : public CaptureHost {
 public:
  TestHost() {
    slot_.settings.token = "stored-token";
    slot_.settings.session = "session-token";
  }
  library::LibrarySlot& library() override { return library_; }
  CaptureSlot& capture() override { return slot_; }
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    events.emplace_back(std::string(event), std::move(payload));
  }
  Result<void> save_settings(const CaptureSettings& settings) override {
    std::lock_guard lock(mutex_);
    saved_ports.push_back(settings.port);
    return {};
  }
  Result<std::string> create_folder(library::LibraryState&, const std::string&,
                                    const std::optional<std::string>&) override {
    return fail("folder creation is not part of these tests");
  }

  // Scans the folder and installs it as the open library.
  void open(const std::filesystem::path& root) {
    auto scanned = library::scan_library(root, {});
    ASSERT_TRUE(scanned) << scanned.error().display();
    std::unique_lock lock(library_.lock);
    library_.state = std::move(scanned->state);
  }

  std::vector<std::pair<std::string, std::string>> take_events() {
    std::lock_guard lock(mutex_);
    return std::exchange(events, {});
  }

  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<uint16_t> saved_ports;

 private:
  library::LibrarySlot library_;
  CaptureSlot slot_;
};

// A bound loopback listener that keeps a port taken.
inline UniqueFd listen_on(uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd.get(), 4) != 0)
    return UniqueFd();
  return fd;
}

// The first port of `count` consecutive ports that are free right now, away
// from the program's own range so that a running program does not interfere.
inline uint16_t free_port_run(uint16_t count) {
  std::mt19937 rng(std::random_device{}());
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto base = static_cast<uint16_t>(20000 + rng() % 20000);
    std::vector<UniqueFd> held;
    for (uint16_t i = 0; i < count; ++i) {
      auto fd = listen_on(static_cast<uint16_t>(base + i));
      if (!fd) break;
      held.push_back(std::move(fd));
    }
    if (held.size() == count) return base;
  }
  ADD_FAILURE() << "no run of free ports";
  return 0;
}

struct HttpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (ascii_iequals(k, name)) return v;
    }
    return std::nullopt;
  }
  size_t header_count(std::string_view name) const {
    size_t n = 0;
    for (const auto& [k, v] : headers) n += ascii_iequals(k, name) ? 1 : 0;
    return n;
  }
};

inline HttpReply parse_reply(const std::string& raw) {
  HttpReply r;
  const size_t end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || end == std::string::npos) return r;
  r.status = std::stoi(raw.substr(9, 3));
  size_t pos = raw.find("\r\n") + 2;
  while (pos < end) {
    const size_t eol = raw.find("\r\n", pos);
    const std::string line = raw.substr(pos, eol - pos);
    const size_t colon = line.find(':');
    r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    pos = eol + 2;
  }
  r.body = raw.substr(end + 4);
  return r;
}

// One client connection.
class Client {
 public:
  explicit Client(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  }
  // False when the connection ended first.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;  // the server may close early (413); the reply tells
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  void finish_sending() { ::shutdown(fd_.get(), SHUT_WR); }
  // What the server does not read stays with the client, mostly.
  void limit_send_buffer(int bytes) { ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes)); }
  // Ends a send or a receive that another thread is blocked in.
  void cut() { ::shutdown(fd_.get(), SHUT_RDWR); }
  // A reply that does not come within this reads as no reply (status 0).
  void give_up_after(std::chrono::seconds limit) {
    timeval tv{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  // Reads until `marker` has arrived, or the peer closed.
  std::string read_until(std::string_view marker) {
    std::string out;
    char buf[4096];
    while (out.find(marker) == std::string::npos) {
      const ssize_t n = ::recv(fd_.get(), buf, sizeof(buf), 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  HttpReply reply() { return parse_reply(read_until("\xff\xfe-never")); }
  void close() { fd_.reset(); }

 private:
  UniqueFd fd_;
};

inline std::string request(std::string_view method, std::string_view path,
                           const std::vector<std::pair<std::string, std::string>>& headers = {},
                           std::string_view body = {}, bool declare_length = true) {
  std::string out = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  if (declare_length && (!body.empty() || method == "POST")) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

inline HttpReply exchange(uint16_t port, const std::string& raw) {
  Client c(port);
  c.send(raw);
  return c.reply();
}

// A server on a free run of ports, its accept loop on a thread of its own.
class RunningServer {
 public:
  RunningServer(CaptureHost& host, ServerOptions options = {}) {
    if (options.first_port == ServerOptions{}.first_port) {
      options.first_port = free_port_run(1);
      options.last_port = options.first_port;
    }
    auto started = CaptureServer::start(host, options);
    if (!started) {
      ADD_FAILURE() << started.error().display();
      return;
    }
    server_ = std::move(*started);
    thread_ = std::thread([this] { server_->run(); });
  }
  ~RunningServer() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  uint16_t port() const { return server_ ? server_->port() : 0; }

 private:
  std::unique_ptr<CaptureServer> server_;
  std::thread thread_;
};

}  // namespace kavix::capture::testing
