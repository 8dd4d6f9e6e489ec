// The capture server under slow or hostile peers, over real loopback
// sockets: slow heads, a long library edit, slow and stalled picture hosts,
// a full write queue, and downloads that point back at the server itself.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <mutex>
#include <shared_mutex>

#include "capture/fetch.hpp"
#include "fixtures/image_files.hpp"
#include "fixtures/library_builder.hpp"
#include "image_server.hpp"
#include "json/parse.hpp"

namespace kavix::capture {
namespace {

using testing::Client;
using testing::HttpReply;
using testing::request;

const std::pair<std::string, std::string> kToken{"X-Kavix-Token", "session-token"};

class ServerLoad : public ::testing::Test {
 protected:
  void start(ServerOptions options = {}) {
    host_.open(lib_.root());
    server_ = std::make_unique<testing::RunningServer>(host_, options);
  }
  uint16_t port() const { return server_->port(); }

  // A request whose reply is read later; it gives up after 20 s.
  Client send(const std::string& raw) {
    Client c(port());
    c.give_up_after(std::chrono::seconds(20));
    c.send(raw);
    return c;
  }
  HttpReply post(std::string_view path, std::string_view body) {
    return send(request("POST", path, {kToken}, body)).reply();
  }
  size_t item_count() {
    size_t n = 0;
    if (!std::filesystem::exists(lib_.images())) return 0;
    for (const auto& e : std::filesystem::directory_iterator(lib_.images()))
      n += e.path().extension() == ".info";
    return n;
  }
  json::Object data_of(const HttpReply& reply) {
    auto v = json::parse_value_text(reply.body);
    if (!v || !v->is_object() || !v->as_object().find("data") || !v->as_object().find("data")->is_object()) {
      ADD_FAILURE() << reply.body;
      return {};
    }
    return v->as_object().find("data")->as_object();
  }

  fixtures::TempDir tmp_;
  fixtures::LibraryBuilder lib_{tmp_.path() / "lib"};
  testing::TestHost host_;
  testing::ImageServer images_;
  std::unique_ptr<testing::RunningServer> server_;
};

// Slow heads once held every slot, and 211 of 215 ordinary requests got 503.
TEST_F(ServerLoad, SlowHeadsDoNotKeepOthersOut) {
  ServerOptions options;
  options.first_port = testing::free_port_run(1);
  options.last_port = options.first_port;
  // Long enough that the time-out alone cannot free the slots during the test.
  options.header_timeout = std::chrono::milliseconds(60'000);
  start(options);
  std::vector<Client> slow;
  for (int i = 0; i < 100; ++i) {
    slow.push_back(send("GET /api/v1/health HTTP/1.1\r\nX-Slow: "));
    // Each is accepted before the next, so the server sees them all waiting.
    if (i % 10 == 9) {
      EXPECT_EQ(send(request("GET", "/api/v1/health")).reply().status, 200);
    }
  }
  int answered = 0;
  for (int i = 0; i < 50; ++i) answered += send(request("GET", "/api/v1/health")).reply().status == 200;
  EXPECT_EQ(answered, 50);
  // The oldest slow clients made room: they were told their head took too long.
  EXPECT_EQ(slow.front().reply().status, 408);
}

// A folder delete held the write lock for 91 s and health checks waited 89.7 s.
TEST_F(ServerLoad, ALongLibraryEditDoesNotStopTheAcceptThread) {
  start();
  std::unique_lock edit(host_.library().lock);
  // These two read the library and wait for the edit, elsewhere.
  Client health = send(request("GET", "/api/v1/health", {kToken}));
  Client folders = send(request("GET", "/api/v1/folders", {kToken}));
  EXPECT_EQ(send(request("GET", "/api/v1/health")).reply().status, 200);
  EXPECT_EQ(
      send(request("POST", "/api/v1/connection", {{"Origin", std::string(kExtensionOrigin)}})).reply().status,
      200);
  EXPECT_EQ(send(request("GET", "/api/v1/health", {{"X-Kavix-Token", "wrong"}})).reply().status, 401);
  edit.unlock();
  auto with_library = health.reply();
  EXPECT_EQ(with_library.status, 200);
  EXPECT_NE(with_library.body.find(lib_.root().string()), std::string::npos) << with_library.body;
  EXPECT_EQ(folders.reply().status, 200);
}

std::string batch_of(const std::vector<std::string>& urls) {
  std::string body = R"({"items":[)";
  for (size_t i = 0; i < urls.size(); ++i)
    body += std::string(i ? "," : "") + R"({"imageUrl":")" + urls[i] + R"("})";
  return body + "]}";
}

std::string png_of(const std::filesystem::path& dir, std::string_view name, uint32_t w, uint32_t h,
                   test::PixelFn px) {
  test::write_png(dir / name, w, h, px, 3);
  return fixtures::read_file(dir / name);
}

// Two captures of one source sent 0.2 s apart to a slow picture host were
// both stored, and a check sent meanwhile answered 200: the source test ran
// before the download, outside the one-at-a-time part.
TEST_F(ServerLoad, CapturesRunOneAfterAnotherSoASourceIsStoredOnce) {
  const auto slow = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1'500)); };
  const std::string first_png = png_of(tmp_.path(), "first.png", 40, 30, test::solid(200, 40, 40));
  const std::string second_png = png_of(tmp_.path(), "second.png", 50, 20, test::solid(40, 40, 200));
  for (const auto& [path, png] : {std::pair{"/first.png", first_png}, {"/second.png", second_png}}) {
    images_.add_raw(path, {.head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                                   std::to_string(png.size()) + "\r\nConnection: close\r\n\r\n",
                           .body = png,
                           .before = slow});
  }
  start();
  const std::string source = R"(,"sourceImageUrl":"https://pics.example/source.jpg"})";
  Client first = send(request("POST", "/api/v1/items", {kToken},
                              R"({"imageUrl":")" + images_.url("/first.png") + "\"" + source));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Client second = send(request("POST", "/api/v1/items", {kToken},
                               R"({"imageUrl":")" + images_.url("/second.png") + "\"" + source));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Client check = send(request("POST", "/api/v1/items/check", {kToken},
                              R"({"imageUrl":")" + images_.url("/second.png") + "\"" + source));

