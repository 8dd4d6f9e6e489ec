// The capture server over real loopback sockets.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "capture/server.hpp"
#include "capture/server_peer.hpp"
#include "fixtures/library_builder.hpp"
#include "support.hpp"

namespace kavix::capture {
namespace {

using testing::Client;
using testing::exchange;
using testing::request;
using testing::RunningServer;
using testing::TestHost;

const std::string kOrigin(kExtensionOrigin);
const std::pair<std::string, std::string> kToken{"X-Kavix-Token", "stored-token"};

// Three ports are reserved side by side, and the first two are then held by listeners a and b.
// Binding has to walk past both taken ports and settle on base + 2. The chosen port must also be
// written into the capture settings and handed to the host's save hook exactly once.
TEST(CaptureServerPorts, TakesTheFirstFreePortAndPublishesIt) {
  const uint16_t base = testing::free_port_run(3);
  auto a = testing::listen_on(base);
  auto b = testing::listen_on(static_cast<uint16_t>(base + 1));
  ASSERT_TRUE(a && b);
  TestHost host;
  ServerOptions options;
  options.first_port = base;
  options.last_port = static_cast<uint16_t>(base + 2);
  auto server = CaptureServer::start(host, options);
  ASSERT_TRUE(server) << server.error().display();
  EXPECT_EQ((*server)->port(), base + 2);
  EXPECT_EQ(host.capture().settings.port, base + 2);
  EXPECT_EQ(host.saved_ports, std::vector<uint16_t>{static_cast<uint16_t>(base + 2)});
}

// Here every port in the range is held, so start fails with a readable error. The stale port 9 in
// the settings is reset to 0 rather than kept, and nothing is saved.
TEST(CaptureServerPorts, AllTakenLeavesPortZero) {
  const uint16_t base = testing::free_port_run(2);
  auto a = testing::listen_on(base);
  auto b = testing::listen_on(static_cast<uint16_t>(base + 1));
  TestHost host;
  host.capture().settings.port = 9;
  ServerOptions options;
  options.first_port = base;
  options.last_port = static_cast<uint16_t>(base + 1);
  auto server = CaptureServer::start(host, options);
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().display(), "capture server could not bind a local port");
  EXPECT_EQ(host.capture().settings.port, 0);
  EXPECT_TRUE(host.saved_ports.empty());
}

TEST(CaptureServer, OriginAndPreflightTable) {
  TestHost host;
  RunningServer server(host);
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    bool cors;
  };
  // A well-formed extension origin with a different identifier. It must be refused even though its
  // shape matches.
  const std::string other = "chrome-extension://" + std::string(32, 'z');
  std::string upper = kOrigin;
  // Characters from index 19 onward are raised to capitals, and the earlier ones are left as they
  // are. The origin comparison must be case-sensitive on that part, so this case expects 403.
  for (size_t i = 19; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  const std::vector<Case> cases = {
      {"extension origin", {{"Origin", kOrigin}}, 204, true},
      {"header name in capitals", {{"ORIGIN", kOrigin}}, 204, true},
      {"another extension", {{"Origin", other}}, 403, false},
      {"identifier in capitals", {{"Origin", upper}}, 403, false},
      {"second origin header ignored", {{"Origin", other}, {"Origin", kOrigin}}, 403, false},
      {"no origin", {}, 403, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Preflights go to a path that does not exist, so the answer comes from the origin check alone
    // and not from any route. Refused preflights must carry no CORS header at all. Every
    // preflight, allowed or not, has an empty body and no Content-Type.
    auto reply = exchange(server.port(), request("OPTIONS", "/any/path", c.headers));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_TRUE(reply.body.empty());
    EXPECT_EQ(reply.header_count("Access-Control-Allow-Origin"), c.cors ? 1u : 0u);
    if (c.cors) {
      EXPECT_EQ(reply.header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
      EXPECT_EQ(reply.header("Access-Control-Allow-Headers"), "Content-Type, X-Kavix-Token");
    }
    EXPECT_FALSE(reply.header("Content-Type").has_value());
  }
}

TEST(CaptureServer, HandshakeGivesSessionToExtensionOnly) {
  TestHost host;
  RunningServer server(host);
  const std::string port = std::to_string(server.port());
  // A query string on the handshake path does not stop it from matching. The reply must carry the
  // session token, the port actually bound and no-store caching.
  auto ok = exchange(server.port(), request("POST", "/api/v1/connection?x=1", {{"Origin", kOrigin}}));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"data":{"app":"Kavix","port":)" + port + R"(,"protocol":1,"session":"session-token"},"status":"success"})");
  EXPECT_EQ(ok.header_count("Access-Control-Allow-Origin"), 1u);
  EXPECT_EQ(ok.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(ok.header("Cache-Control"), "no-store");
  EXPECT_EQ(ok.header("Connection"), "close");

  // Without an Origin header the handshake is refused with 403 and no CORS header, so a page
  // cannot read the session.
  auto refused = exchange(server.port(), request("POST", "/api/v1/connection"));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, R"({"message":"扩展来源未获授权","status":"error"})");
  EXPECT_EQ(refused.header_count("Access-Control-Allow-Origin"), 0u);

  // A GET of the same path is an ordinary route and needs the token.
  EXPECT_EQ(exchange(server.port(), request("GET", "/api/v1/connection", {{"Origin", kOrigin}})).status, 401);
}

TEST(CaptureServer, TokensAndRoutesTable) {
  fixtures::TempDir tmp;
  fixtures::LibraryBuilder lib(tmp.path() / "lib");
  TestHost host;
  host.open(lib.root());
  RunningServer server(host);
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    std::optional<std::string> token;
    int status;
    std::string body_start;
  };
  // Routes that see an open library report its root path. Without one they report null, as the
  // first case expects.
  const std::string root_json = "\"library\":\"" + lib.root().string() + "\"";
  const std::vector<Case> cases = {
      {"health without token", "GET", "/api/v1/health", std::nullopt, 200, R"({"data":{"app":"Kavix","library":null,)"},
      {"health with capture token", "GET", "/api/v1/health", "stored-token", 200, "{\"data\":{\"app\":\"Kavix\"," + root_json},
      {"health with session token", "GET", "/api/v1/health", "session-token", 200, "{\"data\":{\"app\":\"Kavix\"," + root_json},
      {"health with wrong token", "GET", "/api/v1/health", "nope", 401, R"({"message":"Kavix 采集凭证已失效")"},
      {"health slash without token", "GET", "/api/v1/health/", std::nullopt, 401, ""},
      {"health slash with token", "GET", "/api/v1/health/", "stored-token", 404, R"({"message":"接口不存在")"},
      {"empty token on write route", "POST", "/api/v1/items", "", 401, ""},
      {"put with token", "PUT", "/api/v1/items", "stored-token", 404, ""},
      {"delete without token", "DELETE", "/api/v1/items", std::nullopt, 401, ""},
      {"unknown path without token", "GET", "/nothing", std::nullopt, 401, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> headers = {{"Origin", kOrigin}};
    // The header name's odd casing checks that token lookup ignores case in header names. An empty
    // token is still sent as a header and must fail like a missing one.
    if (c.token) headers.emplace_back("x-KAVIX-token", *c.token);
    auto reply = exchange(server.port(), request(c.method, c.path, headers));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_TRUE(reply.body.starts_with(c.body_start)) << reply.body;
    // Every reply to the extension carries its origin, errors included.
    EXPECT_EQ(reply.header_count("Access-Control-Allow-Origin"), 1u);
  }
}

TEST(CaptureServer, BodyLimitExactAndOneMore) {
  TestHost host;
  RunningServer server(host);
  const std::string json = R"({"name":"x"})";
  // The body is padded with spaces so it is exactly kBodyLimit bytes, the largest size that must
  // still be read whole.
  std::string exact = json + std::string(kBodyLimit - json.size(), ' ');
  // Read whole and routed: with no library open the folder route answers.
  auto routed = exchange(server.port(), request("POST", "/api/v1/folders", {kToken}, exact));
  EXPECT_EQ(routed.status, 400);
  EXPECT_EQ(routed.body, R"({"message":"尚未打开素材库","status":"error"})");

  // One more byte declared: refused before the body is read.
  auto declared = exchange(server.port(), request("POST", "/api/v1/folders", {kToken}, exact + " "));
  // Content-Length is one byte over the limit. The server answers 413 from the head alone.
  EXPECT_EQ(declared.status, 413);
  EXPECT_EQ(declared.body, R"({"message":"采集请求超过 24 MB 限制","status":"error"})");

  // Chunked, with no declared length: refused once the cap is passed.
  std::string chunked;
  const std::string over = exact + " ";
  // The body is cut into 1 MiB pieces, each framed with its size in hex. A full piece is framed as
  // "100000\r\n". The last piece is whatever remains.
  for (size_t pos = 0; pos < over.size(); pos += 1 << 20) {
    const std::string part = over.substr(pos, 1 << 20);
    char size[32];
    std::snprintf(size, sizeof(size), "%zx\r\n", part.size());
    chunked += size + part + "\r\n";
  }
  chunked += "0\r\n\r\n";
  auto streamed = exchange(server.port(),
                           request("POST", "/api/v1/folders", {kToken, {"Transfer-Encoding", "chunked"}}, chunked, false));
  // With no declared length, the server can only count decoded bytes. It must stop with 413 once
  // the count passes the limit by one byte.
  EXPECT_EQ(streamed.status, 413);

  // The exact size sent chunked is still accepted.
  std::string exact_chunked;
  for (size_t pos = 0; pos < exact.size(); pos += 1 << 20) {
    const std::string part = exact.substr(pos, 1 << 20);
    char size[32];
    std::snprintf(size, sizeof(size), "%zx\r\n", part.size());
    exact_chunked += size + part + "\r\n";
  }
  exact_chunked += "0\r\n\r\n";
  auto accepted = exchange(
      server.port(), request("POST", "/api/v1/folders", {kToken, {"Transfer-Encoding", "chunked"}}, exact_chunked, false));
  // Exactly kBodyLimit bytes sent chunked pass the cap. The request reaches the same no-library
  // answer as the plain-length case.
  EXPECT_EQ(accepted.status, 400);
  EXPECT_EQ(accepted.body, R"({"message":"尚未打开素材库","status":"error"})");
}

TEST(CaptureServer, BodyChecksTable) {
  TestHost host;
  RunningServer server(host);
  struct Case {
    std::string name;
    std::string raw;
    int status;
    std::string message;
  };
  const std::string head = "POST /api/v1/folders HTTP/1.1\r\nX-Kavix-Token: stored-token\r\n";
  const std::vector<Case> cases = {
      {"short body", head + "Content-Length: 100\r\n\r\n" + std::string(50, ' '), 400, "采集请求未接收完整"},
      {"not utf-8", head + "Content-Length: 4\r\n\r\n\"\xff\xfe\"", 400, "采集请求必须使用 UTF-8"},
      {"bad chunk", head + "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n", 400, "无法读取采集请求"},
      {"not a folder request", head + "Content-Length: 2\r\n\r\n[]", 400, "文件夹资料无效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(server.port());
    client.send(c.raw);
    // The sending side is closed so the server sees the end of the stream. The short-body case
    // then ends 50 bytes short of its declared 100.
    client.finish_sending();
    auto reply = client.reply();
    EXPECT_EQ(reply.status, c.status);
    EXPECT_NE(reply.body.find(c.message), std::string::npos) << reply.body;
  }
}

TEST(CaptureServer, MalformedHeadsGet400AndTheServerGoesOn) {
  TestHost host;
  RunningServer server(host);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"garbage", "GARBAGE\r\n\r\n"},
      {"no version", "GET /api/v1/health\r\n\r\n"},
      {"header without colon", "GET /api/v1/health HTTP/1.1\r\nNoColonHere\r\n\r\n"},
      {"bad content length", "POST /api/v1/items HTTP/1.1\r\nContent-Length: x\r\n\r\n"},
      {"two content lengths", "POST /api/v1/items HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n"},
      {"huge head", "GET /api/v1/health HTTP/1.1\r\nX-Pad: " + std::string(40 * 1024, 'a') + "\r\n\r\n"},
      {"nul in target", std::string("GET /a\0b HTTP/1.1\r\n\r\n", 22)},
  };
  for (const auto& [name, raw] : cases) {
    SCOPED_TRACE(name);
    auto reply = exchange(server.port(), raw);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"({"message":"无法读取采集请求","status":"error"})");
  }
  // After every malformed head, an ordinary request must still get 200. A bad head affects only
  // its own connection.
  EXPECT_EQ(exchange(server.port(), request("GET", "/api/v1/health")).status, 200);
}

