/*
 * Serves the capture API over loopback HTTP with one accept thread and three workers. The accept
 * thread polls an eventfd used to stop, the listener, and each connection still sending its head;
 * it closes connections from other users unanswered and evicts the oldest pending head when a peer
 * or the total is at its limit. Authorized POSTs go to the write worker, which reads bodies and
 * runs them one at a time; authorized GETs of health and folders go to the read worker. Replies
 * that may need draining go to the reply worker, and every reply ends with Connection: close.
 */
#include "capture/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/fd.hpp"
#include "base/file_error.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "capture/bounded_queue.hpp"
#include "capture/replies.hpp"
#include "capture/request_reader.hpp"
#include "capture/routes.hpp"
#include "capture/server_peer.hpp"
#include "platform/pools.hpp"

namespace kavix::capture {

namespace {

using Clock = std::chrono::steady_clock;

// Paths whose POSTs go to the write worker; kRouteFolders also sends a GET to the read worker.
constexpr std::string_view kRouteItems = "/api/v1/items";
constexpr std::string_view kRouteCheck = "/api/v1/items/check";
constexpr std::string_view kRouteBatch = "/api/v1/items/batch";
constexpr std::string_view kRouteFolders = "/api/v1/folders";
constexpr std::string_view kTooLarge = "采集请求超过 24 MB 限制";
constexpr std::string_view kUnreadable = "无法读取采集请求";
constexpr std::string_view kTimedOut = "读取采集请求超时";
constexpr std::string_view kQueueFull = "Kavix 采集队列已满，请稍后重试";
constexpr std::string_view kUnavailable = "Kavix 采集服务暂不可用";

// One connection with its parsed head; the body, if any, is still unread.
struct Request {
  UniqueFd fd;
  RequestReader reader;
  // Deadline for the whole head, set at accept from header_timeout; reading the body has its own
  // deadline.
  Clock::time_point deadline;
  // The peer's address bytes: connections still sending their head are
  // counted per peer.
  std::string peer;
};
using RequestPtr = std::unique_ptr<Request>;

// A POST to a known route whose body is still unread; route views one of the route constants, so
// it outlives the job.
struct WriteJob {
  RequestPtr request;
  std::optional<std::string> token;
  std::string_view route;
  bool origin_allowed = false;
};

// A finished reply for a connection that may still be sending its body, so sending and draining
// happen on the reply worker.
struct ReplyJob {
  RequestPtr request;
  Response response;
  bool origin_allowed = false;
};

// A route that reads the library, answered off the accept thread.
struct ReadJob {
  RequestPtr request;
  std::string method;
  std::string path;
  std::optional<std::string> token;
  bool origin_allowed = false;
};

Response queue_full_reply() {
  Response r = error_reply(503, kQueueFull);
  r.headers.emplace_back("Retry-After", "1");
  return r;
}

// Only the raw address bytes (4 for IPv4, 16 for IPv6) without the port, so every connection from
// one address counts together; other families share an empty key.
std::string peer_key(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(peer);
    return std::string(reinterpret_cast<const char*>(&in.sin_addr), sizeof(in.sin_addr));
  }
  if (peer.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer);
    return std::string(reinterpret_cast<const char*>(&in6.sin6_addr), sizeof(in6.sin6_addr));
  }
  return {};
}

// Milliseconds left, clamped to 0..60000 to fit poll's int timeout; with 90 s left this gives
// 60000 and the callers loop for the rest.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Waits for `events` until the deadline; false when it passed or the fd failed.
bool wait_fd(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const int ms = remaining_ms(deadline);
    // A deadline less than a millisecond away rounds to 0 ms but still gets one non-blocking poll;
    // only a passed deadline ends the wait.
    if (ms == 0 && Clock::now() >= deadline) return false;
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, ms);
    // Any revents, POLLERR and POLLHUP included, count as ready; the following send or recv
    // reports the failure.
    if (rc > 0) return true;
    // EINTR and a plain timeout both loop back and recompute the time left.
    if (rc < 0 && errno != EINTR) return false;
  }
}