  const auto stored = first.reply();
  ASSERT_EQ(stored.status, 200) << stored.body;
  const std::string id = data_of(stored).find("id")->as_string();
  for (auto* client : {&second, &check}) {
    const auto refused = client->reply();
    ASSERT_EQ(refused.status, 409) << refused.body;
    EXPECT_EQ(data_of(refused).find("reason")->as_string(), "source");
    EXPECT_EQ(data_of(refused).find("id")->as_string(), id);
  }
  EXPECT_EQ(item_count(), 1u);
  // Refused before anything was downloaded.
  EXPECT_EQ(images_.requests(), 1u);
}

// Once one 120 s deadline per request had passed, every later fetch failed
// at once: four stalled hosts and then a good picture stored nothing, and the
// good picture was never requested.
TEST_F(ServerLoad, EachFetchOfABatchHasItsOwnLimits) {
  std::vector<std::string> urls;
  for (int i = 0; i < 4; ++i) {
    images_.add_raw("/never" + std::to_string(i), {"", ""});
    urls.push_back(images_.url("/never" + std::to_string(i)));
  }
  images_.add("/good.png", "image/png", png_of(tmp_.path(), "good.png", 32, 32, test::solid(10, 120, 10)));
  urls.push_back(images_.url("/good.png"));
  ServerOptions options;
  options.first_port = testing::free_port_run(1);
  options.last_port = options.first_port;
  // The product's 8 s and 30 s, scaled down.
  options.fetch.connect_timeout = std::chrono::milliseconds(400);
  options.fetch.total_timeout = std::chrono::milliseconds(400);
  start(options);

  const auto reply = post("/api/v1/items/batch", batch_of(urls));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto data = data_of(reply);
  EXPECT_EQ(data.find("saved")->as_u64(), 1u);
  EXPECT_EQ(data.find("failed")->as_u64(), 4u);
  const auto& failures = data.find("failures")->as_array();
  ASSERT_EQ(failures.size(), 4u);
  for (uint64_t i = 0; i < failures.size(); ++i) {
    EXPECT_EQ(failures[i].as_object().find("index")->as_u64(), i);
    EXPECT_EQ(failures[i].as_object().find("error")->as_string(), kConnectFailed);
  }
  EXPECT_EQ(images_.requests(), 5u);
  EXPECT_EQ(item_count(), 1u);
}

// The resident size of this process.
size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// A capture with a large body, sent from its own thread out of one small
// buffer, so that only the server could hold the body in this process.
class LargeCapture {
 public:
  static constexpr size_t kFiller = 8u << 20;

