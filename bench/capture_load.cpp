// The capture server under load from wrk, over loopback:
//   health     GET /api/v1/health with the capture token;
//   capture    POST /api/v1/items, a small bookmark whose URL changes with
//              every request, so no capture is refused as a duplicate;
//   floor      the same two loads against a bare responder in this program
//              (one thread, accept, read the request, a fixed 200, close),
//              which shows what loopback and wrk cost by themselves.
// Like the capture server, the floor closes every connection after its
// reply. Requests per second, latency and status counts are printed with
// the ratios to the floor; there is no bar for these yet.
//
// Then the cost of one capture by itself, without HTTP: bookmarks saved one
// after another straight through the capture code into a library of 500 and
// one of LARGE items. A capture must not cost more in a larger library; the
// bar is the ratio of the two means.
//
// usage: capture_load [SECONDS] [CONNECTIONS] [ITEMS] [LARGE]
// The libraries (made by the generator next to this program) are made afresh
// in a temporary folder and removed afterwards, as the captures add items.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.hpp"
#include "capture/capture.hpp"
#include "capture/host.hpp"
#include "capture/server.hpp"
#include "library/scan.hpp"

namespace fs = std::filesystem;
using namespace kavix;

// Declared here so posix_spawn in run_wrk can hand wrk this process's own environment.
extern char** environ;

namespace {

// run_wrk sends this value in every request's X-Kavix-Token header, and BenchHost puts the same
// value in the capture settings, so the server and wrk hold one token.
constexpr const char* kToken = "bench-token";
// Fixed path to wrk. main measures nothing and returns 0 when this file is not executable.
constexpr const char* kWrk = "/usr/bin/wrk";

// Capture host kept in memory. The library and capture slots are its own fields, emitted events
// are dropped, save_settings succeeds without storing anything, and create_folder always fails.
class BenchHost final : public capture::CaptureHost {
 public:
  BenchHost() {
    slot_.settings.token = kToken;
    slot_.settings.session = "bench-session";
  }
  library::LibrarySlot& library() override { return library_; }
  capture::CaptureSlot& capture() override { return slot_; }
  void emit(std::string_view, std::string) override {}
  Result<void> save_settings(const capture::CaptureSettings&) override { return {}; }
  Result<std::string> create_folder(library::LibraryState&, const std::string&,
                                    const std::optional<std::string>&) override {
    return fail("no folders are made in this benchmark");
  }

 private:
  library::LibrarySlot library_;
  capture::CaptureSlot slot_;
};

UniqueFd loopback_listener(uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd.get(), 128) != 0)
    return UniqueFd();
  return fd;
}

// Reads back the port the socket is bound to. If getsockname fails, addr stays zeroed and the
// result is 0.
uint16_t bound_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// The floor: reads one request (head and Content-Length body), answers a
// fixed 200 and closes, one connection at a time.
class BareResponder {
 public:
  // The loop thread starts only when the listener opened. Otherwise port() returns 0 and the
  // destructor has nothing to join.
  BareResponder() : listener_(loopback_listener(0)) {
    if (listener_) thread_ = std::thread([this] { loop(); });
  }
  // stop_ is only checked between connections, at most every 100 ms because of the poll timeout,
  // so the join waits for that poll or for the connection being served.
  ~BareResponder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  uint16_t port() const { return listener_ ? bound_port(listener_.get()) : 0; }