TEST(CaptureServer, StalledClientsHoldNeitherTheAcceptThreadNorTheWriter) {
  TestHost host;
  ServerOptions options;
  options.first_port = testing::free_port_run(1);
  options.last_port = options.first_port;
  // Both time-outs are short, so the stalled clients get their 408 within the test.
  options.header_timeout = std::chrono::milliseconds(300);
  options.body_timeout = std::chrono::milliseconds(300);
  RunningServer server(host, options);

  // A head that never ends does not keep others waiting, and gets 408.
  Client stalled_head(server.port());
  // The head stops mid-header with no blank line, so it never completes.
  stalled_head.send("GET /api/v1/health HTTP/1.1\r\nX-Slow: ");
  EXPECT_EQ(exchange(server.port(), request("GET", "/api/v1/health")).status, 200);
  EXPECT_EQ(stalled_head.reply().status, 408);

  // A body that never comes ends in 408 on the writer, which then goes on.
  Client stalled_body(server.port());
  stalled_body.send("POST /api/v1/folders HTTP/1.1\r\nX-Kavix-Token: stored-token\r\nContent-Length: 10\r\n\r\n");
  // This request needs the writer too. It is answered only after the stalled body's time-out frees
  // the writer, so it proves the writer goes on afterwards.
  auto next = exchange(server.port(), request("POST", "/api/v1/folders", {kToken}, R"({"name":"a"})"));
  EXPECT_EQ(next.status, 400);
  EXPECT_EQ(next.body, R"({"message":"尚未打开素材库","status":"error"})");
  auto timed_out = stalled_body.reply();
  EXPECT_EQ(timed_out.status, 408);
  EXPECT_EQ(timed_out.body, R"({"message":"读取采集请求超时","status":"error"})");
}