  LargeCapture(uint16_t port, const std::string& image_url) : client_(port) {
    client_.limit_send_buffer(64 * 1024);
    client_.give_up_after(std::chrono::seconds(60));
    const std::string prefix = R"({"imageUrl":")" + image_url + R"(","annotation":")";
    const std::string suffix = "\"}";
    const std::string head =
        "POST /api/v1/items HTTP/1.1\r\nX-Kavix-Token: session-token\r\nContent-Length: " +
        std::to_string(prefix.size() + kFiller + suffix.size()) + "\r\n\r\n";
    sender_ = std::thread([this, head, prefix, suffix] {
      if (!client_.send(head + prefix)) return;
      sent_ += head.size() + prefix.size();
      const std::string chunk(16 * 1024, 'x');
      for (size_t left = kFiller; left > 0;) {
        const size_t n = std::min(left, chunk.size());
        if (!client_.send(std::string_view(chunk).substr(0, n))) return;
        sent_ += n;
        left -= n;
      }
      client_.send(suffix);
    });
  }
  ~LargeCapture() {
    client_.cut();
    if (sender_.joinable()) sender_.join();
  }
  // Bytes the connection has taken.
  size_t sent() const { return sent_; }
  HttpReply reply() {
    auto r = client_.reply();
    client_.cut();
    sender_.join();
    return r;
  }

 private:
  Client client_;
  std::atomic<size_t> sent_{0};
  std::thread sender_;
};

// With one capture stalled, thirteen more of 8 MiB each got only two 503s
// and the program grew by 121 MiB: each waiting capture kept its body.
TEST_F(ServerLoad, AtMostEightCapturesWaitAndNoneHoldsItsBody) {
  images_.add_raw("/held.png", {.head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 4\r\n"
                                        "Connection: close\r\n\r\n",
                                .body = "held",
                                .gated = true});
  start();
  Client running = send(
      request("POST", "/api/v1/items", {kToken}, R"({"imageUrl":")" + images_.url("/held.png") + R"("})"));
  for (int i = 0; i < 2000 && images_.requests() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(images_.requests(), 1u);

  const size_t before = resident_bytes();
  std::vector<std::unique_ptr<LargeCapture>> waiting;
  for (int i = 0; i < 8; ++i)
    waiting.push_back(std::make_unique<LargeCapture>(port(), images_.url("/held.png")));
  // Until every head is out and every connection has taken what it will.
  for (size_t last = 0;; std::this_thread::sleep_for(std::chrono::milliseconds(300))) {
    size_t now = 0;
    bool all_heads = true;
    for (const auto& w : waiting) {
      all_heads = all_heads && w->sent() > 0;
      now += w->sent();
    }
    if (all_heads && now == last) break;
    last = now;
  }

  Client ninth(port());
  ninth.give_up_after(std::chrono::seconds(20));
  ninth.send(
      "POST /api/v1/items HTTP/1.1\r\nX-Kavix-Token: session-token\r\nContent-Length: 8388608\r\n\r\n");
  const auto refused = ninth.reply();
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.header("Retry-After"), "1");
  EXPECT_EQ(refused.body, R"({"message":"Kavix 采集队列已满，请稍后重试","status":"error"})");
  // The read worker still answers meanwhile.
  EXPECT_EQ(send(request("GET", "/api/v1/health", {kToken})).reply().status, 200);

  const size_t after = resident_bytes();
  size_t taken = 0;
  for (const auto& w : waiting) {
    taken = std::max(taken, w->sent());
    EXPECT_LT(w->sent(), LargeCapture::kFiller / 4) << "the server read a waiting body";
  }
  std::cout << "[ measure  ] 8 captures of 8 MiB waiting: resident growth "
            << (after - std::min(after, before)) / 1024 << " KiB, at most " << taken / 1024
            << " KiB of one body taken by its connection\n";
  // Only the running capture may hold a body: the eight waiting ones hold less than one between them.
  EXPECT_LT(after - std::min(after, before), LargeCapture::kFiller);

  images_.open_gate();
  const auto stored = running.reply();
  ASSERT_EQ(stored.status, 200) << stored.body;
  // Each waiting capture is then read and served in turn: the same source.
  for (auto& w : waiting) {
    const auto reply = w->reply();
    EXPECT_EQ(reply.status, 409) << reply.body.substr(0, 200);
  }
  EXPECT_EQ(item_count(), 1u);
}

// A redirect to the capture API once stored its JSON reply as a picture.
TEST_F(ServerLoad, ACaptureNeverFetchesFromTheServerItself) {
  start();
  const std::string api = "http://127.0.0.1:" + std::to_string(port()) + "/api/v1/health";
  images_.add_redirect("/to-api", api);
  for (const std::string& url : {api, images_.url("/to-api")}) {
    SCOPED_TRACE(url);
    auto reply = post("/api/v1/items", R"({"imageUrl":")" + url + R"("})");
    EXPECT_EQ(reply.status, 400);
    EXPECT_NE(reply.body.find(kRefusedAddress), std::string::npos) << reply.body;
  }
  EXPECT_EQ(item_count(), 0u);
}

}  // namespace
}  // namespace kavix::capture
