/*
 * Tests the command dispatcher. Every listed command is found by its exact name and answered
 * exactly once: sync commands on the calling thread, task commands on a pool thread. Unknown names
 * are refused without any answer. Argument errors are checked as whole messages that Args builds
 * by wrapping each reader message with the key and the command. Handlers that throw are turned
 * into error answers.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "app/args.hpp"
#include "app/dispatch.hpp"
#include "app_fixture.hpp"
#include "json/parse.hpp"

namespace kavix::app {
namespace {

using testing::AnswerBox;
using testing::call;
using testing::object;
using testing::TestApp;

// The two lists together are all the names that find_command must know.
const std::vector<std::string> kSyncCommands = {
    "capture_info",    "plugin_base",    "list_plugins",     "initial_library",
    "protocol_base",   "install_plugin", "uninstall_plugin", "regenerate_capture_token",
};
const std::vector<std::string> kTaskCommands = {
    "open_library",        "library_summary",     "list_items",      "get_item",          "update_items",
    "create_folder",       "mutate_folder",       "create_smart_folder", "mutate_smart_folder", "export_pack",
    "import_pack",         "collect_local_image", "get_local_image", "list_local_images", "open_preview_window",
    "open_item_file",
};

// Sync commands answer on the dispatching thread before dispatch returns;
// task commands answer later from a pool thread. Each answers exactly once.
TEST(Dispatch, EveryCommandIsHandledAndAnsweredOnce) {
  TestApp t;
  for (bool sync : {true, false}) {
    for (const auto& name : sync ? kSyncCommands : kTaskCommands) {
      SCOPED_TRACE(name);
      AnswerBox box;
      std::thread::id answered_on;
      auto inner = box.responder();
      // Wraps the box's responder to record the answering thread before passing the result on.
      // answered_on is read only after box.wait(), once the answer is in.
      Responder responder = [&answered_on, inner = std::move(inner)](CommandResult r) mutable {
        answered_on = std::this_thread::get_id();
        inner(std::move(r));
      };
      ASSERT_TRUE(dispatch_command(t.app, CommandCall{name, object({}), "main", std::move(responder)}));
      if (sync) {
        // A sync answer must already be in before dispatch_command returns.
        EXPECT_EQ(box.answers(), 1);
      }
      box.wait();
      EXPECT_EQ(box.answers(), 1);
      // Comparing thread ids tells the two modes apart: they are equal only for sync commands.
      EXPECT_EQ(answered_on == std::this_thread::get_id(), sync);
    }
  }
}

TEST(Dispatch, NamesMatchExactlyOrNotAtAll) {
  TestApp t;
  // Near misses fail: a change of case, added spaces, extra or missing letters, and a trailing
  // newline. None of them may reach a responder.
  for (const char* name : {"Get_item", "get_item ", " get_item", "get_items", "get_ite", "open_preview_windows",
                           "regenerate_capture_tokens", "", "list_itemz", "LIST_ITEMS", "protocol_bas",
                           "capture_info\n"}) {
    SCOPED_TRACE(name);
    AnswerBox box;
    EXPECT_FALSE(dispatch_command(t.app, CommandCall{name, object({}), "main", box.responder()}));
    EXPECT_EQ(box.answers(), 0);
    EXPECT_EQ(find_command(name), nullptr);
  }
  for (const auto& name : kSyncCommands) EXPECT_NE(find_command(name), nullptr) << name;
  for (const auto& name : kTaskCommands) EXPECT_NE(find_command(name), nullptr) << name;
}

struct ArgCase {
  const char* command;
  const char* args;
  const char* error;
};

TEST(Dispatch, ArgumentErrorsAndTheFirstFailureWins) {
  TestApp t;
  // Arguments are read in each handler's order, and the first failure is the answer.
  // install_plugin reports path even though id is also given, and open_preview_window reports id
  // before it looks at library. An array in place of the object counts as having no keys.
  const ArgCase cases[] = {
      {"uninstall_plugin", "{}",
       "invalid args `id` for command `uninstall_plugin`: command uninstall_plugin missing required key id"},
      {"uninstall_plugin", "[\"x\"]",
       "invalid args `id` for command `uninstall_plugin`: command uninstall_plugin missing required key id"},
      {"install_plugin", R"({"path": 5})",
       "invalid args `path` for command `install_plugin`: invalid type: integer `5`, expected a string"},
      {"install_plugin", R"({"path": null, "id": "x"})",
       "invalid args `path` for command `install_plugin`: invalid type: null, expected a string"},
      {"open_preview_window", R"({})",
       "invalid args `id` for command `open_preview_window`: command open_preview_window missing required key id"},
      {"open_preview_window", R"({"id": 7})",
       "invalid args `id` for command `open_preview_window`: invalid type: integer `7`, expected a string"},
      {"open_preview_window", R"({"library": "/lib"})",
       "invalid args `id` for command `open_preview_window`: command open_preview_window missing required key id"},
      {"open_preview_window", R"({"id": "A1", "library": ["x"]})",
       "invalid args `library` for command `open_preview_window`: invalid type: sequence, expected a string"},
      {"open_preview_window", R"({"id": "A1"})",
       "invalid args `library` for command `open_preview_window`: command open_preview_window missing required key "
       "library"},
      {"collect_local_image", R"({"libraryRoot": "/l", "duplicateAction": "keep"})",
       "invalid args `duplicateAction` for command `collect_local_image`: unknown variant `keep`, expected `keep_both` or "
       "`keep_latest`"},
      // One name twice is two keys as sent: not the single key an action names.
      {"collect_local_image",
       R"({"libraryRoot": "/l", "duplicateAction": {"keep_both": null, "keep_both": null}})",
       "invalid args `duplicateAction` for command `collect_local_image`: "
       "invalid value: map, expected map with a single key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto args = json::parse_value_text(c.args);
    ASSERT_TRUE(args);
    auto r = call(t.app, c.command, std::move(*args));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // Nothing was built for the refused preview windows.
  EXPECT_TRUE(t.services->fake_windows().created.empty());
}

TEST(Args, ReadsEachKindAndReportsTheReaderMessage) {
  auto args = json::parse_value_text(
      R"({"s": "x", "n": null, "i": -3, "f": 1.5, "b": true, "l": ["a", "b"], "bad": ["a", 1], "o": {}})");
  ASSERT_TRUE(args);
  // Optional readers accept null and absent keys alike, while required readers report a missing
  // key. integer refuses 1.5 instead of truncating it. Every message carries the prefix for key
  // and command "cmd".
  Args a("cmd", std::move(*args));
  EXPECT_EQ(a.text("s").value(), "x");
  EXPECT_EQ(a.optional_text("n").value(), std::nullopt);
  EXPECT_EQ(a.optional_text("absent").value(), std::nullopt);
  EXPECT_EQ(a.integer("i").value(), -3);
  EXPECT_EQ(a.integer("f").error().display(),
            "invalid args `f` for command `cmd`: invalid type: floating point `1.5`, expected a signed 64-bit integer");
  EXPECT_EQ(a.optional_bool("b").value(), std::optional<bool>(true));
  EXPECT_EQ(a.text_list("l").value(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(a.optional_text_list("bad").error().display(),
            "invalid args `bad` for command `cmd`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(a.optional_text("o").error().display(),
            "invalid args `o` for command `cmd`: invalid type: map, expected a string");
  EXPECT_EQ(a.boolean("gone").error().display(),
            "invalid args `gone` for command `cmd`: command cmd missing required key gone");
}

TEST(Args, RecordReaderErrorsKeepTheirCauseChain) {
  Args a("update_items", object({{"patch", json::Value(1)}}));
  // The reader's error chain is kept whole: the context "outer" stays in front of "inner", and the
  // argument prefix goes in front of both.
  auto r = a.record<int>("patch", [](json::Value&&) -> Result<int> {
    return std::unexpected(Error("inner").context("outer"));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "invalid args `patch` for command `update_items`: outer: inner");
}

// These two handlers throw a std::exception and a plain int. Only the first has a message to
// append.
CommandResult throws_std(const CommandContext&, Args&) { throw std::runtime_error("boom"); }
CommandResult throws_other(const CommandContext&, Args&) { throw 42; }

TEST(Dispatch, AHandlerThatThrowsAnswersAnError) {
  TestApp t;
  const std::pair<CommandHandler, const char*> cases[] = {
      {throws_std, "command get_item failed unexpectedly: boom"},
      {throws_other, "command get_item failed unexpectedly"},
  };
  for (const auto& [handler, message] : cases) {
    // A one-off entry that reuses a real name. It is run through run_command directly, not through
    // the command table.
    const CommandEntry entry{"get_item", CommandMode::Task, handler};
    AnswerBox box;
    // On a pool thread, as the dispatcher runs task commands.
    ASSERT_TRUE(t.app->task_pool->submit(
        [&entry, app = t.app, respond = box.responder()]() mutable { respond(run_command(entry, app, "main", {})); }));
    auto r = box.wait();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), message);
  }
  // The pool carries on after the faults.
  EXPECT_FALSE(call(t.app, "get_item", object({})));
}

}  // namespace
}  // namespace kavix::app
