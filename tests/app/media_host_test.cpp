// The media scheme as the program wires it: the URI as the web view holds it,
// the pools of AppState, and the open library installed by open_library.

#include "app/media_host.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app_fixture.hpp"
#include "platform/pools.hpp"

namespace kavix::app {
namespace {

using testing::TestApp;

// Holds the response and the name of the thread that delivered it, so a test can tell which pool
// served a request.
struct Answer {
  media::MediaResponse response;
  std::string thread;
};

// route_media_request answers through a callback on some thread. This function blocks on the
// condition variable until that callback fires. After 30 seconds it records a failure and returns
// an empty Answer, so the test fails instead of hanging.
Answer request(const AppHandle& app, std::string_view uri, std::string window = "main") {
  std::mutex m;
  std::condition_variable cv;
  std::optional<Answer> got;
  route_media_request(app, uri, std::move(window), [&](media::MediaResponse r) {
    std::lock_guard lock(m);
    got = Answer{std::move(r), platform::current_thread_name()};
    cv.notify_all();
  });
  std::unique_lock lock(m);
  if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return got.has_value(); })) {
    ADD_FAILURE() << "no answer for " << uri;
    return {};
  }
  return std::move(*got);
}

TEST(MediaHostTest, KindsRunOnTheProgramsPoolsOverTheOpenLibrary) {
  TestApp t;
  ASSERT_TRUE(t.app);
  const std::string id = fixtures::item_id(1);
  fixtures::LibraryBuilder lib(t.tmp.path() / "lib.library");
  lib.add_item(fixtures::item_meta(id, "mesh", "obj"), {.main = std::string("v 0 0 0\n"), .thumbnail = false});
  fixtures::write_file(lib.item_dir(id) / "mesh_thumbnail.png", "\x89PNG thumb");

  // Before open_library there is no library for the route to read.
  EXPECT_EQ(request(t.app, "veduvazi://localhost/thumb/" + id).response.body, "no library opened");
  ASSERT_TRUE(testing::call(t.app, "open_library", testing::object({{"path", json::Value(lib.root().string())}})));

  struct Case {
    std::string path;
    int status;
    std::string body;
    std::string thread_prefix;
  };
  // The item is an obj mesh whose only line is one vertex, so the model route finds no faces and
  // answers 415; an empty body in a case means the body is not compared.
  const std::vector<Case> cases = {
      {"/thumb/" + id, 200, "\x89PNG thumb", "kavix-thumb-"},
      {"/full/" + id, 200, "", "kavix-preview-"},
      {"/raster/" + id, 415, "", "kavix-preview-"},
      {"/preview/" + id, 204, "", "kavix-scaled-preview"},
      {"/model/" + id, 415, "模型中没有可预览的多边形面", "kavix-model"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The query string appended to each URI does not change which route serves it.
    const Answer a = request(t.app, "veduvazi://localhost" + c.path + "?v=1");
    EXPECT_EQ(a.response.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(a.response.body, c.body);
    }
    EXPECT_TRUE(a.thread.starts_with(c.thread_prefix)) << a.thread;
  }
  // Percent-escapes in the path are not decoded into an id.
  EXPECT_EQ(request(t.app, "veduvazi://localhost/thumb/%4B000000000001").response.status, 400);
  // Outside viewer mode the main window asks for library items.
  EXPECT_EQ(request(t.app, "veduvazi://localhost/thumb/local").response.body, "item not found");
}

TEST(MediaHostTest, RequestsBeforeSetupAreAnswered) {
  // A default AppHandle has no set-up program behind it; the request is still answered, with
  // status 500, rather than never being called back.
  const Answer a = request(AppHandle(), "veduvazi://localhost/thumb/A");
  EXPECT_EQ(a.response.status, 500);
}

}  // namespace
}  // namespace kavix::app