bool send_bytes(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_fd(fd, POLLOUT, deadline)) return false;
      continue;
    }
    // A zero-byte send or any other error ends the reply as failed.
    return false;
  }
  return true;
}

std::string_view reason_phrase(uint16_t status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Status line, the response's headers in order, the CORS header when allowed, then Content-Length
// from the body and Connection: close, so each connection carries one reply.
std::string serialize(const Response& r, bool origin_allowed) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + std::string(reason_phrase(r.status)) + "\r\n";
  for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
  if (origin_allowed) out += "Access-Control-Allow-Origin: " + std::string(kExtensionOrigin) + "\r\n";
  out += "Content-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n";
  out += r.body;
  return out;
}

// Drops the query: /api/v1/health?x=1 becomes /api/v1/health; a target without ? comes back whole.
std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace

struct CaptureServer::Impl {
  CaptureHost& host;
  ServerOptions options;
  UniqueFd listener;
  UniqueFd wake;
  uint16_t port = 0;
  // Each queue has its own capacity from options; a push that finds one full is answered with 503
  // instead of waiting.
  BoundedQueue<WriteJob> writes;
  BoundedQueue<ReplyJob> replies;
  BoundedQueue<ReadJob> reads;
  std::thread write_worker;
  std::thread reply_worker;
  std::thread read_worker;

  Impl(CaptureHost& h, ServerOptions o)
      : host(h), options(o), writes(o.write_queue), replies(o.reply_queue), reads(o.read_queue) {}

  // Each worker loops while pop yields a job, so closing the queues is what lets the joins return.
  void close_queues() {
    writes.close();
    replies.close();
    reads.close();
  }

  void join_workers() {
    close_queues();
    if (write_worker.joinable()) write_worker.join();
    if (read_worker.joinable()) read_worker.join();
    if (reply_worker.joinable()) reply_worker.join();
  }

  // ---- sending