TEST(CaptureServer, AClientThatKeepsSendingAfterA400DoesNotHoldTheAcceptThread) {
  TestHost host;
  ServerOptions options;
  options.first_port = testing::free_port_run(1);
  options.last_port = options.first_port;
  // Generous bounds, so that only not draining on the accept thread keeps it free.
  options.drain_timeout = std::chrono::milliseconds(120'000);
  // Draining is allowed practically forever. The probe can then be answered only if the rejected
  // client is not drained on the accept thread.
  options.drain_limit = uint64_t{1} << 40;
  RunningServer server(host, options);

  Client flood(server.port());
  // The head has a header line without a colon, so it earns a 400. The thread below then keeps
  // sending on the same connection.
  flood.send("GET /x HTTP/1.1\r\nNoColonHere\r\n\r\n");
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    const std::string chunk(4096, 'x');
    while (!stop) flood.send(chunk);
  });
  Client probe(server.port());
  probe.give_up_after(std::chrono::seconds(20));
  probe.send(request("GET", "/api/v1/health"));
  // The probe must be answered while the flood is still running.
  EXPECT_EQ(probe.reply().status, 200);
  // The flag is set before join, or the sender would loop forever.
  stop = true;
  sender.join();
}

// Keeps the write worker busy: it has sent "100 Continue" and waits for the body.
Client occupy_writer(uint16_t port) {
  Client c(port);
  // Content-Length is 12, the size of the body that callers later send as {"name":"b"}.
  c.send("POST /api/v1/folders HTTP/1.1\r\nX-Kavix-Token: stored-token\r\nExpect: 100-continue\r\n"
         "Content-Length: 12\r\n\r\n");
  // The interim reply shows the writer has taken this request and is now blocked waiting for its
  // body.
  const std::string interim = c.read_until("\r\n\r\n");
  EXPECT_TRUE(interim.starts_with("HTTP/1.1 100 Continue")) << interim;
  return c;
}

