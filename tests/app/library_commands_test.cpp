#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <string>
#include <thread>

#include "app/args.hpp"
#include "app/command_handlers.hpp"
#include "app/library_commands.hpp"
#include "app_fixture.hpp"
#include "json/parse.hpp"
#include "library/index_file.hpp"
#include "library/scan.hpp"

namespace kavix::app {
namespace {

namespace fs = std::filesystem;
using testing::AnswerBox;
using testing::call;
using testing::object;
using testing::TestApp;

json::Value parse(std::string_view text) {
  auto v = json::parse_value_text(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

json::Value path_arg(const fs::path& p) { return object({{"path", json::Value(p.string())}}); }

// A library of `n` items named "<name>-<i>".
fixtures::LibraryBuilder make_library(const fs::path& root, unsigned first_id, unsigned n, std::string_view name) {
  fixtures::LibraryBuilder lib(root);
  for (unsigned i = 0; i < n; ++i) {
    auto meta = fixtures::item_meta(fixtures::item_id(first_id + i), std::string(name) + "-" + std::to_string(i));
    meta.modificationTime = 1000 + i;
    lib.add_item(meta);
  }
  return lib;
}

json::Value answer_json(const CommandResult& r) {
  EXPECT_TRUE(r) << r.error();
  return r ? parse(*r) : json::Value();
}

std::string summary_root(const AppHandle& app) {
  auto s = answer_json(call(app, "library_summary", object({})));
  return s.is_object() ? s.as_object().find("root")->as_string() : std::string();
}

// Background jobs have no answer to wait for: wait for what they leave behind,
// failing the test instead of hanging.
template <class F>
bool eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Events recorded under a lock of our own, so a test may read them while
// background jobs run.
class EventLog : public testing::FakeServices {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    log_.emplace_back(std::string(event), std::move(payload));
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> log_;
};

// Holds each open request for `held` between its load and its install until
// released. The latches are shared with the hook, which may still be leaving
// them when a failing test ends.
class HeldOpen {
 public:
  explicit HeldOpen(fs::path held) {
    set_open_load_hook([held = std::move(held), latches = latches_](const fs::path& path, uint64_t) {
      if (path != held) return;
      latches->reached.count_down();
      latches->release.wait();
    });
  }
  ~HeldOpen() {
    release();
    set_open_load_hook({});
  }
  void wait_reached() { latches_->reached.wait(); }
  void release() {
    if (!released_) latches_->release.count_down();
    released_ = true;
  }

 private:
  struct Latches {
    std::latch reached{1};
    std::latch release{1};
  };
  std::shared_ptr<Latches> latches_ = std::make_shared<Latches>();
  bool released_ = false;
};

TEST(OpenLibrary, AnswersTheSummaryAndLibrarySummaryAgrees) {
  TestApp t;
  auto lib = make_library(t.tmp.path() / "lib", 1, 3, "pic");
  auto opened = call(t.app, "open_library", path_arg(lib.root()));
  auto summary = answer_json(opened);
  ASSERT_TRUE(summary.is_object());
  EXPECT_EQ(summary.as_object().find("root")->as_string(), lib.root().string());
  EXPECT_EQ(summary.as_object().find("itemCount")->as_u64(), 3u);
  EXPECT_EQ(summary.as_object().find("indexPending")->as_bool(), false);
  EXPECT_EQ(call(t.app, "library_summary", object({})), opened);
}

TEST(OpenLibrary, CommandsBeforeAnyOpenFail) {
  TestApp t;
  EXPECT_EQ(call(t.app, "library_summary", object({})), CommandResult(std::unexpected("尚未打开素材库")));
}

TEST(OpenLibrary, SummaryNeverCarriesFolderPasswords) {
  TestApp t;
  fixtures::LibraryBuilder lib(t.tmp.path() / "lib");
  const std::string folders =
      R"([{"id":"F1","name":"locked","password":"s3cret","passwordTips":"my hint",)"
      R"("children":[{"id":"F2","name":"inner","password":"dEEper","passwordTips":"tip2"}]}])";
  lib.root_metadata(fixtures::LibraryBuilder::root_metadata_json("4.0.0", folders));
  auto r = call(t.app, "open_library", path_arg(lib.root()));
  ASSERT_TRUE(r) << r.error();
  for (const auto& text : {*r, *call(t.app, "library_summary", object({}))}) {
    for (const char* secret : {"s3cret", "my hint", "dEEper", "tip2"}) EXPECT_EQ(text.find(secret), std::string::npos);
    auto v = parse(text);
    const auto& outer = v.as_object().find("folders")->as_array().at(0).as_object();
    EXPECT_EQ(outer.find("password")->as_string(), "");
    EXPECT_EQ(outer.find("passwordTips")->as_string(), "");
    const auto& inner = outer.find("children")->as_array().at(0).as_object();
    EXPECT_EQ(inner.find("name")->as_string(), "inner");
    EXPECT_EQ(inner.find("password")->as_string(), "");
  }
  // The file keeps them.
  EXPECT_NE(fixtures::read_file(lib.root() / "metadata.json").find("s3cret"), std::string::npos);
}

TEST(OpenLibrary, ArgumentErrorsDoNotTakeAGeneration) {
  TestApp t;
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "invalid args `path` for command `open_library`: command open_library missing required key path"},
      {R"({"path": null})", "invalid args `path` for command `open_library`: invalid type: null, expected a string"},
      {R"({"path": ["/x"]})",
       "invalid args `path` for command `open_library`: invalid type: sequence, expected a string"},
  };
  for (const auto& [args, message] : cases) {
    EXPECT_EQ(call(t.app, "open_library", parse(args)), CommandResult(std::unexpected(message))) << args;
  }
  EXPECT_EQ(t.app->open_generation.load(), 0u);
}

TEST(OpenLibrary, AFailingScanLeavesTheOpenLibrary) {
  TestApp t;
  auto lib = make_library(t.tmp.path() / "lib", 1, 1, "pic");
  ASSERT_TRUE(call(t.app, "open_library", path_arg(lib.root())));
  const fs::path missing = t.tmp.path() / "missing";
  auto expected = library::scan_library_items(missing, nullptr);
  ASSERT_FALSE(expected);
  EXPECT_EQ(call(t.app, "open_library", path_arg(missing)), CommandResult(std::unexpected(expected.error().display())));
  EXPECT_EQ(summary_root(t.app), lib.root().string());
  EXPECT_EQ(t.app->open_generation.load(), 2u);
}

// A then B while A is held after its load: B wins, A is superseded even
// though its load finished first.
TEST(OpenLibrary, ALaterRequestSupersedesOneInFlight) {
  TestApp t;
  auto a = make_library(t.tmp.path() / "a", 1, 1, "a");
  auto b = make_library(t.tmp.path() / "b", 11, 2, "b");
  HeldOpen held(a.root());
  AnswerBox a_answer;
  ASSERT_TRUE(dispatch_command(t.app, CommandCall{"open_library", path_arg(a.root()), "main", a_answer.responder()}));
  held.wait_reached();

  auto b_answer = call(t.app, "open_library", path_arg(b.root()));
  ASSERT_TRUE(b_answer) << b_answer.error();
  held.release();
  EXPECT_EQ(a_answer.wait(), CommandResult(std::unexpected("素材库打开请求已被更新的请求替代")));
  EXPECT_EQ(summary_root(t.app), b.root().string());
}

// X is open; A is held; B fails in its scan; then A goes on: both fail and X stays.
TEST(OpenLibrary, AFailingLaterRequestStillSupersedesAndTheOldLibraryStays) {
  TestApp t;
  auto x = make_library(t.tmp.path() / "x", 1, 1, "x");
  auto a = make_library(t.tmp.path() / "a", 11, 1, "a");
  ASSERT_TRUE(call(t.app, "open_library", path_arg(x.root())));
  HeldOpen held(a.root());
  AnswerBox a_answer;
  ASSERT_TRUE(dispatch_command(t.app, CommandCall{"open_library", path_arg(a.root()), "main", a_answer.responder()}));
  held.wait_reached();

  const fs::path broken = t.tmp.path() / "broken";
  fixtures::write_file(broken / "metadata.json", "{not json");
  auto b_answer = call(t.app, "open_library", path_arg(broken));
  ASSERT_FALSE(b_answer);
  EXPECT_NE(b_answer.error(), "素材库打开请求已被更新的请求替代");
  held.release();
  EXPECT_EQ(a_answer.wait(), CommandResult(std::unexpected("素材库打开请求已被更新的请求替代")));
  EXPECT_EQ(summary_root(t.app), x.root().string());
}

bool index_holds(const fs::path& cache_dir, const fs::path& root, std::string_view needle) {
  auto location = library::index_cache_path(cache_dir, root);
  if (!location) return false;
  std::error_code ec;
  if (!fs::exists(location->indexPath, ec)) return false;
  auto state = library::read_library_index(*location, root);
  if (!state) return false;
  for (const auto& item : state->items) {
    if (item->meta.annotation.find(needle) != std::string::npos) return true;
  }
  return needle.empty();
}

// A full scan writes the index afterwards; the next open reads it, answers
// with indexPending and the refresh clears it and tells the page.
TEST(OpenLibrary, FollowUpIndexJobs) {
  TestApp t;
  auto log = std::make_shared<EventLog>();
  auto made = setup_app(SetupValues{}, testing::profile_env(t.tmp.path() / "own-profile"), log);
  ASSERT_TRUE(made) << made.error().display();
  t.app = std::move(*made);
  auto lib = make_library(t.tmp.path() / "lib", 1, 2, "pic");
  const fs::path cache = t.app->cache_dir();
  auto first = answer_json(call(t.app, "open_library", path_arg(lib.root())));
  EXPECT_FALSE(first.as_object().find("indexPending")->as_bool());
  ASSERT_TRUE(eventually([&] { return index_holds(cache, lib.root(), ""); }));
  ASSERT_TRUE(eventually([&] {
    std::shared_lock lock(t.app->library().lock);
    return !t.app->library().state->indexDirty;
  }));

  auto second = answer_json(call(t.app, "open_library", path_arg(lib.root())));
  EXPECT_TRUE(second.as_object().find("indexPending")->as_bool());
  ASSERT_TRUE(eventually([&] {
    auto s = answer_json(call(t.app, "library_summary", object({})));
    return !s.as_object().find("indexPending")->as_bool();
  }));
  ASSERT_TRUE(eventually([&] { return !log->events().empty(); }));
  const auto events = log->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "kavix:library-index-ready");
  const auto payload = parse(events[0].second);
  EXPECT_EQ(payload.as_object().find("root")->as_string(), lib.root().string());
}

TEST(OpenLibrary, ACorruptIndexIsIgnoredAndRewritten) {
  TestApp t;
  auto lib = make_library(t.tmp.path() / "lib", 1, 2, "pic");
  auto location = library::index_cache_path(t.app->cache_dir(), lib.root());
  ASSERT_TRUE(location);
  fixtures::write_file(location->indexPath, "{\"version\":1,");
  auto opened = answer_json(call(t.app, "open_library", path_arg(lib.root())));
  EXPECT_FALSE(opened.as_object().find("indexPending")->as_bool());
  EXPECT_EQ(opened.as_object().find("itemCount")->as_u64(), 2u);
  EXPECT_TRUE(eventually([&] { return index_holds(t.app->cache_dir(), lib.root(), ""); }));
}

// The replaced library's index is written when it holds what the index does
// not: edits (revision), or no index at all yet (indexDirty). The follow-up
// jobs of the command are left out by calling the open job directly.
TEST(OpenLibrary, AReplacedLibraryIsSavedWhenItsIndexIsBehind) {
  TestApp t;
  auto x = make_library(t.tmp.path() / "x", 1, 1, "x");
  auto y = make_library(t.tmp.path() / "y", 11, 1, "y");
  auto z = make_library(t.tmp.path() / "z", 21, 1, "z");
  const fs::path cache = t.app->cache_dir();
  auto open_directly = [&](const fs::path& root) {
    const uint64_t generation = t.app->open_generation.fetch_add(1) + 1;
    auto r = open_library_task(t.app, root, generation);
    ASSERT_TRUE(r) << r.error();
  };

  // No index of X was ever written; leaving X writes one.
  open_directly(x.root());
  open_directly(y.root());
  EXPECT_TRUE(eventually([&] { return index_holds(cache, x.root(), ""); }));

  // X from its index, edited, then left: the index takes the edit.
  open_directly(x.root());
  {
    std::shared_lock lock(t.app->library().lock);
    ASSERT_TRUE(t.app->library().state->indexPending);
  }
  const std::string edit = R"({"ids":[")" + fixtures::item_id(1) + R"("],"patch":{"annotation":"edited note"}})";
  auto updated = call(t.app, "update_items", parse(edit));
  ASSERT_TRUE(updated) << updated.error();
  ASSERT_EQ(*updated, R"({"updated":[")" + fixtures::item_id(1) + R"("],"failed":[]})");
  open_directly(z.root());
  EXPECT_TRUE(eventually([&] { return index_holds(cache, x.root(), "edited note"); }));
}

// A pool on its way out refuses jobs. The replaced library's changes are then
// saved before the open answers instead of being lost with the refused job,
// and the refused follow-up job of the open is logged.
TEST(OpenLibrary, WhenThePoolRefusesTheReplacedLibraryIsSavedAtOnce) {
  TestApp t;
  auto x = make_library(t.tmp.path() / "x", 1, 1, "x");
  auto y = make_library(t.tmp.path() / "y", 11, 1, "y");
  const fs::path cache = t.app->cache_dir();
  // X by a full scan: its index is not written yet (indexDirty).
  ASSERT_TRUE(open_library_task(t.app, x.root(), t.app->open_generation.fetch_add(1) + 1));
  t.app->blocking_pool->close();

  Args args("open_library", path_arg(y.root()));
  ::testing::internal::CaptureStderr();
  auto answer = commands::open_library(CommandContext{t.app, "main"}, args);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(summary_root(t.app), y.root().string());
  EXPECT_TRUE(index_holds(cache, x.root(), ""));
  EXPECT_NE(log.find("[kavix] 索引任务未能排队（程序正在退出）：" + y.root().string() + "\n"), std::string::npos)
      << log;
}

TEST(ExpectedRoot, ComparedComponentByComponent) {
  TestApp t;
  auto lib = make_library(t.tmp.path() / "Lib", 1, 1, "pic");
  ASSERT_TRUE(call(t.app, "open_library", path_arg(lib.root())));
  const std::string root = lib.root().string();
  const std::string parent = lib.root().parent_path().string();
  const struct {
    std::optional<std::string> expected;  // none: key absent
    bool passes;
  } cases[] = {
      {std::nullopt, true},
      {root, true},
      {root + "/", true},
      {root + "//", true},
      {root + "/.", true},
      {parent + "//./Lib", true},
      {"", false},
      {parent + "/lib", false},
      {parent + "/LIB", false},
      {root + "/../Lib", false},
      {root + "/images", false},
      {parent, false},
      {"Lib", false},
      {parent + "\\Lib", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.value_or("<absent>"));
    json::Object args;
    args.insert_or_assign("params", json::Object());
    if (c.expected) args.insert_or_assign("expectedRoot", *c.expected);
    auto r = call(t.app, "list_items", json::Value(std::move(args)));
    if (c.passes) {
      EXPECT_TRUE(r) << r.error();
    } else {
      EXPECT_EQ(r, CommandResult(std::unexpected("素材库已切换，请重新选择条目")));
    }
  }
  // A null expected root is none.
  EXPECT_TRUE(call(t.app, "list_items", parse(R"({"params":{},"expectedRoot":null})")));
}

}  // namespace
}  // namespace kavix::app