  // Drops what the client still sends, within bounds, so that closing does
  // not reset the connection before the client has read the reply.
  void drain(int fd) const {
    ::shutdown(fd, SHUT_WR);
    // Bounded both by drain_timeout and by drain_limit bytes, so a client that keeps sending
    // cannot hold the worker.
    const auto deadline = Clock::now() + options.drain_timeout;
    uint64_t total = 0;
    char buf[16 * 1024];
    while (total < options.drain_limit) {
      if (!wait_fd(fd, POLLIN, deadline)) return;
      const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
      if (n == 0) return;
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return;
      }
      total += static_cast<uint64_t>(n);
    }
  }

  // Only the workers drain: the accept thread never waits on a client that
  // keeps sending.
  void respond_with_cors(Request& req, const Response& response, bool origin_allowed, bool may_drain = true) const {
    // One deadline covers the whole reply, however many partial sends it takes.
    const auto deadline = Clock::now() + options.write_timeout;
    const bool sent = send_bytes(req.fd.get(), serialize(response, origin_allowed), deadline);
    // Draining is needed only when a body was announced and not fully read; otherwise closing has
    // nothing unread that could reset the connection.
    if (sent && may_drain && req.reader.head().carries_body() && !req.reader.body_done()) drain(req.fd.get());
    // Without draining, the write side is still half-closed so the client sees the end of the
    // reply before the fd closes.
    if (sent && !may_drain) ::shutdown(req.fd.get(), SHUT_WR);
    // The socket is closed in every case, sent or not.
    req.fd.reset();
  }

  // Hands a job to its worker; a full or closed queue is answered at once.
  template <class Job>
  void offer_or_answer(BoundedQueue<Job>& queue, Job& job) {
    // The job is passed by reference so that, when the push is refused, its request is still here
    // to answer.
    switch (queue.try_push(job)) {
      case Offer::Accepted:
        return;
      case Offer::Full:
        send_capture_reply(std::move(job.request), queue_full_reply(), job.origin_allowed);
        return;
      case Offer::Closed:
        send_capture_reply(std::move(job.request), error_reply(503, kUnavailable), job.origin_allowed);
        return;
    }
  }

  void send_capture_reply(RequestPtr req, Response response, bool origin_allowed) {
    // With no body pending the reply is written at once without draining; only replies that may
    // need draining go to the reply worker.
    if (!req->reader.head().carries_body()) {
      respond_with_cors(*req, response, origin_allowed, false);
      return;
    }
    ReplyJob job{std::move(req), std::move(response), origin_allowed};
    // If the reply queue is also full or closed, the reply is written here without draining.
    if (replies.try_push(job) != Offer::Accepted)
      respond_with_cors(*job.request, job.response, job.origin_allowed, false);
  }

  // ---- the write worker

  enum class BodyRead { Ok, TimedOut, Failed, Incomplete, TooLarge };

  // Reads the body within body_timeout, sending 100 Continue first when asked; with kBodyLimit as
  // cap the reader keeps at most kBodyLimit + 1 bytes, so an oversized body shows as one byte
  // over.
  BodyRead read_body(Request& req, std::string& body) const {
    const RequestHead& head = req.reader.head();
    const auto deadline = Clock::now() + options.body_timeout;
    if (head.expect_continue && !send_bytes(req.fd.get(), "HTTP/1.1 100 Continue\r\n\r\n", deadline))
      return BodyRead::Failed;
    // The first call brings no new bytes; it decodes whatever body arrived together with the head.
    auto step = req.reader.feed_body({}, body, kBodyLimit);
    char buf[64 * 1024];
    while (step == RequestReader::Step::More) {
      if (!wait_fd(req.fd.get(), POLLIN, deadline)) return BodyRead::TimedOut;
      const ssize_t n = ::recv(req.fd.get(), buf, sizeof(buf), 0);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return BodyRead::Failed;
      }
      if (n == 0) {
        step = req.reader.end_of_input();
        if (step == RequestReader::Step::Failed)
          return head.content_length ? BodyRead::Incomplete : BodyRead::Failed;
        break;
      }
      step = req.reader.feed_body(std::string_view(buf, static_cast<size_t>(n)), body, kBodyLimit);
    }
    // Size is tested before the step because a body cut off at kBodyLimit + 1 returns Done.
    if (body.size() > kBodyLimit) return BodyRead::TooLarge;
    if (step == RequestReader::Step::Failed) return BodyRead::Failed;
    // A declared length must match the decoded byte count exactly.
    if (head.content_length && body.size() != *head.content_length) return BodyRead::Incomplete;
    return BodyRead::Ok;
  }

  // One write job, whole: the next one starts only after this one has
  // answered, so a capture's duplicate tests see every capture before it.
  void read_capture_body(WriteJob job) {
    Response response;
    // Checked again when the job runs, before any body is read.
    if (!capture_token_matches(host.capture(), job.token)) {
      response = unauthorized_reply();
    } else {
      std::string body;
      switch (read_body(*job.request, body)) {
        case BodyRead::TimedOut: response = error_reply(408, kTimedOut); break;
        case BodyRead::Failed: response = error_reply(400, kUnreadable); break;
        case BodyRead::TooLarge: response = error_reply(413, kTooLarge); break;
        case BodyRead::Incomplete: response = error_reply(400, "采集请求未接收完整"); break;
        case BodyRead::Ok:
          // Invalid UTF-8 is refused before routing, so the request parsers only ever see valid
          // text.
          if (!is_valid_utf8(body)) {
            response = error_reply(400, "采集请求必须使用 UTF-8");
          } else {
            // The route was chosen on the accept thread; the method here is always POST.
            response = handle_capture_request(host, "POST", job.route, job.token, body, options.fetch);
          }
          break;
      }
    }
    // Error paths may leave body unread on the connection, so this reply may drain.
    respond_with_cors(*job.request, response, job.origin_allowed);
  }

  // ---- the read worker

  void run_read(ReadJob job) {
    // Read jobs carry no body, so an empty body and the default fetch options are passed.
    const Response response = handle_capture_request(host, job.method, job.path, job.token, {});
    respond_with_cors(*job.request, response, job.origin_allowed);
  }

  // ---- the accept thread

  void answer(RequestPtr req) {
    const RequestHead& head = req->reader.head();
    const std::string_view method = head.method;
    const std::string_view path = path_of(head.target);
    // header() compares names without regard to ASCII case, so this finds Origin.
    const std::string* origin = head.header("origin");
    // Only an exact match with the extension origin adds CORS headers to a reply.
    const bool origin_allowed = origin != nullptr && *origin == kExtensionOrigin;

    // Preflight: 204 with the allowed methods and headers for the extension origin, a bare 403 for
    // any other.
    if (method == "OPTIONS") {
      Response r;
      if (origin_allowed) {
        r.status = 204;
        r.headers = {{"Access-Control-Allow-Origin", std::string(kExtensionOrigin)},
                     {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                     {"Access-Control-Allow-Headers", "Content-Type, X-Kavix-Token"}};
      } else {
        r.status = 403;
      }
      // False because any CORS header this reply needs is already in r.
      send_capture_reply(std::move(req), std::move(r), false);
      return;
    }
    // The handshake gives the port and session only to the extension origin; it needs no token.
    if (method == "POST" && path == "/api/v1/connection") {
      Response r;
      {
        // Port and session are read under one shared hold of the capture lock, so they come from
        // the same settings.
        std::shared_lock lock(host.capture().lock);
        if (origin_allowed) {
          json::Object data;
          data.insert_or_assign("app", kAppName);
          data.insert_or_assign("protocol", 1);
          data.insert_or_assign("port", static_cast<uint64_t>(host.capture().settings.port));
          data.insert_or_assign("session", host.capture().settings.session);
          r = success_reply(std::move(data));
          r.headers.emplace_back("Access-Control-Allow-Origin", std::string(kExtensionOrigin));
        } else {
          r = error_reply(403, "扩展来源未获授权");
        }
      }
      send_capture_reply(std::move(req), std::move(r), false);
      return;
    }
    std::optional<std::string> token;
    if (const std::string* t = head.header("X-Kavix-Token")) token = *t;

    // Routes that read the library wait for its lock elsewhere: a long
    // library edit must not stop the accept thread.
    if (method == "GET" && (path == "/api/v1/health" || path == kRouteFolders) &&
        capture_token_matches(host.capture(), token)) {
      // Requests failing this test are answered inline below without the library lock: health then
      // leaves the library out, folders get 401.
      ReadJob job{std::move(req), std::string(method), std::string(path), std::move(token), origin_allowed};
      offer_or_answer(reads, job);
      return;
    }

    std::string_view route;
    for (auto r : {kRouteItems, kRouteCheck, kRouteBatch, kRouteFolders}) {
      // Exact match only; a trailing slash leaves route empty.
      if (path == r) route = r;
    }
    // Only authorized requests within the size limit take a slot in the write queue.
    if (method == "POST" && !route.empty()) {
      if (!capture_token_matches(host.capture(), token)) {
        send_capture_reply(std::move(req), unauthorized_reply(), origin_allowed);
        return;
      }
      // A declared length over the limit is refused before reading; a chunked body is caught later
      // while reading.
      if (head.content_length && *head.content_length > kBodyLimit) {
        send_capture_reply(std::move(req), error_reply(413, kTooLarge), origin_allowed);
        return;
      }
      WriteJob job{std::move(req), std::move(token), route, origin_allowed};
      offer_or_answer(writes, job);
      return;
    }
    // Everything else has no body to route on and is answered on this thread, mostly with 401 or
    // 404.
    Response r = handle_capture_request(host, method, path, token, {});
    send_capture_reply(std::move(req), std::move(r), origin_allowed);
  }

  // A head that cannot be read is answered and the connection closed.
  void refuse(Request& req, uint16_t status, std::string_view message) const {
    // No CORS and no draining: the accept thread must not wait on the client.
    respond_with_cors(req, error_reply(status, message), false, false);
  }

  // Only processes of our own user may talk to the server: another user on
  // the machine could otherwise forge the extension's origin.
  bool peer_is_own_user(int fd, const sockaddr_storage& peer) const {
    // The local address is passed along with the peer's to find which user owns the other end of
    // the loopback connection.
    sockaddr_storage local{};
    socklen_t len = sizeof(local);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return false;
    const auto uid = loopback_peer_uid(peer, local);
    // An owner that cannot be found counts as another user.
    return uid && *uid == ::geteuid();
  }

  enum class Accepted { One, NoneWaiting, ListenerFailed };

  Accepted accept_one(std::list<RequestPtr>& pending) {
    sockaddr_storage peer{};
    socklen_t peer_len = sizeof(peer);
    const int fd = ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &peer_len,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Transient errors, running out of descriptors included, just end this accept round; any
      // other error means the listener failed and stops the loop.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Accepted::NoneWaiting;
      const bool passing = errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE ||
                           errno == ENOBUFS || errno == ENOMEM;
      return passing ? Accepted::NoneWaiting : Accepted::ListenerFailed;
    }
    if (!peer_is_own_user(fd, peer)) {
      // Closed unread and unanswered.
      ::close(fd);
      return Accepted::One;
    }
    auto req = std::make_unique<Request>();
    req->fd = UniqueFd(fd);
    req->deadline = Clock::now() + options.header_timeout;
    req->peer = peer_key(peer);
    // Too many heads in flight, from this peer or in all: the oldest of them
    // makes room. A client that sends its head at once is read on arrival,
    // so only slow ones are ever old.
    size_t from_peer = 0;
    // Pending is in arrival order, so the peer's first match is its oldest.
    auto oldest_of_peer = pending.end();
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      if ((*it)->peer != req->peer) continue;
      if (from_peer++ == 0) oldest_of_peer = it;
    }
    // Per-peer limit first: with max_pending_per_peer 4 and four heads from one address pending,
    // that address's oldest gets 408; else, at max_pending in total, the oldest of all.
    auto evicted = from_peer >= options.max_pending_per_peer ? oldest_of_peer
                   : pending.size() >= options.max_pending   ? pending.begin()
                                                             : pending.end();
    if (evicted != pending.end()) {
      refuse(**evicted, 408, kTimedOut);
      pending.erase(evicted);
    }
    pending.push_back(std::move(req));
    // A head that already arrived whole is answered at once and removed without waiting for the
    // next poll.
    if (read_head(pending.back())) pending.pop_back();
    return Accepted::One;
  }

  // Reads what one pending connection has; true when it is finished with
  // (answered, refused or gone).
  bool read_head(RequestPtr& req) {
    char buf[8192];
    for (;;) {
      const ssize_t n = ::recv(req->fd.get(), buf, sizeof(buf), 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
        return true;
      }
      if (n == 0) return true;
      switch (req->reader.feed_head(std::string_view(buf, static_cast<size_t>(n)))) {
        case RequestReader::Step::More: continue;
        case RequestReader::Step::Failed: refuse(*req, 400, kUnreadable); return true;
        // answer takes ownership, leaving an empty pointer that the caller then erases from
        // pending.
        case RequestReader::Step::Done: answer(std::move(req)); return true;
      }
    }
  }

  void accept_loop() {
    std::list<RequestPtr> pending;
    std::vector<pollfd> fds;
    for (;;) {
      fds.clear();
      fds.push_back({wake.get(), POLLIN, 0});
      fds.push_back({listener.get(), POLLIN, 0});
      auto next_deadline = Clock::now() + std::chrono::seconds(60);
      for (const auto& r : pending) {
        fds.push_back({r->fd.get(), POLLIN, 0});
        next_deadline = std::min(next_deadline, r->deadline);
      }
      // fds[0] is the wake eventfd, fds[1] the listener, and fds[2] onward follow pending in
      // order.
      const int rc = ::poll(fds.data(), fds.size(), remaining_ms(next_deadline));
      if (rc < 0 && errno != EINTR) return;
      // Any event on the wake fd means stop was called.
      if (fds[0].revents != 0) return;
      if (fds[1].revents & (POLLERR | POLLNVAL)) return;

      size_t i = 2;
      const auto now = Clock::now();
      // Pending is walked before accepting so the fds indices still match the list; accept_one may
      // both add to and evict from pending.
      for (auto it = pending.begin(); it != pending.end(); ++i) {
        bool done = false;
        if (fds[i].revents != 0) {
          done = read_head(*it);
        } else if (now >= (*it)->deadline) {
          refuse(**it, 408, kTimedOut);
          done = true;
        }
        it = done ? pending.erase(it) : std::next(it);
      }
      if (fds[1].revents & POLLIN) {
        // Several may be waiting; each gets its own slot.
        for (int k = 0; k < 16; ++k) {
          const Accepted a = accept_one(pending);
          if (a == Accepted::ListenerFailed) return;
          if (a == Accepted::NoneWaiting) break;
        }
      }
    }
  }
};