TEST(CaptureServer, FullWriteQueueAnswers503WithRetryAfter) {
  TestHost host;
  RunningServer server(host);
  Client busy = occupy_writer(server.port());
  std::vector<Client> queued;
  // Eight requests wait behind the busy one. With these options that fills the queue, so the next
  // write request cannot be queued.
  for (int i = 0; i < 8; ++i) {
    queued.emplace_back(server.port());
    queued.back().send(request("POST", "/api/v1/folders", {kToken}, R"({"name":"q"})"));
  }
  // The overflow answer still carries CORS and Retry-After, so the extension can read it and
  // retry.
  auto refused = exchange(server.port(), request("POST", "/api/v1/folders", {kToken, {"Origin", kOrigin}}, "{}"));
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.header("Retry-After"), "1");
  EXPECT_EQ(refused.header_count("Access-Control-Allow-Origin"), 1u);
  EXPECT_EQ(refused.body, R"({"message":"Kavix 采集队列已满，请稍后重试","status":"error"})");

  // Completing the 12-byte body frees the writer. Every queued request must then be served in turn
  // rather than dropped.
  busy.send(R"({"name":"b"})");
  EXPECT_EQ(busy.reply().status, 400);
  for (auto& c : queued) EXPECT_EQ(c.reply().status, 400);  // no library open: each was served
}