 private:
  void loop() {
    static constexpr std::string_view kReply =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    std::string buf;
    char chunk[8192];
    while (!stop_) {
      pollfd p{listener_.get(), POLLIN, 0};
      // The 100 ms timeout keeps the loop waking up to check stop_ even when no client connects.
      if (::poll(&p, 1, 100) <= 0) continue;
      UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn) continue;
      buf.clear();
      // need stays npos until the blank line ending the head arrives. Then it becomes the full
      // request length, head plus body.
      size_t need = std::string::npos;
      while (buf.size() < need) {
        const ssize_t n = ::recv(conn.get(), chunk, sizeof(chunk), 0);
        // If the peer closes or recv fails, reading stops early and the fixed reply is still
        // written.
        if (n <= 0) break;
        buf.append(chunk, static_cast<size_t>(n));
        if (need == std::string::npos) {
          const size_t end = buf.find("\r\n\r\n");
          if (end == std::string::npos) continue;
          size_t length = 0;
          // Both spellings are 17 characters including the leading CRLF, so at + 17 is just past
          // the colon. strtoull skips the space after it. The at < end test ignores a match inside
          // the body.
          for (const char* name : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
            const size_t at = buf.find(name);
            if (at != std::string::npos && at < end) length = std::strtoull(buf.c_str() + at + 17, nullptr, 10);
          }
          // Example: the blank line starts at offset 100 and Content-Length is 60, so need = 100 +
          // 4 + 60 = 164 bytes in all.
          need = end + 4 + length;
        }
      }
      (void)write_all(conn.get(), kReply);
    }
  }

  UniqueFd listener_;
  // Atomic because the destructor writes it on one thread while loop reads it on another.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Figures parsed from wrk's report. ok is set only by a Requests/sec line, and run_wrk clears it
// again when wrk does not exit with status 0.
struct WrkResult {
  bool ok = false;
  double requests_per_sec = 0;
  double latency_avg_ms = 0;
  double latency_max_ms = 0;
  double p50_ms = 0, p90_ms = 0, p99_ms = 0;
  uint64_t requests = 0;
  uint64_t non_2xx = 0;
  std::string socket_errors;
  std::map<int, uint64_t> statuses;  // from the capture script
  std::string raw;
};

// The suffix tests run in this order because "us" and "ms" also end in "s". For example,
// "250.00us" gives 0.25, "1.50ms" gives 1.5, "2.10s" gives 2100 and "1.20m" gives 72000. A bare
// number is returned unchanged.
double to_ms(const std::string& token) {
  const double v = std::strtod(token.c_str(), nullptr);
  if (token.ends_with("us")) return v / 1000;
  if (token.ends_with("ms")) return v;
  if (token.ends_with("m")) return v * 60'000;
  if (token.ends_with("s")) return v * 1000;
  return v;
}

// Reads wrk's output line by line and uses the first word to choose the field. Lines it does not
// recognise are skipped, so a missing line leaves that field at zero.
WrkResult parse_wrk(const std::string& out) {
  WrkResult r;
  r.raw = out;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    // The "Latency Distribution" heading also starts with Latency, so it is excluded. The summary
    // line's words are average, standard deviation and maximum, in that order.
    if (first == "Latency" && line.find("Distribution") == std::string::npos) {
      std::string avg, stdev, max;
      words >> avg >> stdev >> max;
      r.latency_avg_ms = to_ms(avg);
      r.latency_max_ms = to_ms(max);
    } else if (first == "50%" || first == "90%" || first == "99%") {
      std::string value;
      words >> value;
      (first == "50%" ? r.p50_ms : first == "90%" ? r.p90_ms : r.p99_ms) = to_ms(value);
    } else if (first == "Requests/sec:") {
      words >> r.requests_per_sec;
      r.ok = true;
    } else if (line.find(" requests in ") != std::string::npos) {
      r.requests = std::strtoull(first.c_str(), nullptr, 10);
    } else if (first == "Non-2xx") {
      // The count is the last word of the Non-2xx line.
      r.non_2xx = std::strtoull(line.substr(line.rfind(' ') + 1).c_str(), nullptr, 10);
    } else if (first == "Socket") {
      r.socket_errors = line.substr(line.find(':') + 2);
    } else if (first == "STATUS") {
      int status = 0;
      uint64_t count = 0;
      words >> status >> count;
      // += adds together repeated STATUS lines for the same code.
      r.statuses[status] += count;
    }
  }
  return r;
}

