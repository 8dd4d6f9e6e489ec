/*
 * Checks open_item_file, which hands an item's main file to the desktop opener. Library holds two
 * items, one of them without a main file. The tests use the fake opener of the test services to
 * record each action with its path, or to refuse. The refusal cases confirm that nothing reaches
 * the opener when the id, the file, the action or the root is wrong.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app_fixture.hpp"
#include "json/parse.hpp"

namespace kavix::app {
namespace {

using testing::call;
using testing::TestApp;

const std::string kWithFile = fixtures::item_id(1);
const std::string kNoFile = fixtures::item_id(2);

// Two items, one of which has lost its main file.
struct Library {
  TestApp t;
  fixtures::LibraryBuilder lib{t.tmp.path() / "lib"};

  Library() {
    lib.add_item(fixtures::item_meta(kWithFile, "photo", "jpg"));
    fixtures::ItemFiles none;
    // Resetting main writes the item's record without a main file, which gives the missing-file
    // case.
    none.main.reset();
    lib.add_item(fixtures::item_meta(kNoFile, "gone", "png"), none);
    auto r = call(t.app, "open_library", json::Value(json::Object::from_members({{"path", json::Value(root())}})));
    EXPECT_TRUE(r) << r.error();
  }
  std::string root() const { return lib.root().string(); }
  // Sends id, expectedRoot and action as one object. The order of the keys in it does not matter
  // to the command.
  CommandResult run(const std::string& id, const std::string& action, const std::string& expected_root) {
    auto args = json::Object::from_members(
        {{"id", json::Value(id)}, {"expectedRoot", json::Value(expected_root)}, {"action", json::Value(action)}});
    return call(t.app, "open_item_file", json::Value(std::move(args)));
  }
  testing::FakeOpener& opener() { return t.services->fake_opener(); }
};

// Each action maps to one FileAction. The answer is JSON null, and exactly one opener call carries
// the item's own main file path.
TEST(OpenItemFile, HandsTheItemsOwnPathToTheDesktop) {
  Library l;
  const auto file = (l.lib.item_dir(kWithFile) / "photo.jpg").string();
  const struct {
    const char* action;
    FileAction expected;
  } cases[] = {
      {"system", FileAction::OpenWithDefault},
      {"reveal", FileAction::Reveal},
      {"copy", FileAction::CopyPath},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    // The recorded actions are cleared per case, so the size check counts only this call.
    l.opener().actions.clear();
    auto r = l.run(kWithFile, c.action, l.root());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "null");
    ASSERT_EQ(l.opener().actions.size(), 1u);
    EXPECT_EQ(l.opener().actions[0].first, c.expected);
    EXPECT_EQ(std::filesystem::path(l.opener().actions[0].second), std::filesystem::path(file));
  }
}

TEST(OpenItemFile, RefusesWithoutReachingTheDesktop) {
  Library l;
  const struct {
    std::string id;
    const char* action;
    std::string root;
    std::string message;
  } cases[] = {
      {kNoFile, "system", l.root(), "找不到这项素材的本地文件"},
      {"NOPE", "reveal", l.root(), "找不到条目 NOPE"},
      {kWithFile, "delete", l.root(), "unknown file action delete"},
      {kWithFile, "system", l.root() + "-other", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.action);
    auto r = l.run(c.id, c.action, c.root);
    ASSERT_FALSE(r);
    if (!c.message.empty()) {
      EXPECT_EQ(r.error(), c.message);
    }
  }
  // None of the refused calls may have recorded a desktop action.
  EXPECT_TRUE(l.opener().actions.empty());
}

TEST(OpenItemFile, ADesktopFailureIsTheAnswer) {
  Library l;
  // With refuse set, the opener fails, and its message becomes the command's error unchanged.
  l.opener().refuse = true;
  auto r = l.run(kWithFile, "system", l.root());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "desktop refused");
}

}  // namespace
}  // namespace kavix::app
