#pragma once

// The capture HTTP server: IPv4 loopback only, for processes of the
// program's own user; the first free port of a range; an accept thread that
// reads request heads for many connections at once (each with its own
// deadline, a few per peer) and never waits for the library; a read worker
// for the routes that read the library; a write queue served by one write
// worker, which runs each write job whole, one after another in arrival
// order (body, duplicate tests, downloads, commit); and a reply queue served
// by one reply worker. A waiting write job holds its connection, never its
// body. Every connection has header, body and write deadlines and is closed
// after its one reply.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "capture/fetch.hpp"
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
  size_t read_queue = 16;
  // Connections still sending their head, in all and from one peer address;
  // a new one beyond either bound pushes out the oldest, so slow clients
  // cannot keep others out.
  size_t max_pending = 64;
  size_t max_pending_per_peer = 16;
  // The whole head, from the accept: the extension sends it at once.
  std::chrono::milliseconds header_timeout{3'000};
  // The whole body, from the moment the write worker starts reading it.
  std::chrono::milliseconds body_timeout{30'000};
  std::chrono::milliseconds write_timeout{10'000};
  // The limits of each download on its own (connect, whole request): a
  // stalled host costs one entry of a batch its time, never the entries after it.
  FetchOptions fetch;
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
