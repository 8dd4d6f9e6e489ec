/*
 * Exercises the folder, smart folder and item commands through a test app, calling each by name
 * with JSON arguments. FolderLibrary builds and opens a small library; its run method turns
 * argument text into a JSON value and sends the command, and library_files snapshots every file so
 * a test can tell whether a command wrote anything. The tests cover, in turn: the order in which
 * argument checks fire with no library open, a sequence of edits on an open library with the
 * records they answer, and the handling of keys that appear twice in the arguments.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app_fixture.hpp"
#include "json/parse.hpp"

namespace kavix::app {
namespace {

using testing::call;
using testing::TestApp;

// Parses argument text for a command; a parse failure is reported as a test failure naming the
// text, and a default-constructed value is returned so the calling test still runs the command and
// fails on its answer.
json::Value parse(std::string_view text) {
  auto v = json::parse_value_text(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

// Each instance owns its own app and temporary library folder; `lib` is declared after `t` because
// its path comes from `t.tmp`, and members are initialised in declaration order.
struct FolderLibrary {
  TestApp t;
  fixtures::LibraryBuilder lib{t.tmp.path() / "lib"};

  // The root metadata gives one folder F1 and one smart folder S1 with modificationTime 40, the
  // value later passed as expectedModified; items 1 to 3 sit in F1, item 1 tagged hot and items 2
  // and 3 cold, all also tagged x. An ASSERT failing here returns from open only, so the calling
  // test goes on with no library open.
  void open() {
    const std::string folders = R"([{"id":"F1","name":"cats","children":[]}])";
    const std::string smart = R"([{"id":"S1","name":"hot","modificationTime":40,"conditions":[{"match":"AND","rules":[)"
                              R"({"property":"tags","method":"intersection","value":["hot"]}]}]}])";
    lib.root_metadata(fixtures::LibraryBuilder::root_metadata_json("4.0.0", folders, smart));
    for (unsigned n = 1; n <= 3; ++n) {
      auto m = fixtures::item_meta(fixtures::item_id(n), "item", "png");
      m.folders = {"F1"};
      m.tags = {n == 1 ? "hot" : "cold", "x"};
      lib.add_item(m);
    }
    auto r = call(t.app, "open_library", testing::object({{"path", json::Value(root())}}));
    ASSERT_TRUE(r) << r.error();
  }
  std::string root() const { return lib.root().string(); }
  // The command with `$ROOT` in the arguments standing for the open root.
  CommandResult run(std::string_view command, std::string args) {
    // Replaces every `$ROOT` with the root path; 5 is the length of "$ROOT".
    for (size_t at; (at = args.find("$ROOT")) != std::string::npos;) args.replace(at, 5, root());
    return call(t.app, std::string(command), parse(args));
  }
  std::string root_file() const { return fixtures::read_file(lib.root() / "metadata.json"); }
};

// With no library open, each row's error prefix shows which check fires first. Argument shapes are
// judged before the open library: `name` as a number fails before the missing expectedRoot, and an
// unknown mutation kind fails before the open check. For create_smart_folder a missing
// expectedRoot is reported ahead of the object-form rule, which in turn is refused before the open
// check; a rule written as an array passes on to it. expectedModified must be an integer in signed
// 64-bit range: 1.5, "1", 9223372036854775808 (one past the largest value) and a missing field are
// all refused, while -1 is taken.
TEST(FolderCommands, ChecksComeInBoundaryOrder) {
  FolderLibrary o;  // no library open yet
  struct Case {
    const char* command;
    const char* args;
    const char* error_start;
  };
  const Case cases[] = {
      {"create_folder", R"({"name":1})", "invalid args `name` for command `create_folder`"},
      {"create_folder", R"({"name":"x"})", "invalid args `expectedRoot` for command `create_folder`"},
      {"create_folder", R"({"name":"x","expectedRoot":"/r"})", "尚未打开素材库"},
      {"mutate_folder", R"({"id":"F1","expectedRoot":"/r","mutation":{"kind":"Move"}})",
       "invalid args `mutation` for command `mutate_folder`: unknown variant `Move`"},
      {"mutate_folder", R"({"id":"F1","expectedRoot":"/r","mutation":{"kind":"delete"}})", "尚未打开素材库"},
      {"create_smart_folder", R"({"name":"x","matchMode":"AND","rules":[{"property":"rating"}],"expectedRoot":"/r"})",
       "请使用参考状态建立条件"},
      {"create_smart_folder", R"({"name":"x","matchMode":"AND","rules":[["name","contain","a"]],"expectedRoot":"/r"})",
       "尚未打开素材库"},
      {"create_smart_folder", R"({"name":"x","matchMode":"AND","rules":[{"property":"rating"}]})",
       "invalid args `expectedRoot` for command `create_smart_folder`"},
      {"mutate_smart_folder", R"({"id":"S1","expectedModified":1.5,"expectedRoot":"/r","mutation":{"kind":"delete"}})",
       "invalid args `expectedModified`"},
      {"mutate_smart_folder", R"({"id":"S1","expectedModified":"1","expectedRoot":"/r","mutation":{"kind":"delete"}})",
       "invalid args `expectedModified`"},
      {"mutate_smart_folder",
       R"({"id":"S1","expectedModified":9223372036854775808,"expectedRoot":"/r","mutation":{"kind":"delete"}})",
       "invalid args `expectedModified`"},
      {"mutate_smart_folder", R"({"id":"S1","expectedRoot":"/r","mutation":{"kind":"delete"}})",
       "invalid args `expectedModified`"},
      {"mutate_smart_folder", R"({"id":"S1","expectedModified":-1,"expectedRoot":"/r","mutation":{"kind":"delete"}})",
       "尚未打开素材库"},
  };
  // Only the start of each error is compared, so a message may carry more detail after the prefix.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto r = o.run(c.command, c.args);
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error(), ::testing::StartsWith(c.error_start));
  }
}

// Runs one sequence of edits on a single open library, so each step depends on the earlier ones.
// An expectedRoot other than the open root is answered with the library-switched error before any
// change is made, and a rule with property "Rating" is refused with the first rule, counted from
// 1, named as invalid.
TEST(FolderCommands, EditTheOpenLibraryAndAnswerTheirRecords) {
  FolderLibrary o;
  o.open();
  auto switched = o.run("create_folder", R"({"name":"x","expectedRoot":"/elsewhere"})");
  EXPECT_EQ(switched, CommandResult(std::unexpected("素材库已切换，请重新选择条目")));
  auto rating = o.run("create_smart_folder",
                      R"({"name":"x","matchMode":"AND","rules":[{"property":"Rating"}],"expectedRoot":"$ROOT"})");
  EXPECT_EQ(rating, CommandResult(std::unexpected("第 1 条规则的条件或取值无效")));

  // The name "  dogs " is answered trimmed as "dogs", a null parentId is taken, and the new id is
  // twelve uppercase hex digits followed by "4".
  auto made = o.run("create_folder", R"({"name":"  dogs ","expectedRoot":"$ROOT","parentId":null})");
  ASSERT_TRUE(made) << made.error();
  EXPECT_THAT(*made, ::testing::MatchesRegex(R"(\{"id":"[0-9A-F]{12}4","name":"dogs"\})"));
  const std::string dogs = parse(*made).as_object().find("id")->as_string();

  // Moves dogs inside F1; a folder mutation answers deletedId null unless it deleted a folder.
  auto moved = o.run("mutate_folder", R"({"id":")" + dogs +
                                          R"(","expectedRoot":"$ROOT","mutation":{"kind":"move","targetId":"F1","position":"inside"}})");
  EXPECT_EQ(moved, CommandResult(R"({"deletedId":null,"failedAssociations":0})"));
  auto renamed_folder =
      o.run("mutate_folder", R"({"id":")" + dogs + R"(","expectedRoot":"$ROOT","mutation":{"kind":"rename","name":"x"}})");
  EXPECT_EQ(renamed_folder, CommandResult(R"({"deletedId":null,"failedAssociations":0})"));

  // After F1 is deleted, the summary still names "x", the renamed dogs folder that was moved
  // inside F1, and no longer "cats".
  auto deleted = o.run("mutate_folder", R"({"id":"F1","expectedRoot":"$ROOT","mutation":{"kind":"delete"}})");
  EXPECT_EQ(deleted, CommandResult(R"({"deletedId":"F1","failedAssociations":0})"));
  auto summary = o.run("library_summary", R"({})");
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_THAT(*summary, ::testing::HasSubstr(R"("name":"x")"));
  EXPECT_THAT(*summary, ::testing::Not(::testing::HasSubstr(R"("name":"cats")")));

  auto smart = o.run("create_smart_folder",
                     R"({"name":"colds","matchMode":"OR","rules":[{"property":"tags","method":"union","value":["cold"]}],"expectedRoot":"$ROOT"})");
  ASSERT_TRUE(smart) << smart.error();
  // S1 was stored with modificationTime 40, so expectedModified 39 is answered as changed and no
  // update happens; 40 matches, and the new name " warm " is answered trimmed.
  auto stale = o.run("mutate_smart_folder",
                     R"({"id":"S1","expectedModified":39,"expectedRoot":"$ROOT","mutation":{"kind":"update","name":"n"}})");
  EXPECT_EQ(stale, CommandResult(std::unexpected("规则文件夹已变更，请刷新后重新打开")));
  auto renamed = o.run("mutate_smart_folder",
                       R"({"id":"S1","expectedModified":40,"expectedRoot":"$ROOT","mutation":{"kind":"update","name":" warm "}})");
  EXPECT_EQ(renamed, CommandResult(R"({"id":"S1","name":"warm"})"));
  // Counts in the summary are the stored result: two items are tagged cold.
  summary = o.run("library_summary", R"({})");
  ASSERT_TRUE(summary) << summary.error();
  std::map<std::string, json::Value> counts;
  const json::Value listed = parse(*summary);
  for (const json::Value& f : listed.as_object().find("smartFolders")->as_array()) {
    counts[f.as_object().find("name")->as_string()] = *f.as_object().find("imageCount");
  }
  EXPECT_EQ(counts, (std::map<std::string, json::Value>{{"warm", json::Value(1)}, {"colds", json::Value(2)}}));
  // The items no longer name the deleted folder.
  EXPECT_EQ(*parse(fixtures::read_file(o.lib.item_dir(fixtures::item_id(2)) / "metadata.json")).as_object().find("folders"),
            json::Value(json::Array{}));
}

// Every file of the library with its bytes and change time.
std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> library_files(
    const std::filesystem::path& root) {
  // Keyed by full path; the write time is kept with the bytes so a file rewritten with identical
  // content still counts as changed.
  std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out[e.path().string()] = {fixtures::read_file(e.path()), e.last_write_time()};
  }
  return out;
}

// An argument, or a field of a record argument, given twice is refused
// before the body runs, whichever value would have been read; the same
// arguments without the repeat are taken. A key that neither the command nor
// the record knows is skipped however often it stands, and so is any key
// inside a free-form value.
TEST(FolderCommands, ARepeatedKnownKeyIsRefusedAndAnUnknownOneSkipped) {
  const struct {
    const char* command;
    const char* args;
    const char* error;  // empty: taken
    const char* plain;  // for a refusal: the same without the repeat, taken
    bool writes;
  } cases[] = {
      {"mutate_folder", R"({"id":"F9","id":"F1","expectedRoot":"$ROOT","mutation":{"kind":"delete"}})",
       "invalid args `id` for command `mutate_folder`: duplicate field `id`",
       R"({"id":"F1","expectedRoot":"$ROOT","mutation":{"kind":"delete"}})", true},
      {"mutate_folder",
       R"({"id":"F1","expectedRoot":"$ROOT","mutation":{"kind":"rename","name":"dogs","kind":"delete"}})",
       "invalid args `mutation` for command `mutate_folder`: duplicate field `kind`",
       R"({"id":"F1","expectedRoot":"$ROOT","mutation":{"kind":"rename","name":"dogs"}})", true},
      {"mutate_folder",
       R"({"id":"F1","expectedRoot":"$ROOT","mutation":{"kind":"rename","name":"a","name":"b"}})",
       "invalid args `mutation` for command `mutate_folder`: duplicate field `name`",
       R"({"id":"F1","expectedRoot":"$ROOT","mutation":{"kind":"rename","name":"b"}})", true},
      {"mutate_folder",
       R"({"id":"F1","expectedRoot":"$ROOT","mutation":{"kind":"move","position":"before","position":"inside"}})",
       "invalid args `mutation` for command `mutate_folder`: duplicate field `position`",
       R"({"id":"F1","expectedRoot":"$ROOT","mutation":{"kind":"move","position":"inside"}})", true},
      // The tag is judged before the fields.
      {"mutate_folder",
       R"({"id":"F1","expectedRoot":"$ROOT","mutation":{"kind":"Rename","name":"a","name":"b"}})",
       "invalid args `mutation` for command `mutate_folder`: unknown variant `Rename`, expected one of "
       "`delete`, "
       "`move`, `rename`, `setColor`, `setIcon`",
       R"({"id":"F1","expectedRoot":"$ROOT","mutation":{"kind":"rename","name":"b"}})", true},
      // A delete has no fields: every other key is skipped.
      {"mutate_folder",
       R"({"id":"F1","expectedRoot":"$ROOT","mutation":{"kind":"delete","name":"a","name":"b"}})", "", "",
       true},
      {"mutate_folder",
       R"({"id":"F1","expectedRoot":"$ROOT","mutation":{"kind":"rename","name":"dogs","why":1,"why":{"a":1,"a":2}}})",
       "", "", true},
      {"mutate_folder",
       R"({"id":"F1","zz":1,"zz":2,"expectedRoot":"$ROOT","mutation":{"kind":"setIcon","icon":"star"}})", "",
       "", true},
      {"create_folder", R"({"name":"x","expectedRoot":"/elsewhere","expectedRoot":"$ROOT"})",
       "invalid args `expectedRoot` for command `create_folder`: duplicate field `expectedRoot`",
       R"({"name":"x","expectedRoot":"$ROOT"})", true},
      {"create_smart_folder",
       R"({"name":"x","matchMode":"OR","rules":[{"property":"tags","method":"union","value":["cold"],"method":"x"}],)"
       R"("expectedRoot":"$ROOT"})",
       "invalid args `rules` for command `create_smart_folder`: duplicate field `method`",
       R"({"name":"x","matchMode":"OR","rules":[{"property":"tags","method":"union","value":["cold"]}],)"
       R"("expectedRoot":"$ROOT"})",
       true},
      // A repeat inside the free-form value reaches the rule check, which judges the value.
      {"create_smart_folder",
       R"({"name":"x","matchMode":"OR","rules":[{"property":"tags","method":"union","value":{"a":1,"a":2}}],)"
       R"("expectedRoot":"$ROOT"})",
       "第 1 条规则的条件或取值无效", "", false},
      {"create_smart_folder",
       R"({"name":"x","matchMode":"OR","rules":[{"property":"tags","method":"union","value":["cold"],"n":1,"n":2}],)"
       R"("expectedRoot":"$ROOT"})",
       "", "", true},
      {"mutate_smart_folder",
       R"({"id":"S1","expectedModified":40,"expectedRoot":"$ROOT","mutation":{"kind":"update","name":"n","groups":)"
       R"([{"originalIndex":0,"rules":[{"originalIndex":0,"rule":{"property":"tags","property":"name"}}]}]}})",
       "invalid args `mutation` for command `mutate_smart_folder`: duplicate field `property`",
       R"({"id":"S1","expectedModified":40,"expectedRoot":"$ROOT","mutation":{"kind":"update","name":"n","groups":)"
       R"([{"originalIndex":0,"rules":[{"originalIndex":0}]}]}})",
       true},
      {"mutate_smart_folder",
       R"({"id":"S1","expectedModified":40,"expectedModified":41,"expectedRoot":"$ROOT","mutation":{"kind":"delete"}})",
       "invalid args `expectedModified` for command `mutate_smart_folder`: duplicate field "
       "`expectedModified`",
       R"({"id":"S1","expectedModified":40,"expectedRoot":"$ROOT","mutation":{"kind":"delete"}})", true},
      {"mutate_smart_folder",
       R"({"id":"S1","expectedModified":40,"expectedRoot":"$ROOT","mutation":{"kind":"delete","name":"a","name":"b"}})",
       "", "", true},
      {"mutate_smart_folder",
       R"({"id":"S1","expectedModified":40,"expectedRoot":"$ROOT","mutation":{"kind":"update","name":"n","groups":)"
       R"([{"originalIndex":0,"x":1,"x":2,"rules":[{"originalIndex":0,"x":1,"x":2}]}]}})",
       "", "", true},
      {"update_items", R"({"ids":["$ID"],"patch":{"tags":["a"],"tags":["b"]},"expectedRoot":"$ROOT"})",
       "invalid args `patch` for command `update_items`: duplicate field `tags`",
       R"({"ids":["$ID"],"patch":{"tags":["b"]},"expectedRoot":"$ROOT"})", true},
      {"update_items", R"({"ids":["$ID"],"patch":{"tags":["b"],"note":1,"note":2},"expectedRoot":"$ROOT"})",
       "", "", true},
      {"update_items", R"({"ids":["$ID"],"ids":[],"patch":{"annotation":"x"}})",
       "invalid args `ids` for command `update_items`: duplicate field `ids`",
       R"({"ids":["$ID"],"patch":{"annotation":"x"}})", true},
      {"list_items", R"({"params":{"tag":"hot","tag":"cold"}})",
       "invalid args `params` for command `list_items`: duplicate field `tag`", R"({"params":{"tag":"hot"}})",
       false},
      {"list_items", R"({"params":{"tag":"hot","page":1,"page":2}})", "", "", false},
  };
  // Every row gets a fresh library, so no row sees another's writes.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    FolderLibrary o;
    o.open();
    // Replaces every `$ID` with item 1's id; 3 is the length of "$ID".
    const auto with_id = [](std::string args) {
      for (size_t at; (at = args.find("$ID")) != std::string::npos;) args.replace(at, 3, fixtures::item_id(1));
      return args;
    };
    const auto before = library_files(o.lib.root());
    auto got = o.run(c.command, with_id(c.args));
    // A taken request must succeed and change library files exactly when `writes` says so:
    // list_items only reads, and the rejected rule value writes nothing.
    if (*c.error == '\0') {
      EXPECT_TRUE(got) << got.error();
      EXPECT_EQ(library_files(o.lib.root()) != before, c.writes);
      continue;
    }
    // A refusal must be this exact error and leave every library file with its bytes and write
    // time unchanged.
    EXPECT_EQ(got, CommandResult(std::unexpected(c.error)));
    EXPECT_EQ(library_files(o.lib.root()), before);
    if (*c.plain == '\0') continue;
    // Runs the copy without the repeat in the same library after the refusal, showing that the
    // refused request left the library able to take it and that the refusal came from the repeat
    // alone.
    auto plain = o.run(c.command, with_id(c.plain));
    EXPECT_TRUE(plain) << plain.error();
    EXPECT_EQ(library_files(o.lib.root()) != before, c.writes);
  }
}

}  // namespace
}  // namespace kavix::app