TEST(CaptureServer, RenewedTokenRefusesQueuedCapture) {
  TestHost host;
  RunningServer server(host);
  Client busy = occupy_writer(server.port());
  Client waiting(server.port());
  waiting.send(request("POST", "/api/v1/folders", {kToken}, R"({"name":"w"})"));
  Client with_session(server.port());
  with_session.send(request("POST", "/api/v1/folders", {{"X-Kavix-Token", "session-token"}}, R"({"name":"s"})"));
  {
    // The token is changed under the capture lock while three requests wait. Both the busy request
    // and the queued one hold the old stored token, and both fail at the route. The session token
    // is independent and still works.
    std::unique_lock lock(host.capture().lock);
    host.capture().settings.token = "renewed-token";
  }
  busy.send(R"({"name":"b"})");
  // The route checks the token again once the body is read.
  EXPECT_EQ(busy.reply().status, 401);
  EXPECT_EQ(waiting.reply().status, 401);
  EXPECT_EQ(with_session.reply().status, 400);
}

TEST(CaptureServer, FolderListInPreOrder) {
  fixtures::TempDir tmp;
  fixtures::LibraryBuilder lib(tmp.path() / "lib");
  // The folder tree is shaped so the expected list checks several rules. Parents come before their
  // children. Depth follows nesting. D has an empty name and adds nothing to its child's path,
  // which is why E's path is plain "E".
  lib.root_metadata(fixtures::LibraryBuilder::root_metadata_json(
      "4.0.0",
      R"([{"id":"A","name":"A","children":[{"id":"B","name":"B","children":[]},{"id":"C","name":"C","children":[]}]},)"
      R"({"id":"D","name":"","children":[{"id":"E","name":"E","children":[]}]}])"));
  TestHost host;
  RunningServer server(host);
  // Before a library is open, the folder list answers 409, while the write routes above answer 400
  // with the same message.
  auto closed = exchange(server.port(), request("GET", "/api/v1/folders", {kToken}));
  EXPECT_EQ(closed.status, 409);
  EXPECT_EQ(closed.body, R"({"message":"尚未打开素材库","status":"error"})");
  host.open(lib.root());
  auto reply = exchange(server.port(), request("GET", "/api/v1/folders", {kToken}));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"data":[)"
                        R"({"depth":0,"id":"A","name":"A","path":"A"},)"
                        R"({"depth":1,"id":"B","name":"B","path":"A/B"},)"
                        R"({"depth":1,"id":"C","name":"C","path":"A/C"},)"
                        R"({"depth":0,"id":"D","name":"","path":""},)"
                        R"({"depth":1,"id":"E","name":"E","path":"E"}],"status":"success"})");
}

