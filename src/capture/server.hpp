#pragma once

// The capture HTTP server: IPv4 loopback only, the first free port of a
// range, an accept thread that reads request heads for many connections at
// once (each with its own deadline), a write queue served by one write
// worker and a reply queue served by one reply worker. Every connection has
// header, body and write deadlines and is closed after its one reply.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "capture/host.hpp"

namespace kavix::capture {

// The browser extension's origin: its fixed 32-letter identifier.
inline constexpr std::string_view kExtensionOrigin = "chrome-extension://kavixcapturebkdlmnopqrstuvwxyzab";
inline constexpr uint64_t kBodyLimit = 24ull * 1024 * 1024;

struct ServerOptions {
  uint16_t first_port = 47821;
  uint16_t last_port = 47840;
  size_t write_queue = 8;
  size_t reply_queue = 16;
  // Connections still sending their head; more are refused at once.
  size_t max_pending = 64;
  std::chrono::milliseconds header_timeout{10'000};
  // The whole body, from the moment the write worker starts reading it.
  std::chrono::milliseconds body_timeout{30'000};
  std::chrono::milliseconds write_timeout{10'000};
  // Reading and dropping what a client still sends after its reply.
  std::chrono::milliseconds drain_timeout{1'000};
  uint64_t drain_limit = 1024 * 1024;
};

class CaptureServer {
 public:
  // Binds the first free port of the range and starts both workers; the
  // host's settings get the port (and "capture.json" is rewritten) once
  // both run. Fails when no port can be bound or a worker cannot start.
  static Result<std::unique_ptr<CaptureServer>> start(CaptureHost& host, ServerOptions options = {});
  ~CaptureServer();
  CaptureServer(const CaptureServer&) = delete;
  CaptureServer& operator=(const CaptureServer&) = delete;

  uint16_t port() const;
  // The accept loop; returns after stop(), once the workers have finished
  // their queued jobs.
  void run();
  // Any thread.
  void stop();

  struct Impl;

 private:
  explicit CaptureServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The body of the capture server thread: start, log, run until it stops.
void run_capture_server(CaptureHost& host, ServerOptions options = {});

}  // namespace kavix::capture