// wrk with a fixed argument list; its stdout is read through a pipe.
WrkResult run_wrk(const std::string& url, int seconds, int connections, const std::optional<fs::path>& script) {
  int pipe_fds[2];
  // Both ends close on exec. wrk's only write handle is the dup2 copy on its stdout, which is not
  // close-on-exec.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);
  std::vector<std::string> args = {kWrk,
                                   "--threads",
                                   "2",
                                   "--connections",
                                   std::to_string(connections),
                                   "--duration",
                                   std::to_string(seconds) + "s",
                                   "--timeout",
                                   "10s",
                                   "--latency",
                                   "--header",
                                   std::string("X-Kavix-Token: ") + kToken,
                                   "--header",
                                   "Origin: " + std::string(capture::kExtensionOrigin)};
  if (script) {
    args.emplace_back("--script");
    args.push_back(script->string());
  }
  args.push_back(url);
  std::vector<char*> argv;
  // argv points into the strings in args, so args must outlive posix_spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, kWrk, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its own write end. read can then return 0 once wrk exits; with a writer left
  // open, the loop below would never end.
  write_end.reset();
  if (spawned != 0) {
    std::fprintf(stderr, "could not start %s: %s\n", kWrk, std::strerror(spawned));
    return {};
  }
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(read_end.get(), buf, sizeof(buf));
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  WrkResult r = parse_wrk(out);
  // A non-zero exit or a death by signal marks the run as failed, even when a rate line was
  // parsed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) r.ok = false;
  return r;
}

// Each request a new bookmark URL (thread and sequence number); the status
// of every reply is counted per thread and summed at the end.
constexpr std::string_view kCaptureScript = R"LUA(
local threads = {}
local next_id = 0
function setup(thread)
  thread:set("tid", next_id)
  next_id = next_id + 1
  table.insert(threads, thread)
end
local seq = 0
counts = {}
-- Passing headers to wrk.format replaces the command line's, token included.
headers = {}
function init(args)
  for k, v in pairs(wrk.headers) do headers[k] = v end
  headers["Content-Type"] = "application/json"
end
function request()
  seq = seq + 1
  local body = string.format('{"url":"https://site.example/load/%d/%d","title":"Load %d-%d"}', tid, seq, tid, seq)
  return wrk.format("POST", "/api/v1/items", headers, body)
end
function response(status, headers, body)
  counts[status] = (counts[status] or 0) + 1
end
function done(summary, latency, requests)
  local total = {}
  for _, thread in ipairs(threads) do
    for status, n in pairs(thread:get("counts")) do
      total[status] = (total[status] or 0) + n
    end
  end
  for status, n in pairs(total) do
    io.write(string.format("STATUS %d %d\n", status, n))
  end
end
)LUA";

// Prints one row. With a floor, it adds floor throughput over this load's throughput and this
// load's p50 over the floor's p50. For example, floor 20000 req/s against 5000 req/s prints 4.00x.
void print_row(const char* name, const WrkResult& r, const WrkResult* floor) {
  if (!r.ok) {
    std::printf("%-16s wrk failed\n%s\n", name, r.raw.c_str());
    return;
  }
  std::printf("%-16s %9.0f req/s  avg %7.2f ms  p50 %7.2f  p90 %7.2f  p99 %7.2f  max %8.2f ms  (%llu requests",
              name, r.requests_per_sec, r.latency_avg_ms, r.p50_ms, r.p90_ms, r.p99_ms, r.latency_max_ms, static_cast<unsigned long long>(r.requests));
  if (r.non_2xx) std::printf(", %llu not 2xx", static_cast<unsigned long long>(r.non_2xx));
  if (!r.socket_errors.empty()) std::printf(", socket errors %s", r.socket_errors.c_str());
  std::printf(")\n");
  if (!r.statuses.empty()) {
    std::printf("%-16s statuses:", "");
    for (const auto& [status, n] : r.statuses) std::printf(" %d x %llu", status, static_cast<unsigned long long>(n));
    std::printf("\n");
  }
  // The ratios need a valid floor and a non-zero rate, which keeps the division by zero out. A
  // zero floor p50 prints 0 for the latency ratio.
  if (floor && floor->ok && r.requests_per_sec > 0) {
    std::printf("%-16s floor / server throughput %.2fx, server / floor p50 latency %.2fx\n", "",
                floor->requests_per_sec / r.requests_per_sec,
                floor->p50_ms > 0 ? r.p50_ms / floor->p50_ms : 0.0);
  }
}