// A chunk-size line or trailer that never ends was kept whole: 180 MiB of it
// took 2.2 GiB. Now it is refused once past a few KiB, with the connection open.
TEST(CaptureServer, EndlessChunkFramingIsRefused) {
  TestHost host;
  ServerOptions options;
  options.first_port = testing::free_port_run(1);
  options.last_port = options.first_port;
  // The body time-out is far beyond the client's 20 s. Only the framing bound can end these
  // requests in time.
  options.body_timeout = std::chrono::milliseconds(120'000);
  RunningServer server(host, options);
  const std::string head =
      "POST /api/v1/folders HTTP/1.1\r\nX-Kavix-Token: stored-token\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"chunk extension", "1;" + std::string(512 * 1024, 'a')},
      {"trailer", "1\r\nx\r\n0\r\nX-T: " + std::string(512 * 1024, 'b')},
  };
  for (const auto& [name, framing] : cases) {
    SCOPED_TRACE(name);
    Client client(server.port());
    client.give_up_after(std::chrono::seconds(20));
    client.send(head + framing);
    auto reply = client.reply();
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"({"message":"无法读取采集请求","status":"error"})");
  }
}

// Connects as `uid` (when given) from a forked child, over IPv4 or as an
// IPv6 client to the IPv4-mapped address, sends `raw` and tells what came
// back: "refused" when the server closed without a byte, else the status line.
std::string answer_as(std::optional<uid_t> uid, bool v6, uint16_t port, const std::string& raw) {
  int pipe_fds[2];
  // The pipe carries whatever the child received back to the parent.
  if (::pipe(pipe_fds) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    // Only system calls from here: other threads may hold the allocator's lock.
    ::close(pipe_fds[0]);
    // The group is set before the user, because once the user id is dropped the process can no
    // longer change its group. Exit codes 3 and 4 mark which step failed in the "child failed"
    // result.
    if (uid && (::setresgid(*uid, *uid, *uid) != 0 || ::setresuid(*uid, *uid, *uid) != 0)) ::_exit(3);
    int fd = -1;
    int rc = -1;
    if (v6) {
      sockaddr_in6 addr{};
      addr.sin6_family = AF_INET6;
      addr.sin6_port = htons(port);
      // These bytes build the IPv4-mapped form of the loopback address, so the IPv6 socket reaches
      // the same server.
      addr.sin6_addr.s6_addr[10] = 0xFF;
      addr.sin6_addr.s6_addr[11] = 0xFF;
      addr.sin6_addr.s6_addr[12] = 127;
      addr.sin6_addr.s6_addr[15] = 1;
      fd = ::socket(AF_INET6, SOCK_STREAM, 0);
      rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    } else {
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(port);
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      fd = ::socket(AF_INET, SOCK_STREAM, 0);
      rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    }
    if (rc != 0) ::_exit(4);
    // A 10 s receive time-out ensures a server that neither answers nor closes cannot hang the
    // child.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    // MSG_NOSIGNAL makes a connection the server already closed return an error instead of raising
    // SIGPIPE in the child.
    [[maybe_unused]] ssize_t sent = ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) break;
      [[maybe_unused]] ssize_t w = ::write(pipe_fds[1], buf, static_cast<size_t>(n));
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string got;
  char buf[4096];
  // Reading stops at end of file. That happens once the child exits, because the parent has
  // already closed its own write end.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof(buf))) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A nonzero exit or a signal is reported with the raw wait status, which keeps setup failures
  // apart from "refused".
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed " + std::to_string(status);
  if (got.empty()) return "refused";
  // Only the status line is kept, for example "HTTP/1.1 200 OK".
  return got.substr(0, got.find("\r\n"));
}

