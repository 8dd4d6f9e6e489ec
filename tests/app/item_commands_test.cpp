/*
 * Drives the item commands list_items, get_item, update_items and library_summary through call,
 * against a small library built on disk and opened by OpenLibrary. The tests compare whole
 * CommandResult values, so they pin both the success JSON and the exact error text. Several tables
 * fix the order of the checks: first the arguments are read, then star is refused, then an open
 * library is needed, then the expected root must match. The last tests read back metadata files
 * and listings to confirm that an edit reached the disk and the index.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app_fixture.hpp"
#include "json/parse.hpp"

namespace kavix::app {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::object;
using testing::TestApp;

// A text that fails to parse is reported as a test failure. A default Value is returned so the
// calling test still runs to its own checks.
json::Value parse(std::string_view text) {
  auto v = json::parse_value_text(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

// Builds the error side of CommandResult, so a refusal compares with EXPECT_EQ like any other
// answer.
CommandResult failure(std::string message) { return std::unexpected(std::move(message)); }

const std::string kA = fixtures::item_id(1);
const std::string kB = fixtures::item_id(2);
const std::string kC = fixtures::item_id(3);
const std::string kD = fixtures::item_id(4);

// A library with one folder, a smart folder of the items tagged "hot", and
// four items, newest first: D (deleted), C, B, A.
struct OpenLibrary {
  TestApp t;
  fixtures::LibraryBuilder lib{t.tmp.path() / "lib"};

  // The constructor leaves the library open, so every test that uses it starts from the same
  // state.
  OpenLibrary() {
    const std::string folders = R"([{"id":"F1","name":"cats"}])";
    const std::string smart = R"([{"id":"S1","name":"hot things","conditions":[{"match":"AND","rules":[)"
                              R"({"property":"tags","method":"intersection","value":["hot"]}]}]}])";
    lib.root_metadata(fixtures::LibraryBuilder::root_metadata_json("4.0.0", folders, smart));
    auto a = fixtures::item_meta(kA, "Black Cat", "jpg");
    a.folders = {"F1"};
    a.tags = {"animal"};
    auto b = fixtures::item_meta(kB, "dog", "png");
    b.annotation = "Not a CAT at all";
    auto c = fixtures::item_meta(kC, "tree", "png");
    c.tags = {"plant", "hot"};
    auto d = fixtures::item_meta(kD, "cat in trash", "png");
    d.isDeleted = true;
    // Modification times 100, 101, 102 and 103 go to A, B, C and D in turn, so D is newest.
    // Listings come newest first, and deleted D is left out, which gives C, B, A.
    int64_t time = 100;
    for (auto* m : {&a, &b, &c, &d}) {
      m->modificationTime = time++;
      lib.add_item(*m);
    }
    auto r = call(t.app, "open_library", object({{"path", json::Value(root())}}));
    EXPECT_TRUE(r) << r.error();
  }
  std::string root() const { return lib.root().string(); }
  CommandResult run(std::string_view command, std::string_view args) {
    return call(t.app, std::string(command), parse(args));
  }
  std::string meta_file(const std::string& id) const { return fixtures::read_file(lib.item_dir(id) / "metadata.json"); }
};

// On a failed result this adds a failure and returns no ids, so the caller's comparison fails as
// well.
std::vector<std::string> ids_of(const CommandResult& r) {
  std::vector<std::string> ids;
  if (!r) {
    ADD_FAILURE() << r.error();
    return ids;
  }
  const auto list = parse(*r);
  for (const auto& e : list.as_array()) ids.push_back(e.as_object().find("id")->as_string());
  return ids;
}

// The five-null array is the positional form of an empty object. "FolderId" is not a known key and
// filters nothing, because keys are matched with case. "  CAT " finds A by its name and B by its
// annotation. Deleted D appears only in the trash view.
TEST(ListItems, SelectsInStoredOrder) {
  OpenLibrary o;
  const struct {
    const char* params;
    std::vector<std::string> ids;
  } cases[] = {
      {R"({})", {kC, kB, kA}},
      {R"([null, null, null, null, null])", {kC, kB, kA}},
      {R"({"folderId":"F1"})", {kA}},
      {R"(["F1", null, null, null, null])", {kA}},
      {R"({"FolderId":"F1"})", {kC, kB, kA}},
      {R"({"smartFolderId":"S1"})", {kC}},
      {R"({"tag":"plant"})", {kC}},
      // Name, annotation or tag; trimmed and without regard to case.
      {R"({"query":"  CAT "})", {kB, kA}},
      {R"({"query":"ANIMAL"})", {kA}},
      {R"({"query":"nothing like it"})", {}},
      {R"({"view":"trash"})", {kD}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(ids_of(o.run("list_items", std::string(R"({"params":)") + c.params + "}")), c.ids);
  }
  auto r = o.run("list_items", R"({"params":{"folderId":"F1"}})");
  ASSERT_TRUE(r);
  const auto entry = parse(*r).as_array().at(0);
  EXPECT_EQ(entry.as_object().find("name")->as_string(), "Black Cat");
  EXPECT_EQ(entry.as_object().find("ext")->as_string(), "jpg");
}

TEST(GetItem, DetailOrNotFound) {
  OpenLibrary o;
  auto r = o.run("get_item", R"({"id":")" + kA + R"("})");
  ASSERT_TRUE(r) << r.error();
  const auto detail = parse(*r);
  EXPECT_EQ(detail.as_object().find("meta")->as_object().find("name")->as_string(), "Black Cat");
  // The error names the id exactly as given, without trimming.
  EXPECT_EQ(o.run("get_item", R"({"id":"NOPE"})"), failure("找不到条目 NOPE"));
  // Ids are used as given.
  EXPECT_EQ(o.run("get_item", R"({"id":" )" + kA + R"("})"), failure("找不到条目 " + (" " + kA)));
  // A different expected root is refused, while the open root with a trailing slash counts as the
  // same library.
  EXPECT_EQ(o.run("get_item", R"({"id":")" + kA + R"(","expectedRoot":"/elsewhere"})"),
            failure("素材库已切换，请重新选择条目"));
  EXPECT_TRUE(o.run("get_item", R"({"id":")" + kA + R"(","expectedRoot":")" + o.root() + R"(/"})"));
}

// With no library open, every command gives the same refusal once its arguments parse. The last
// check shows that a missing id is reported before the missing library.
TEST(ItemCommands, NoLibraryOpenAfterTheArgumentsWereRead) {
  TestApp t;
  const std::pair<const char*, const char*> cases[] = {
      {"library_summary", R"({})"},
      {"list_items", R"({"params":{}})"},
      {"list_items", R"({"params":{},"expectedRoot":"/x"})"},
      {"get_item", R"({"id":"A"})"},
      {"update_items", R"({"ids":["A"],"patch":{}})"},
      {"update_items", R"({"ids":[],"patch":{"star":null},"expectedRoot":""})"},
  };
  for (const auto& [command, args] : cases) {
    EXPECT_EQ(call(t.app, command, parse(args)), failure("尚未打开素材库")) << command << " " << args;
  }
  EXPECT_EQ(call(t.app, "get_item", parse(R"({"expectedRoot":"/x"})")),
            failure("invalid args `id` for command `get_item`: command get_item missing required key id"));
}

// Arguments in reading order, then star, then the open library, then the root.
TEST(UpdateItems, ChecksComeInOrder) {
  const std::string star_refused = "请使用参考状态标记素材";
  const struct {
    const char* args;
    std::string closed;  // answer with no library open
    std::string open;    // answer with the library open
  } cases[] = {
      {R"({"patch":{"star":3}})",
       "invalid args `ids` for command `update_items`: command update_items missing required key ids", ""},
      {R"({"ids":"A","patch":{"star":3}})",
       "invalid args `ids` for command `update_items`: invalid type: string \"A\", expected a sequence", ""},
      {R"({"ids":[1],"patch":{"star":3}})",
       "invalid args `ids` for command `update_items`: invalid type: integer `1`, expected a string", ""},
      {R"({"ids":["A"],"expectedRoot":"/x"})",
       "invalid args `patch` for command `update_items`: command update_items missing required key patch", ""},
      {R"({"ids":["A"],"patch":{"star":-1}})",
       "invalid args `patch` for command `update_items`: invalid value: integer `-1`, expected an unsigned 32-bit "
       "integer",
       ""},
      {R"({"ids":["A"],"patch":{"star":3},"expectedRoot":7})",
       "invalid args `expectedRoot` for command `update_items`: invalid type: integer `7`, expected a string", ""},
      {R"({"ids":["A"],"patch":{"star":3}})", star_refused, ""},
      {R"({"ids":["A"],"patch":{"star":0,"annotation":"x"},"expectedRoot":"/elsewhere"})", star_refused, ""},
      {R"({"ids":[],"patch":[null, 5, null, null, null, null, null, null, null, null, null, null]})", star_refused,
       ""},
      {R"({"ids":["A"],"patch":{"annotation":"x"},"expectedRoot":"/elsewhere"})", "尚未打开素材库",
       "素材库已切换，请重新选择条目"},
      {R"({"ids":["A"],"patch":{"annotation":"x"},"expectedRoot":""})", "尚未打开素材库",
       "素材库已切换，请重新选择条目"},
  };
  // Each case runs against an app with nothing open and against the open library. The second
  // answer is checked only where the table gives one.
  TestApp closed;
  OpenLibrary o;
  const std::string before = o.meta_file(kA);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(call(closed.app, "update_items", parse(c.args)), failure(c.closed));
    // The open library gives the same answer unless it says otherwise.
    const std::string& when_open = c.open.empty() ? c.closed : c.open;
    std::string args = c.args;
    // Each ["A"] becomes the real id of A, so the open-library run refers to an existing item. The
    // length 5 is the length of ["A"].
    for (size_t at; (at = args.find("[\"A\"]")) != std::string::npos;) args.replace(at, 5, "[\"" + kA + "\"]");
    EXPECT_EQ(o.run("update_items", args), failure(when_open));
  }
  // No case in the table may have changed A's record on disk.
  EXPECT_EQ(o.meta_file(kA), before);
}

// Each id appears once, at its first place, so the repeated A is updated a single time. An unknown
// folder fails the whole patch for every id, and its name appears in the error without the spaces.
// The root written with "//" is accepted as the open library.
TEST(UpdateItems, ResultShapes) {
  OpenLibrary o;
  const struct {
    std::string args;
    std::string answer;
  } cases[] = {
      {R"({"ids":[],"patch":{"annotation":"x"}})", R"({"updated":[],"failed":[]})"},
      // Each id once, at its first place; unknown ids fail on their own.
      {R"({"ids":[")" + kA + R"(","ZZ",")" + kB + R"(",")" + kA + R"("],"patch":{"annotation":"note","star":null}})",
       R"({"updated":[")" + kA + R"(",")" + kB + R"("],"failed":[{"id":"ZZ","error":"找不到条目 ZZ"}]})"},
      // An unknown folder fails every item, known or not, before it is looked up.
      {R"({"ids":[")" + kA + R"(","ZZ",")" + kC + R"("],"patch":{"addFolders":["F1"," NOPE "],"annotation":"y"}})",
       R"({"updated":[],"failed":[{"id":")" + kA + R"(","error":"找不到文件夹 NOPE"},)"
       R"({"id":"ZZ","error":"找不到文件夹 NOPE"},{"id":")" + kC + R"(","error":"找不到文件夹 NOPE"}]})"},
      {R"({"ids":[")" + kC + R"("],"patch":{"addFolders":["F1"]},"expectedRoot":")" + o.root() + R"(//"})",
       R"({"updated":[")" + kC + R"("],"failed":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(o.run("update_items", c.args), CommandResult(c.answer));
  }
  // What was written is what the library now lists.
  auto a = o.run("get_item", R"({"id":")" + kA + R"("})");
  ASSERT_TRUE(a);
  EXPECT_EQ(parse(*a).as_object().find("meta")->as_object().find("annotation")->as_string(), "note");
  EXPECT_NE(o.meta_file(kA).find("\"note\""), std::string::npos);
  EXPECT_EQ(o.meta_file(kC).find("\"y\""), std::string::npos);
  // The last case added C to F1, so F1 now lists C before A.
  EXPECT_EQ(ids_of(o.run("list_items", R"({"params":{"folderId":"F1"}})")), (std::vector<std::string>{kC, kA}));
}

// Reads imageCount of the first smart folder in the summary, or 0 after recording a failure.
std::uint64_t smart_folder_count(OpenLibrary& o) {
  auto r = o.run("library_summary", "{}");
  if (!r) {
    ADD_FAILURE() << r.error();
    return 0;
  }
  return parse(*r).as_object().find("smartFolders")->as_array().at(0).as_object().find("imageCount")->as_u64();
}

// At first only C carries "hot". Tagging A and B raises the count to 3. Setting C's tags to an
// empty list replaces them, which drops the count to 2.
TEST(UpdateItems, SmartFolderCountsFollowTheEdit) {
  OpenLibrary o;
  EXPECT_EQ(smart_folder_count(o), 1u);
  ASSERT_TRUE(o.run("update_items", R"({"ids":[")" + kA + R"(",")" + kB + R"("],"patch":{"addTags":["hot"]}})"));
  EXPECT_EQ(smart_folder_count(o), 3u);
  EXPECT_EQ(ids_of(o.run("list_items", R"({"params":{"smartFolderId":"S1"}})")),
            (std::vector<std::string>{kC, kB, kA}));
  ASSERT_TRUE(o.run("update_items", R"({"ids":[")" + kC + R"("],"patch":{"tags":[]}})"));
  EXPECT_EQ(smart_folder_count(o), 2u);
}

}  // namespace
}  // namespace kavix::app
