/*
 * Runs a loopback HTTP server: one thread accepts connections and hands each one to its own
 * detached thread, which answers from a map of canned answers keyed by exact request path. Tests
 * fill that map through add, add_raw or add_redirect. Each connection reads only the request head,
 * counts the request and records its Referer under the mutex. It then answers 404, waits for the
 * gate, stalls, or sends the stored head and body. The destructor opens the gate and shuts the
 * listener so the accept loop returns and can be joined.
 */
#pragma once

// A loopback HTTP server for the fetch tests: canned answers by path, read
// from a table the test fills before the first request.

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "support.hpp"

namespace kavix::capture::testing {

class ImageServer {
 public:
  struct Answer {
    // Raw status line and headers; the body follows. Empty: never answer.
    std::string head;
    std::string body;
    // Runs once the request is read, before the answer goes out.
    std::function<void()> before{};
    // Held back until open_gate().
    bool gated = false;
  };

  // port_ is declared before listener_, so it is set before listen_on reads it; the accept thread
  // starts last, once every member exists.
  ImageServer() : port_(free_port_run(1)), listener_(listen_on(port_)) {
    thread_ = std::thread([this] { loop(); });
  }
  // The gate opens first so gated connections wake up; the shutdown makes the blocked accept4
  // fail, which ends loop and lets join return.
  ~ImageServer() {
    open_gate();
    stopping_ = true;
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
  }

  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

  // Replaces any earlier answer for the path; Content-Length comes from the body, so a 5-byte body
  // sends "Content-Length: 5".
  void add(const std::string& path, std::string content_type, std::string body) {
    answers_[path] = {"HTTP/1.1 200 OK\r\nContent-Type: " + content_type + "\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n",
                      std::move(body)};
  }
  void add_raw(const std::string& path, Answer answer) { answers_[path] = std::move(answer); }
  void add_redirect(const std::string& path, const std::string& location) {
    // The redirect has an empty body, so its Content-Length is 0.
    answers_[path] = {"HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", ""};
  }
  // The gate is never closed again, so every later gated answer goes out at once; the notify
  // happens after the lock is released.
  void open_gate() {
    {
      std::lock_guard lock(mutex_);
      gate_open_ = true;
    }
    gate_.notify_all();
  }
  // Requests that reached the server so far.
  size_t requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The Referer of the last request, if any.
  std::string last_referer() {
    std::lock_guard lock(mutex_);
    return referer_;
  }

 private:
  void loop() {
    while (!stopping_) {
      // Once the listener is shut down, accept4 fails and the loop ends even if stopping_ has not
      // been seen yet.
      const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      // A connection thread that is gated or stalling does not hold up accepting the next request.
      std::thread([this, fd] { serve(UniqueFd(fd)); }).detach();
    }
  }

  void serve(UniqueFd fd) {
    std::string head;
    char buf[4096];
    // Reads only up to the blank line that ends the headers; a connection closed before that is
    // dropped without being counted.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd.get(), buf, sizeof(buf), 0);
      if (n <= 0) return;
      head.append(buf, static_cast<size_t>(n));
    }
    const size_t sp = head.find(' ');
    // The path is the text between the first two spaces: "GET /x.png HTTP/1.1" gives sp = 3 and
    // path "/x.png", with any query string kept.
    const std::string path = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
    {
      std::lock_guard lock(mutex_);
      ++requests_;
      const size_t r = head.find("Referer: ");
      // The offset 9 skips "Referer: "; a request without that exact header clears the value, so
      // it always describes the latest request.
      referer_ = r == std::string::npos ? "" : head.substr(r + 9, head.find("\r\n", r) - r - 9);
    }
    const auto it = answers_.find(path);
    // Unknown paths still count as requests before the 404 goes out.
    if (it == answers_.end()) {
      const std::string missing = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      [[maybe_unused]] auto sent = ::send(fd.get(), missing.data(), missing.size(), MSG_NOSIGNAL);
      return;
    }
    // The wait comes before the stall and before `before`, so a gated hook runs only after
    // open_gate().
    if (it->second.gated) {
      std::unique_lock lock(mutex_);
      gate_.wait(lock, [this] { return gate_open_; });
    }
    if (it->second.head.empty()) {
      // Stalls until the client gives up.
      while (::recv(fd.get(), buf, sizeof(buf), 0) > 0) {
      }
      return;
    }
    if (it->second.before) it->second.before();
    const std::string reply = it->second.head + it->second.body;
    std::string_view rest = reply;
    // send can write part of the reply; MSG_NOSIGNAL turns a closed client into an error return
    // instead of SIGPIPE.
    while (!rest.empty()) {
      const ssize_t n = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      rest.remove_prefix(static_cast<size_t>(n));
    }
  }

  uint16_t port_;
  UniqueFd listener_;
  std::map<std::string, Answer> answers_;
  // Guards gate_open_, requests_ and referer_.
  std::mutex mutex_;
  std::condition_variable gate_;
  bool gate_open_ = false;
  size_t requests_ = 0;
  std::string referer_;
  // Written by the destructor's thread and read by the accept thread.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace kavix::capture::testing
