// The capture server under slow or hostile peers, over real loopback
// sockets: slow heads, a long library edit, slow picture hosts, and
// downloads that point back at the server itself.

#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>

#include "capture/fetch.hpp"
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

// Three slow pictures in one batch held the write worker 90 s.
TEST_F(ServerLoad, DownloadsDoNotHoldOtherWrites) {
  for (int i = 0; i < 3; ++i) {
    images_.add_raw("/slow" + std::to_string(i),
                    {.head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 5\r\n"
                             "Connection: close\r\n\r\n",
                     .body = "slow" + std::to_string(i),
                     .gated = true});
  }
  images_.add("/quick.png", "image/png", "quick");
  start();
  Client batch =
      send(request("POST", "/api/v1/items/batch", {kToken},
                   batch_of({images_.url("/slow0"), images_.url("/slow1"), images_.url("/slow2")})));
  // The batch's downloads have begun before the other writes come.
  for (int i = 0; i < 2000 && images_.requests() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(images_.requests(), 0u);

  // Writes that need no download, and another capture, all answer meanwhile.
  auto folder = post("/api/v1/folders", R"({"name":"n"})");
  EXPECT_EQ(folder.status, 400);
  EXPECT_NE(folder.body.find("folder creation is not part of these tests"), std::string::npos) << folder.body;
  EXPECT_EQ(post("/api/v1/items/check", R"({"imageUrl":"https://x.example/a.png"})").status, 200);
  auto quick = post("/api/v1/items", R"({"imageUrl":")" + images_.url("/quick.png") + R"("})");
  EXPECT_EQ(quick.status, 200) << quick.body;
  EXPECT_EQ(item_count(), 1u);

  images_.open_gate();
  auto done = batch.reply();
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(data_of(done).find("saved")->as_u64(), 3u);
  EXPECT_EQ(item_count(), 4u);
}

TEST_F(ServerLoad, ABatchOfStalledHostsEndsAtOneDeadline) {
  for (int i = 0; i < 3; ++i) images_.add_raw("/stall" + std::to_string(i), {"", ""});
  ServerOptions options;
  options.first_port = testing::free_port_run(1);
  options.last_port = options.first_port;
  // Each fetch alone may take 30 s; the batch as a whole gets one second.
  options.capture_deadline = std::chrono::milliseconds(1'000);
  start(options);
  auto reply = post("/api/v1/items/batch",
                    batch_of({images_.url("/stall0"), images_.url("/stall1"), images_.url("/stall2")}));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto data = data_of(reply);
  EXPECT_EQ(data.find("failed")->as_u64(), 3u);
  for (const auto& e : data.find("errors")->as_array()) EXPECT_EQ(e.as_string(), kConnectFailed);
  EXPECT_EQ(item_count(), 0u);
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