TEST(CaptureServer, OnlyTheProgramsOwnUserIsServed) {
  // Switching to another uid needs root, so without it the test is skipped rather than failed.
  if (::geteuid() != 0) GTEST_SKIP() << "changing the user needs root";
  TestHost host;
  RunningServer server(host);
  // A forged origin is all another user needed for the session token.
  const std::string handshake = request("POST", "/api/v1/connection", {{"Origin", kOrigin}});
  // A valid session token must not help a connection from another user. Refusal depends on the
  // peer's owner, not on the request.
  const std::string folders = request("GET", "/api/v1/folders", {{"X-Kavix-Token", "session-token"}});
  struct Case {
    std::string name;
    std::optional<uid_t> uid;
    bool v6;
    std::string raw;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"own user", std::nullopt, false, handshake, "HTTP/1.1 200 OK"},
      {"own user over IPv6", std::nullopt, true, handshake, "HTTP/1.1 200 OK"},
      {"other user", 65534, false, handshake, "refused"},
      {"other user over IPv6", 65534, true, handshake, "refused"},
      {"other user with a token", 65534, false, folders, "refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer_as(c.uid, c.v6, server.port(), c.raw), c.outcome);
  }
}

TEST(CaptureServerPeer, SocketTableRows) {
  // The shape of the kernel's table, with one row per direction.
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:BAD1 0100007F:1F90 01 00000000:00000000 00:00000000 00000000 65534        0 111 1\n"
      "   1: 0100007F:1F90 0100007F:BAD1 01 00000000:00000000 00:00000000 00000000     0        0 222 1\n";
  // The lookup matches a row whose local and remote fields equal the two keys in that order, and
  // it returns that row's uid column.
  EXPECT_EQ(find_socket_uid(table, "0100007F:BAD1", "0100007F:1F90"), uid_t{65534});
  // Lowercase hex in the keys still matches the uppercase row. Swapping the endpoints selects the
  // other direction's row and its uid 0.
  EXPECT_EQ(find_socket_uid(table, "0100007f:1f90", "0100007F:BAD1"), uid_t{0});
  // A port that appears in no row yields no uid instead of a default.
  EXPECT_EQ(find_socket_uid(table, "0100007F:BAD2", "0100007F:1F90"), std::nullopt);
  // Empty keys must not match the header line or any row.
  EXPECT_EQ(find_socket_uid(table, "", ""), std::nullopt);

  sockaddr_storage peer{};
  // sockaddr_storage is large enough for either family, so it is filled here as an IPv4 address.
  auto& in = reinterpret_cast<sockaddr_in&>(peer);
  in.sin_family = AF_INET;
  in.sin_port = htons(0xBAD1);
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto keys = endpoint_keys(peer);
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->v4, "0100007F:BAD1");
  // A single IPv4 peer yields both an IPv4 key and an IPv4-mapped IPv6 key. A peer can then be
  // found whichever way it connected, as in the IPv6 cases above.
  EXPECT_EQ(keys->v6, "0000000000000000FFFF00000100007F:BAD1");
}

}  // namespace
}  // namespace kavix::capture