// Runs the generator through the shell with fixed seed 5 and its output discarded. It succeeds
// only on exit status 0.
bool generate(const fs::path& genlib, const fs::path& root, uint64_t items) {
  const std::string cmd = genlib.string() + " " + root.string() + " " + std::to_string(items) + " --seed 5 > /dev/null";
  std::printf("generating %s\n", cmd.c_str());
  return std::system(cmd.c_str()) == 0;
}

// Scans the library folder and swaps the new state into the host's slot while holding the slot's
// lock exclusively.
bool open_in(BenchHost& host, const fs::path& root) {
  auto scanned = library::scan_library(root, {});
  if (!scanned) {
    std::fprintf(stderr, "scan failed: %s\n", scanned.error().display().c_str());
    return false;
  }
  std::unique_lock lock(host.library().lock);
  host.library().state = std::move(scanned->state);
  return true;
}

// Mean milliseconds of one bookmark capture into the library at `root`, over
// `count` captures after a few unmeasured ones; negative when one failed.
double capture_cost_ms(const fs::path& root, int count) {
  BenchHost host;
  if (!open_in(host, root)) return -1;
  int seq = 0;
  // Each call builds a new URL from the increasing seq, so no capture repeats an earlier one.
  auto one = [&] {
    capture::CaptureRequest request;
    request.url = "https://site.example/cost/" + std::to_string(++seq);
    request.title = "Cost " + std::to_string(seq);
    request.tags = {"bench"};
    return capture::capture_single(host, std::move(request)).has_value();
  };
  // The first three captures are not timed.
  for (int i = 0; i < 3; ++i) {
    if (!one()) return -1;
  }
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    if (!one()) return -1;
  }
  const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
  // Mean per capture. For example, 200 captures in 50 ms gives 0.25 ms.
  return spent.count() / count;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi returns 0 for text that is not a number.
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
  const int connections = argc > 2 ? std::atoi(argv[2]) : 16;
  const uint64_t items = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 500;
  const uint64_t large = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 100'000;
  // A missing wrk counts as success with nothing measured, not as a failure.
  if (::access(kWrk, X_OK) != 0) {
    std::printf("%s is missing: nothing measured\n", kWrk);
    return 0;
  }

  // mkdtemp replaces the XXXXXX in place, so dir_template then holds the folder's real name.
  char dir_template[] = "/tmp/kavix-bench-capture-XXXXXX";
  if (!::mkdtemp(dir_template)) return 1;
  const fs::path work(dir_template);
  const fs::path root = work / "load.library";
  // genlib is found in the same folder as this executable, whose path is resolved through
  // /proc/self/exe.
  const fs::path genlib = fs::canonical("/proc/self/exe").parent_path() / "genlib";
  if (!generate(genlib, root, items)) {
    fs::remove_all(work);
    return 1;
  }
  const fs::path script = work / "capture.lua";
  // The Lua script is written to disk because wrk takes the script as a file path.
  std::ofstream(script) << kCaptureScript;

  int rc = 0;
  {
    BenchHost host;
    if (!open_in(host, root)) {
      fs::remove_all(work);
      return 1;
    }
    // A port the system just handed out is free; another program may still
    // take it before the server binds, hence a few tries.
    std::unique_ptr<capture::CaptureServer> server;
    // Each try takes a port the system just handed out and makes it both the first and last port
    // the server may use.
    for (int attempt = 0; attempt < 5 && !server; ++attempt) {
      uint16_t port = 0;
      // probe is closed when this if statement ends, which frees the port before start tries to
      // bind it.
      if (auto probe = loopback_listener(0)) port = bound_port(probe.get());
      capture::ServerOptions options;
      options.first_port = options.last_port = port;
      if (auto started = capture::CaptureServer::start(host, options)) server = std::move(*started);
    }
    if (!server) {
      std::fprintf(stderr, "the capture server could not start\n");
      fs::remove_all(work);
      return 1;
    }
    // run blocks serving requests on its own thread until server->stop() below. The thread is
    // joined only after that.
    std::thread accept_thread([&] { server->run(); });
    BareResponder bare;

    const std::string server_url = "http://127.0.0.1:" + std::to_string(server->port());
    const std::string bare_url = "http://127.0.0.1:" + std::to_string(bare.port());
    std::printf("wrk: 2 threads, %d connections, %d s each, %llu items in the library\n", connections, seconds,
                static_cast<unsigned long long>(items));

    // Each load runs for the full duration, one after another. The POST loads pass only the base
    // URL because the script's request() sets the path and the body itself.
    const WrkResult floor_get = run_wrk(bare_url + "/api/v1/health", seconds, connections, std::nullopt);
    const WrkResult health = run_wrk(server_url + "/api/v1/health", seconds, connections, std::nullopt);
    const WrkResult floor_post = run_wrk(bare_url, seconds, connections, script);
    const WrkResult captures = run_wrk(server_url, seconds, connections, script);

    print_row("floor GET", floor_get, nullptr);
    print_row("health", health, &floor_get);
    print_row("floor POST", floor_post, nullptr);
    print_row("capture loop", captures, &floor_post);
    if (health.ok && captures.ok) {
      const auto stored = captures.statuses.find(200);
      std::printf("captures stored   %.1f per second (answered 200)\n",
                  stored == captures.statuses.end() ? 0.0 : static_cast<double>(stored->second) / seconds);
      uint64_t made = 0;
      // Counts the .info item folders, both the generated ones and those added by the capture
      // loop.
      for (const auto& entry : fs::directory_iterator(root / "images")) made += entry.path().extension() == ".info";
      std::printf("library now holds %llu item folders (%llu before the loop)\n",
                  static_cast<unsigned long long>(made), static_cast<unsigned long long>(items));
    } else {
      rc = 1;
    }

    // stop must come before join, because run does not return until the server is stopped.
    server->stop();
    accept_thread.join();
  }

  // Per-capture cost at two library sizes, in one run.
  constexpr int kCaptures = 200;
  const fs::path small_root = work / "small.library";
  const fs::path large_root = work / "large.library";
  double small_ms = -1;
  double large_ms = -1;
  // Both libraries are generated before any timing. capture_cost_ms opens each one in its own new
  // BenchHost.
  if (generate(genlib, small_root, 500) && generate(genlib, large_root, large)) {
    small_ms = capture_cost_ms(small_root, kCaptures);
    large_ms = capture_cost_ms(large_root, kCaptures);
  }
  fs::remove_all(work);
  // capture_cost_ms returns -1 on failure, and a mean of zero is also refused, since it would
  // break the ratio.
  if (small_ms <= 0 || large_ms <= 0) {
    std::printf("per-capture cost could not be measured\n");
    return 1;
  }
  std::printf("one bookmark capture: %.2f ms with 500 items, %.2f ms with %llu items (%d captures each)\n", small_ms,
              large_ms, static_cast<unsigned long long>(large), kCaptures);
  // The BAR line gives the large-library mean over the 500-item mean, followed by the bar value 2.
  std::printf("BAR capture_cost_large_over_500 %.2f 2\n", large_ms / small_ms);
  return rc;
}