CaptureServer::CaptureServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CaptureServer::~CaptureServer() {
  stop();
  // stop ends the accept loop if it is running; join_workers then closes the queues and waits for
  // each worker.
  impl_->join_workers();
}

Result<std::unique_ptr<CaptureServer>> CaptureServer::start(CaptureHost& host, ServerOptions options) {
  auto impl = std::make_unique<Impl>(host, options);
  // Keeps the first port in the range that binds and listens; a uint32_t counter lets the loop end
  // even when last_port is 65535.
  for (uint32_t port = options.first_port; port <= options.last_port; ++port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) continue;
    // No SO_REUSEPORT: a port another listener holds must stay taken.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) continue;
    if (::listen(fd.get(), 128) != 0) continue;
    impl->listener = std::move(fd);
    impl->port = static_cast<uint16_t>(port);
    break;
  }
  if (!impl->listener) {
    std::unique_lock lock(host.capture().lock);
    // When no port in the range works, the stored port is reset to 0.
    host.capture().settings.port = 0;
    return fail("capture server could not bind a local port");
  }
  impl->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!impl->wake) return std::unexpected(errno_error(errno).context("capture server could not start"));

  Impl* self = impl.get();
  try {
    // The reply worker starts first, so its failure needs no joins; a later failure joins the
    // workers already started.
    impl->reply_worker = std::thread([self] {
      platform::set_current_thread_name("kavix-capture-replies");
      while (auto job = self->replies.pop()) self->respond_with_cors(*job->request, job->response, job->origin_allowed);
    });
  } catch (const std::system_error& e) {
    return fail(std::string("capture reply worker could not start: ") + e.what());
  }
  try {
    impl->write_worker = std::thread([self] {
      platform::set_current_thread_name("kavix-capture-writes");
      while (auto job = self->writes.pop()) self->read_capture_body(std::move(*job));
    });
  } catch (const std::system_error& e) {
    impl->join_workers();
    return fail(std::string("capture write worker could not start: ") + e.what());
  }
  try {
    impl->read_worker = std::thread([self] {
      platform::set_current_thread_name("kavix-capture-reads");
      while (auto job = self->reads.pop()) self->run_read(std::move(*job));
    });
  } catch (const std::system_error& e) {
    impl->join_workers();
    return fail(std::string("capture read worker could not start: ") + e.what());
  }
  {
    std::unique_lock lock(host.capture().lock);
    // The port is published only after every worker runs; a failure to save settings is ignored.
    host.capture().settings.port = impl->port;
    [[maybe_unused]] auto saved = host.save_settings(host.capture().settings);
  }
  return std::unique_ptr<CaptureServer>(new CaptureServer(std::move(impl)));
}

uint16_t CaptureServer::port() const { return impl_->port; }

void CaptureServer::run() {
  impl_->accept_loop();
  // Workers end once their queued jobs are done.
  impl_->close_queues();
}

void CaptureServer::stop() {
  const uint64_t one = 1;
  // Adding 1 to the eventfd counter makes it readable, which the accept loop's poll sees.
  [[maybe_unused]] ssize_t n = ::write(impl_->wake.get(), &one, sizeof(one));
}

void run_capture_server(CaptureHost& host, ServerOptions options) {
  auto server = CaptureServer::start(host, options);
  if (!server) {
    log_line(server.error().display());
    return;
  }
  log_line("capture server listening on http://127.0.0.1:" + std::to_string((*server)->port()));
  (*server)->run();
}

}  // namespace kavix::capture
