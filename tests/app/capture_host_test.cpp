/*
 * Tests the capture host's folder route against a library opened in a real program state. A POST
 * to /api/v1/folders must write the folder into the root metadata and keep keys the program does
 * not own. It must also update the open library so that the GET route lists the folder, and emit
 * one created event. Refused requests must leave the root file byte for byte unchanged and emit
 * nothing. CaptureLibrary builds the profile, library, token and host in that order, and EventLog
 * records the created events.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/capture_host.hpp"
#include "app_fixture.hpp"
#include "capture/routes.hpp"
#include "json/parse.hpp"
#include "json/writer.hpp"

namespace kavix::app {
namespace {

using testing::call;

// Events under a lock of our own: the opened library's background jobs may
// emit while the test reads.
class EventLog : public testing::FakeServices {
 public:
  // Only capture-folder-created payloads are kept; other events are dropped.
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    if (event == "kavix:capture-folder-created") created_.emplace_back(std::move(payload));
  }
  // Returns a copy, so the caller can inspect it after the lock is released.
  std::vector<std::string> created() {
    std::lock_guard lock(mutex_);
    return created_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> created_;
};

json::Value parse(std::string_view text) {
  auto v = json::parse_value_text(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

// A library whose root and folder carry keys the program does not own, open in
// a program state, with a capture token the routes accept.
struct CaptureLibrary {
  fixtures::TempDir tmp;
  std::shared_ptr<EventLog> services = std::make_shared<EventLog>();
  AppHandle app;
  fixtures::LibraryBuilder lib{tmp.path() / "lib"};
  std::unique_ptr<capture::CaptureHost> host;

  CaptureLibrary() {
    // The profile lives inside the temporary folder, so every CaptureLibrary starts from empty
    // settings.
    auto made = setup_app(SetupValues{{}, std::nullopt, false}, testing::profile_env(tmp.path() / "profile"), services);
    if (!made) ADD_FAILURE() << made.error().display();
    else app = std::move(*made);
    std::string root = fixtures::LibraryBuilder::root_metadata_json(
        "4.0.0", R"([{"id":"F1","name":"cats","children":[],"tags":[],"shade":"blue"}])");
    // Inserting at 1 puts the extra key just after the opening brace, so it becomes the first
    // member of the root object.
    root.insert(1, R"("ownKey":{"keep":[1,2]},)");
    lib.root_metadata(root);
    auto opened = call(app, "open_library", testing::object({{"path", json::Value(lib.root().string())}}));
    EXPECT_TRUE(opened) << opened.error();
    {
      std::unique_lock lock(app->capture.lock);
      // The token is set before the host is made and before any request, so requests sending "tok"
      // are accepted.
      app->capture.settings.token = "tok";
    }
    host = make_capture_host(app);
  }
  capture::Response post_folder(const std::string& body) {
    return capture::handle_capture_request(*host, "POST", "/api/v1/folders", std::string("tok"), body);
  }
  std::string root_file() const { return fixtures::read_file(lib.root() / "metadata.json"); }
};

// Walks the written root folders: top level, then F1's children.
const json::Array& folders_under(const json::Value& root, bool inside_f1) {
  // F1 is the first top-level folder in the fixture root, so front() is F1.
  const json::Array& top = root.as_object().find("folders")->as_array();
  if (!inside_f1) return top;
  return top.front().as_object().find("children")->as_array();
}

TEST(CaptureHostFolders, RouteWritesTheFolderThroughTheFolderEdit) {
  struct Case {
    const char* body;
    bool inside_f1;
    const char* name;
    uint64_t depth;
    const char* path;
  };
  // The name is trimmed, so "  dogs " becomes dogs. Depth and path follow the parent. "Cats" is
  // accepted under F1 because it has no sibling there, although "CATS" is refused at top level.
  const Case cases[] = {
      {R"({"name":"  dogs "})", false, "dogs", 0, "dogs"},
      {R"({"name":"kittens","parentId":"F1"})", true, "kittens", 1, "cats/kittens"},
      {R"({"name":"Cats","parentId":"F1"})", true, "Cats", 1, "cats/Cats"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    CaptureLibrary o;
    auto reply = o.post_folder(c.body);
    ASSERT_EQ(reply.status, 200) << reply.body;

    json::Value answer = parse(reply.body);
    ASSERT_EQ(answer.as_object().find("status")->as_string(), "success");
    const json::Object& entry = answer.as_object().find("data")->as_object();
    const std::string id = entry.find("id")->as_string();
    EXPECT_EQ(id.size(), 13u);
    EXPECT_EQ(id.back(), '4');
    EXPECT_EQ(entry.find("name")->as_string(), c.name);
    EXPECT_EQ(entry.find("depth")->as_u64(), c.depth);
    EXPECT_EQ(entry.find("path")->as_string(), c.path);

    // On disk: the folder is the last sibling, and keys the program does not own survive.
    json::Value written = parse(o.root_file());
    const json::Array& siblings = folders_under(written, c.inside_f1);
    ASSERT_FALSE(siblings.empty());
    EXPECT_EQ(siblings.back().as_object().find("id")->as_string(), id);
    EXPECT_EQ(siblings.back().as_object().find("name")->as_string(), c.name);
    EXPECT_EQ(json::to_json(*written.as_object().find("ownKey")), R"({"keep":[1,2]})");
    EXPECT_EQ(json::to_json(*folders_under(written, false).front().as_object().find("shade")), R"("blue")");

    // The open library holds it too: the folder list route names it.
    auto listed = capture::handle_capture_request(*o.host, "GET", "/api/v1/folders", std::string("tok"), "");
    // The entry's JSON must appear verbatim inside the listing.
    EXPECT_NE(listed.body.find(json::to_json(json::Value(entry))), std::string::npos) << listed.body;

    // Exactly one created event is emitted, and its payload is the same entry the route returned.
    EXPECT_EQ(o.services->created(), std::vector<std::string>{json::to_json(json::Value(entry))});
  }
}

TEST(CaptureHostFolders, RefusedFolderLeavesTheRootFileAlone) {
  struct Case {
    const char* body;
    const char* message;
  };
  const Case cases[] = {
      {R"({"name":"CATS"})", "同级已有同名文件夹"},
      {R"({"name":"x","parentId":"NOPE"})", "找不到父文件夹"},
      {R"({"name":"   "})", "文件夹名称须为 1–100 个可见字符"},
      {R"({"name":"x","expectedLibrary":"/elsewhere.library"})", "素材库已切换，请切回开始收录时的素材库"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    CaptureLibrary o;
    const std::string before = o.root_file();
    auto reply = o.post_folder(c.body);
    EXPECT_EQ(reply.status, 400);
    json::Value answer = parse(reply.body);
    EXPECT_EQ(answer.as_object().find("message")->as_string(), c.message);
    // The byte-for-byte comparison shows that nothing was written, not even a reformatted copy.
    EXPECT_EQ(o.root_file(), before);
    EXPECT_TRUE(o.services->created().empty());
  }
}

}  // namespace
}  // namespace kavix::app
