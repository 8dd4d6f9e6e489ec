/*
 * Tests folder edits in three groups: reading a FolderMutation from JSON, creating folders with
 * write_new_folder, and applying rename, colour, icon, move and delete with apply_folder_mutation.
 * The reader is tried in its object form, tagged by "kind", and its array form, and each refusal
 * must give the exact message. The FolderEdit fixture writes a root file with the kTree folders
 * and another program's unknown keys, then opens it with scan_library. Each case reads the file
 * back to check the result, and every refusal must leave the file byte-identical. Table cases call
 * reset() first so no case sees an earlier case's edit. Other tests cover nesting limits, a root
 * that changes during a delete, and quick-access cleanup.
 */
#include "edits/folder_edit.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "edits/atomic_write.hpp"
#include "fixtures/library_builder.hpp"
#include "json/parse.hpp"
#include "json/writer.hpp"
#include "library/scan.hpp"

namespace kavix::edits {
namespace {

namespace fs = std::filesystem;
using fixtures::item_id;
using fixtures::LibraryBuilder;
using fixtures::read_file;
using fixtures::write_file;

// An unparsable input records a test failure and yields a default Value, so the calling case still
// runs and fails in the reader.
json::Value parse(std::string_view text) {
  auto v = json::parse_value_text(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

// ---------------------------------------------------------------- reading

TEST(FolderMutationReader, ReadsEveryVariantInBothForms) {
  struct Case {
    const char* json;
    FolderMutation want;
  };
  // Object keys may come in any order, and unknown keys such as "name" on a delete are ignored. A
  // null targetId reads like an absent one. position may be a name, an index (1 reads as After) or
  // a map with one key. The array form lists the fields in order after the tag.
  const Case cases[] = {
      {R"({"kind":"delete"})", FolderDelete{}},
      {R"({"kind":"delete","name":"ignored"})", FolderDelete{}},
      {R"({"kind":"move","position":"inside"})", FolderMove{std::nullopt, MovePosition::Inside}},
      {R"({"kind":"move","targetId":null,"position":"inside"})", FolderMove{std::nullopt, MovePosition::Inside}},
      {R"({"position":"before","targetId":"T","kind":"move"})", FolderMove{"T", MovePosition::Before}},
      {R"({"kind":"move","targetId":"T","position":1})", FolderMove{"T", MovePosition::After}},
      {R"({"kind":"move","targetId":"T","position":{"inside":null}})", FolderMove{"T", MovePosition::Inside}},
      {R"({"kind":"rename","name":"  kept as sent "})", FolderRename{"  kept as sent "}},
      {R"({"kind":"setColor"})", FolderSetColor{}},
      {R"({"kind":"setColor","color":null})", FolderSetColor{}},
      {R"({"kind":"setColor","color":"#abc"})", FolderSetColor{"#abc"}},
      {R"({"kind":"setIcon"})", FolderSetIcon{}},
      {R"({"kind":"setIcon","icon":"star"})", FolderSetIcon{"star"}},
      {R"(["delete"])", FolderDelete{}},
      {R"(["move","T","after"])", FolderMove{"T", MovePosition::After}},
      {R"(["rename","N"])", FolderRename{"N"}},
      {R"(["setIcon",null])", FolderSetIcon{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // The reader takes an already parsed Value, not text.
    auto got = read_folder_mutation(parse(c.json));
    ASSERT_TRUE(got.has_value()) << got.error().display();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(FolderMutationReader, RefusesWrongShapesWithTheReadersMessage) {
  struct Case {
    const char* json;
    const char* message;
  };
  // The tag is case-sensitive ("Move" and "MOVE" are unknown). Array lengths count the fields
  // after the tag. Index 3 is an out-of-range value, while -1 and 1.5 are refused as the wrong
  // type.
  const Case cases[] = {
      {R"({"name":"x"})", "missing field `kind`"},
      {R"([])", "missing field `kind`"},
      {R"({"kind":"Move","position":"after"})",
       "unknown variant `Move`, expected one of `delete`, `move`, `rename`, `setColor`, `setIcon`"},
      {R"({"kind":"MOVE"})",
       "unknown variant `MOVE`, expected one of `delete`, `move`, `rename`, `setColor`, `setIcon`"},
      {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"kind":"move","targetId":"T"})", "missing field `position`"},
      {R"({"kind":"rename"})", "missing field `name`"},
      {R"({"kind":"rename","name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"kind":"setColor","color":true})", "invalid type: boolean `true`, expected a string"},
      {R"(["move","T"])", "invalid length 1, expected struct variant FolderMutation::Move with 2 elements"},
      {R"(["rename"])", "invalid length 0, expected struct variant FolderMutation::Rename with 1 element"},
      {R"(["setColor"])", "invalid length 0, expected struct variant FolderMutation::SetColor with 1 element"},
      {R"(["setIcon"])", "invalid length 0, expected struct variant FolderMutation::SetIcon with 1 element"},
      {R"(["delete",1])", "invalid length 1, expected struct variant FolderMutation::Delete with 0 elements"},
      {R"("delete")", "invalid type: string \"delete\", expected internally tagged enum FolderMutation"},
      {R"(null)", "invalid type: null, expected internally tagged enum FolderMutation"},
      {R"({"kind":"move","position":"Inside"})", "unknown variant `Inside`, expected one of `before`, `after`, `inside`"},
      {R"({"kind":"move","position":3})", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"kind":"move","position":-1})", "invalid type: integer `-1`, expected string or map"},
      {R"({"kind":"move","position":1.5})", "invalid type: floating point `1.5`, expected string or map"},
      {R"({"kind":"move","position":null})", "invalid type: null, expected string or map"},
      {R"({"kind":"move","position":{}})", "invalid value: map, expected map with a single key"},
      {R"({"kind":"move","position":{"after":1}})", "invalid type: integer `1`, expected unit variant"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = read_folder_mutation(parse(c.json));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().display(), c.message);
  }
}

// A key repeated in the object: the variant's own fields and "kind" are
// refused, keys the variant does not know are skipped however often they
// stand, and the tag is judged before the fields.
TEST(FolderMutationReader, RefusesOnlyTheFieldsTheVariantKnowsGivenTwice) {
  struct Case {
    const char* json;
    std::optional<FolderMutation> want;  // none: refused with `message`
    const char* message;
  };
  // For example, a delete ignores a repeated "name" while a rename refuses it. A "Bogus" or
  // "Rename" tag is reported ahead of any duplicate field. A map repeating "after" fails the
  // single-key rule rather than reporting a duplicate.
  const Case cases[] = {
      {R"({"kind":"delete","name":"a","name":"b"})", FolderDelete{}, ""},
      {R"({"kind":"delete","position":1,"position":{"x":[]},"color":"#000000","color":null})", FolderDelete{},
       ""},
      {R"({"kind":"rename","name":"x","zz":1,"zz":{"k":1,"k":2}})", FolderRename{"x"}, ""},
      {R"({"kind":"setColor","icon":"a","icon":"b"})", FolderSetColor{}, ""},
      {R"({"kind":"move","name":"a","name":"b","position":"inside"})",
       FolderMove{std::nullopt, MovePosition::Inside}, ""},
      {R"({"kind":"delete","kind":"delete"})", std::nullopt, "duplicate field `kind`"},
      {R"({"kind":"rename","name":"x","kind":"Bogus"})", std::nullopt, "duplicate field `kind`"},
      {R"({"kind":"rename","name":"a","name":"b"})", std::nullopt, "duplicate field `name`"},
      {R"({"kind":"move","targetId":"T","targetId":"T","position":"after"})", std::nullopt,
       "duplicate field `targetId`"},
      {R"({"kind":"move","position":"before","position":"inside"})", std::nullopt,
       "duplicate field `position`"},
      {R"({"kind":"setColor","color":"#000000","color":null})", std::nullopt, "duplicate field `color`"},
      {R"({"kind":"setIcon","icon":"star","icon":"star"})", std::nullopt, "duplicate field `icon`"},
      {R"({"kind":"Rename","name":"a","name":"b"})", std::nullopt,
       "unknown variant `Rename`, expected one of `delete`, `move`, `rename`, `setColor`, `setIcon`"},
      {R"({"kind":"move","position":{"after":null,"after":null}})", std::nullopt,
       "invalid value: map, expected map with a single key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = read_folder_mutation(parse(c.json));
    // An empty want means the case must be refused, with exactly that case's message.
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error().display();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().display(), c.message);
    }
  }
}

// ---------------------------------------------------------------- fixture

constexpr const char* kTree = R"([
  {"id":"A","name":"Alpha","children":[
     {"id":"A1","name":"One","children":[{"id":"A1x","name":"Deep","children":[]}],"x-own":{"k":[1,2]}},
     {"id":"A2","name":"Two","children":[]}]},
  {"id":"B","name":"Beta","children":[]},
  {"id":"C","name":"Gamma"},
  {"id":"D","name":"one","children":[]}
])";

// Another program's keys, at the root and inside folders, with values the
// program itself would never write this way.
constexpr const char* kRootExtra = R"("zExtra":{"nested":[1,2.50,"t",null,{"b":true}],"big":123456789012345678901234567890})";

// Each test gets its own temporary library whose root holds the kTree folders plus kRootExtra. The
// helpers re-read the file every time rather than trusting the opened state.
class FolderEdit : public ::testing::Test {
 protected:
  // The fixture's root text is built in the body, after lib_ exists. kRootExtra is spliced before
  // the last '}', so it becomes the root's final key.
  FolderEdit() : lib_(tmp_.path() / "lib") {
    initial_ = LibraryBuilder::root_metadata_json("4.0.0", kTree);
    initial_.insert(initial_.rfind('}'), std::string(",") + kRootExtra);
    lib_.root_metadata(initial_);
  }

  // The fixture's root file again: table cases start from it.
  void reset() { lib_.root_metadata(initial_); }

  // A failed scan records a test failure and returns an empty state, so the test continues and
  // fails on its own checks.
  library::LibraryState open() {
    auto scanned = library::scan_library(lib_.root(), {});
    EXPECT_TRUE(scanned.has_value()) << scanned.error().display();
    return scanned ? std::move(scanned->state) : library::LibraryState{};
  }

  fs::path root_file() const { return lib_.root() / "metadata.json"; }
  // Returns an empty object when the file is not a JSON object, so callers' find() calls see
  // nothing instead of failing.
  json::Object root_object() const {
    json::Value v = parse(read_file(root_file()));
    return v.is_object() ? v.as_object() : json::Object();
  }
  json::Array folders() const {
    const json::Object root = root_object();
    const json::Value* f = root.find("folders");
    return f != nullptr && f->is_array() ? f->as_array() : json::Array();
  }
  // Ids of an array of folders, in order.
  static std::vector<std::string> ids(const json::Array& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(*folder_id_of(e));
    return out;
  }
  // Looks in a fresh copy of the tree and returns a copy of the children of the folder with this
  // id, or an empty array when the id is not found.
  json::Array children(std::string_view id) const {
    json::Array all = folders();
    json::Array* c = find_folder_by_id(all, id);
    return c ? *c : json::Array();
  }
  json::Object folder(std::string_view id) const {
    json::Array all = folders();
    auto at = find_folder_mut(all, id);
    // find_folder_mut yields the array holding the folder and its index there. The folder object
    // is copied out of that array.
    return at ? (*at->first)[at->second].as_object() : json::Object();
  }

  Result<FolderMutationResult> mutate(library::LibraryState& state, std::string_view id, FolderMutation m) {
    return apply_folder_mutation(state, id, std::move(m));
  }

  // The exact root text that reset() writes back. The refusal cases compare the file against it.
  std::string initial_;
  // tmp_ is declared before lib_, so it is built first and its path is valid when the constructor
  // passes it to lib_.
  fixtures::TempDir tmp_;
  LibraryBuilder lib_;
};

// ---------------------------------------------------------------- creation

TEST_F(FolderEdit, CreationAppendsAFolderWithANewIdAndKeepsEveryOtherKey) {
  auto state = open();
  const json::Value extra_before = *root_object().find("zExtra");
  // The name is trimmed before use, so "  新的 " is stored as "新的". No parent means the folder goes
  // at the end of the top level.
  auto made = write_new_folder(state, "  新的 ", std::nullopt);
  ASSERT_TRUE(made.has_value()) << made.error().display();
  EXPECT_EQ(made->name, "新的");
  // A new id is twelve upper-case hex digits followed by a literal 4.
  EXPECT_THAT(made->id, ::testing::MatchesRegex("^[0-9A-F]{12}4$"));

  const json::Object root = root_object();
  EXPECT_EQ(ids(folders()), (std::vector<std::string>{"A", "B", "C", "D", made->id}));
  const json::Object f = folder(made->id);
  EXPECT_EQ(*f.find("children"), json::Value(json::Array{}));
  EXPECT_EQ(*f.find("name"), json::Value("新的"));
  EXPECT_EQ(*f.find("tags"), json::Value(json::Array{}));
  // The new folder's time equals the root's, so both are set by the same write.
  EXPECT_EQ(*f.find("modificationTime"), *root.find("modificationTime"));
  // Unknown values come back byte for byte in the file.
  EXPECT_EQ(*root.find("zExtra"), extra_before);
  // The 30-digit integer keeps its digits in the written text and is not turned into a
  // floating-point number.
  EXPECT_NE(read_file(root_file()).find("\"big\":123456789012345678901234567890"), std::string::npos);
  EXPECT_EQ(*folder("A1").find("x-own"), parse(R"({"k":[1,2]})"));
  // The open library sees it at once.
  EXPECT_TRUE(state.folderNames.contains(made->id));
}

TEST_F(FolderEdit, CreationChecksNameParentAndSiblings) {
  // One hundred copies of 字: the limit counts characters, not UTF-8 bytes (300 here), so the
  // 101-character name below is refused.
  const std::string hundred = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "字";
    return s;
  }();
  struct Case {
    std::string name;
    std::optional<std::string> parent;
    std::string error;  // empty: accepted
  };
  // Blank names (even with U+3000), tab and U+0085 are refused. Sibling names clash regardless of
  // case ("BETA" against Beta, "two" against Two), but only at their own level. A missing parent
  // is refused. C, which has no "children" key, can still take a child. An empty parent means the
  // top level.
  const Case cases[] = {
      {hundred, std::nullopt, ""},
      {hundred + "字", std::nullopt, "文件夹名称须为 1–100 个可见字符"},
      {"  \u3000 ", std::nullopt, "文件夹名称须为 1–100 个可见字符"},
      {"a\tb", std::nullopt, "文件夹名称须为 1–100 个可见字符"},
      {"a\u0085b", std::nullopt, "文件夹名称须为 1–100 个可见字符"},
      {"BETA", std::nullopt, "同级已有同名文件夹"},
      {"BETA", std::string("A"), ""},
      {"two", std::string("A"), "同级已有同名文件夹"},
      {"x", std::string("missing"), "找不到父文件夹"},
      {"under C", std::string("C"), ""},
      {"top", std::string(""), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " in " + c.parent.value_or("<top>"));
    reset();
    auto state = open();
    const std::string before = read_file(root_file());
    auto made = write_new_folder(state, c.name, c.parent);
    if (c.error.empty()) {
      ASSERT_TRUE(made.has_value()) << made.error().display();
      // For an empty parent, the new folder must be the last top-level entry, just as with no
      // parent.
      const json::Array siblings = c.parent && !c.parent->empty() ? children(*c.parent) : folders();
      ASSERT_FALSE(siblings.empty());
      EXPECT_EQ(*folder_id_of(siblings.back()), made->id);
    } else {
      ASSERT_FALSE(made.has_value());
      EXPECT_EQ(made.error().display(), c.error);
      // A refused creation leaves the root file byte-identical to what was there before.
      EXPECT_EQ(read_file(root_file()), before);
    }
  }
}

// ---------------------------------------------------------------- mutation

TEST_F(FolderEdit, RenameColourAndIconChangeOnlyTheirKeys) {
  struct Case {
    std::string id;
    FolderMutation m;
    std::string key;
    std::optional<json::Value> want;  // none: refused with `error`
    std::string error;
  };
  // A rename is trimmed, and a full-width "Ｔｗｏ" does not clash with "Two". A colour must be #
  // followed by six hex digits in either case, and clearing it stores null. An icon name is stored
  // with a "kavix:" prefix and must match exactly in case. An unknown id is refused.
  const Case cases[] = {
      {"A1", FolderRename{"  ONE  "}, "name", json::Value("ONE"), ""},
      {"A1", FolderRename{"two"}, "", std::nullopt, "同级已有同名文件夹"},
      {"A1", FolderRename{"Ｔｗｏ"}, "name", json::Value("Ｔｗｏ"), ""},
      {"A1", FolderRename{" "}, "", std::nullopt, "文件夹名称须为 1–100 个可见字符"},
      {"nope", FolderRename{"x"}, "", std::nullopt, "找不到文件夹"},
      {"B", FolderSetColor{"#aB12eF"}, "iconColor", json::Value("#aB12eF"), ""},
      {"B", FolderSetColor{}, "iconColor", json::Value(), ""},
      {"B", FolderSetColor{"#abc"}, "", std::nullopt, "颜色必须是 #RRGGBB 格式"},
      {"B", FolderSetColor{"aabbcc"}, "", std::nullopt, "颜色必须是 #RRGGBB 格式"},
      {"B", FolderSetColor{"#aabbcg"}, "", std::nullopt, "颜色必须是 #RRGGBB 格式"},
      {"B", FolderSetIcon{"camera"}, "icon", json::Value("kavix:camera"), ""},
      {"B", FolderSetIcon{}, "icon", json::Value(), ""},
      {"B", FolderSetIcon{"Camera"}, "", std::nullopt, "无法识别的文件夹图标"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " " + c.key + " " + c.error);
    reset();
    auto state = open();
    const std::string before = read_file(root_file());
    auto got = mutate(state, c.id, c.m);
    if (!c.want) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().display(), c.error);
      EXPECT_EQ(read_file(root_file()), before);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().display();
    // A successful edit other than a delete returns the default result, with no deleted id and no
    // failed associations.
    EXPECT_EQ(*got, FolderMutationResult{});
    const json::Object f = folder(c.id);
    ASSERT_NE(f.find(c.key), nullptr);
    EXPECT_EQ(*f.find(c.key), *c.want);
    // The edited folder's time equals the root's new time, so both are set by one write.
    EXPECT_EQ(*f.find("modificationTime"), *root_object().find("modificationTime"));
    EXPECT_NE(read_file(root_file()).find("123456789012345678901234567890"), std::string::npos);
  }
}

TEST_F(FolderEdit, MovesPlaceTheFolderAndRefuseItsOwnSubtree) {
  struct Case {
    std::string id;
    FolderMove move;
    std::string parent;  // where to look afterwards ("" top level)
    std::vector<std::string> want;
    std::string error;
  };
  // Before and After place the folder next to the target among the target's siblings. Inside
  // appends to the target's children, or to the top level when no target is given. A1 "inside" A
  // therefore moves to the end of its own parent.
  const Case cases[] = {
      {"A2", {"A1", MovePosition::Before}, "A", {"A2", "A1"}, ""},
      {"A1", {"A2", MovePosition::After}, "A", {"A2", "A1"}, ""},
      {"A1", {"A", MovePosition::Inside}, "A", {"A2", "A1"}, ""},
      {"B", {std::nullopt, MovePosition::Inside}, "", {"A", "C", "D", "B"}, ""},
      {"A2", {std::nullopt, MovePosition::Inside}, "", {"A", "B", "C", "D", "A2"}, ""},
      {"A2", {"C", MovePosition::Inside}, "C", {"A2"}, ""},
      {"A2", {"B", MovePosition::Before}, "", {"A", "A2", "B", "C", "D"}, ""},
      {"A1x", {"D", MovePosition::After}, "", {"A", "B", "C", "D", "A1x"}, ""},
      // Moving "One" next to "one" at the top level clashes; among its own siblings never.
      {"A1", {std::nullopt, MovePosition::Inside}, "", {}, "目标位置已有同名文件夹"},
      {"A", {"A1x", MovePosition::Inside}, "", {}, "不能移入自己的子目录，或目标文件夹已删除"},
      {"A", {"A1", MovePosition::Before}, "", {}, "不能移动到自己的子目录，或目标文件夹已删除"},
      {"A", {"A", MovePosition::Inside}, "", {}, "不能将文件夹移动到自身"},
      {"A", {std::nullopt, MovePosition::After}, "", {}, "需要指定排序目标"},
      {"A", {"nope", MovePosition::After}, "", {}, "找不到目标文件夹"},
      {"A", {"nope", MovePosition::Inside}, "", {}, "不能移入自己的子目录，或目标文件夹已删除"},
      {"nope", {"A", MovePosition::Inside}, "", {}, "找不到文件夹"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " -> " + c.move.targetId.value_or("<none>") + " " + c.error);
    reset();
    auto state = open();
    const std::string before = read_file(root_file());
    auto got = mutate(state, c.id, c.move);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().display(), c.error);
      EXPECT_EQ(read_file(root_file()), before);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().display();
    EXPECT_EQ(ids(c.parent.empty() ? folders() : children(c.parent)), c.want);
  }
}

// The moved folder compares equal as a whole, so its children, its x-own key and its own
// modificationTime all travel with it unchanged.
TEST_F(FolderEdit, MovedFolderKeepsItsSubtreeAndItsOwnTime) {
  auto state = open();
  const json::Object before = folder("A1");
  ASSERT_TRUE(mutate(state, "A1", FolderMove{"B", MovePosition::Inside}).has_value());
  EXPECT_EQ(folder("A1"), before);
  EXPECT_EQ(ids(children("B")), std::vector<std::string>{"A1"});
}

TEST_F(FolderEdit, DeletePromotesChildrenAndStripsTheIdFromItems) {
  // Items naming A1, one in the trash, one naming another folder, and one
  // whose file another program broke after the library was read.
  for (unsigned n = 1; n <= 4; ++n) {
    auto meta = fixtures::item_meta(item_id(n));
    // Items 1 and 2 name A1 and B, item 3 only B, and item 4 is broken after opening. Item 2 is in
    // the trash but still counts.
    meta.folders = n == 3 ? std::vector<std::string>{"B"} : std::vector<std::string>{"A1", "B"};
    meta.isDeleted = n == 2;
    lib_.add_item(meta);
  }
  auto state = open();
  // Written after open(), so the state still believes item 4 names A1 and the delete tries to
  // rewrite it.
  write_file(lib_.item_dir(item_id(4)) / "metadata.json", "{broken");
  const std::string untouched = read_file(lib_.item_dir(item_id(3)) / "metadata.json");

  auto got = mutate(state, "A1", FolderDelete{});
  ASSERT_TRUE(got.has_value()) << got.error().display();
  // The one failed association is item 4, whose file no longer parses. The delete still goes
  // through.
  EXPECT_EQ(*got, (FolderMutationResult{"A1", 1}));
  EXPECT_EQ(write_folder_mutation_result(*got), R"({"deletedId":"A1","failedAssociations":1})");
  // A1's child A1x takes A1's place in A, ahead of A2.
  EXPECT_EQ(ids(children("A")), (std::vector<std::string>{"A1x", "A2"}));
  for (unsigned n : {1u, 2u}) {
    SCOPED_TRACE(n);
    const json::Value item = parse(read_file(lib_.item_dir(item_id(n)) / "metadata.json"));
    EXPECT_EQ(*item.as_object().find("folders"), parse(R"(["B"])"));
    EXPECT_EQ(state.items[state.itemIndex.at(item_id(n))]->meta.folders, std::vector<std::string>{"B"});
  }
  // Item 3 never named A1, so its file is left untouched byte for byte.
  EXPECT_EQ(read_file(lib_.item_dir(item_id(3)) / "metadata.json"), untouched);
  EXPECT_FALSE(state.folderNames.contains("A1"));
  EXPECT_TRUE(state.folderNames.contains("A1x"));
}

// A delete whose root cannot be written, found once the new root is in its
// temporary file, leaves the items, the root file and the open library as
// they were; once the fault is gone, the delete goes through.
TEST_F(FolderEdit, ADeleteWhoseRootCannotBeWrittenChangesNothing) {
  // Where the real root file waits while a directory stands in its place.
  const fs::path aside = tmp_.path() / "root-aside.json";
  struct Fault {
    const char* what;
    std::function<void(const fs::path& root)> make;
    std::function<void(const fs::path& root)> undo;
    std::string error_start;
  };
  // The first fault changes the file by just one trailing space, and that is enough for the edit
  // to report another program's change. The second leaves a directory where the root file was, so
  // the check cannot read it.
  const Fault faults[] = {
      {"another program rewrote the root", [&](const fs::path& root) { write_file(root, initial_ + " "); },
       [&](const fs::path& root) { write_file(root, initial_); },
       root_file().string() + " 已被其他程序修改，请重试"},
      {"a folder in place of the root file",
       [&](const fs::path& root) {
         fs::rename(root, aside);
         fs::create_directory(root);
       },
       [&](const fs::path& root) {
         fs::remove(root);
         fs::rename(aside, root);
       },
       "无法复核 " + root_file().string()},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    reset();
    for (unsigned n = 1; n <= 3; ++n) {
      auto meta = fixtures::item_meta(item_id(n));
      meta.folders = {"A1", "B"};
      meta.isDeleted = n == 3;
      lib_.add_item(meta);
    }
    auto state = open();
    std::vector<std::string> item_files;
    for (unsigned n = 1; n <= 3; ++n)
      item_files.push_back(read_file(lib_.item_dir(item_id(n)) / "metadata.json"));
    const uint64_t revision = state.revision;

    FolderDeleteHooks hooks;
    bool faulted = false;
    // The hook runs just before the root is checked again, so the fault appears between the edit's
    // first read and its final write.
    hooks.before_root_check = [&] {
      f.make(root_file());
      faulted = true;
    };
    auto got = apply_folder_mutation(state, "A1", FolderDelete{}, hooks);
    ASSERT_TRUE(faulted);
    ASSERT_FALSE(got.has_value());
    EXPECT_THAT(got.error().display(), ::testing::StartsWith(f.error_start));
    // Putting the root back lets the checks below compare it with initial_.
    f.undo(root_file());

    EXPECT_EQ(read_file(root_file()), initial_);
    for (unsigned n = 1; n <= 3; ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(read_file(lib_.item_dir(item_id(n)) / "metadata.json"), item_files[n - 1]);
      EXPECT_EQ(state.items[state.itemIndex.at(item_id(n))]->meta.folders,
                (std::vector<std::string>{"A1", "B"}));
    }
    // The revision and folder names stay as they were, so the open library shows no sign of the
    // failed delete.
    EXPECT_EQ(state.revision, revision);
    EXPECT_TRUE(state.folderNames.contains("A1"));
    // No temporary file is left behind in the library root after the refusal.
    for (const auto& e : fs::directory_iterator(lib_.root())) {
      EXPECT_FALSE(e.path().filename().string().ends_with(std::string(kTempSuffix))) << e.path();
    }

    // The same state, with no hooks, can delete again. All three items read, the trashed one
    // included, so the result has 0 failures.
    auto again = apply_folder_mutation(state, "A1", FolderDelete{});
    ASSERT_TRUE(again.has_value()) << again.error().display();
    EXPECT_EQ(*again, (FolderMutationResult{"A1", 0}));
    EXPECT_EQ(state.items[state.itemIndex.at(item_id(1))]->meta.folders, std::vector<std::string>{"B"});
    EXPECT_FALSE(state.folderNames.contains("A1"));
  }
}

TEST_F(FolderEdit, DeleteOfATopLevelFolderPromotesToTheTopLevel) {
  auto state = open();
  auto got = mutate(state, "A", FolderDelete{});
  ASSERT_TRUE(got.has_value()) << got.error().display();
  EXPECT_EQ(*got, (FolderMutationResult{"A", 0}));
  // A's children A1 and A2 take A's place at the start of the top level, and A1 keeps its own
  // child.
  EXPECT_EQ(ids(folders()), (std::vector<std::string>{"A1", "A2", "B", "C", "D"}));
  EXPECT_EQ(ids(children("A1")), std::vector<std::string>{"A1x"});
}

TEST_F(FolderEdit, AnotherProgramsChangeBeforeTheEditIsKept) {
  auto state = open();
  // Written by someone else after the library was opened.
  json::Object changed = root_object();
  changed.insert_or_assign("otherProgram", "was here");
  write_file(root_file(), json::to_json(json::Value(changed)));
  ASSERT_TRUE(mutate(state, "B", FolderRename{"Renamed"}).has_value());
  EXPECT_EQ(*root_object().find("otherProgram"), json::Value("was here"));
  EXPECT_EQ(*folder("B").find("name"), json::Value("Renamed"));
}

TEST_F(FolderEdit, AnEditedTreeThatNoLongerReadsIsNotWritten) {
  auto state = open();
  // Another program leaves a value the records cannot read.
  std::string root = read_file(root_file());
  // Replaces the 13 characters of "name":"Beta" with a number. The edit of folder A must then
  // refuse, because the whole edited tree no longer reads.
  root.replace(root.find("\"name\":\"Beta\""), 13, "\"name\":12");
  write_file(root_file(), root);
  auto got = mutate(state, "A", FolderRename{"Other"});
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().display(), ::testing::StartsWith("更新后的库元数据无效: "));
  EXPECT_EQ(read_file(root_file()), root);
}


// ---------------------------------------------------------------- root shapes

// What the file holds when the edit reads it, after the library was opened
// from the fixture. Nothing is written on any of these.
TEST_F(FolderEdit, RootsOfTheWrongShapeAreRefusedUntouched) {
  struct Case {
    const char* name;
    // create_error is empty where creating a folder is expected to succeed. mutate_error is
    // checked against both a delete and a rename of B.
    std::string root;  // empty: no file
    std::string create_error;
    std::string mutate_error;
  };
  const std::string dup_extra = R"({"zExtra":1,"folders":[],"zExtra":2,"applicationVersion":"4.0.0"})";
  const std::string dup_in_folder =
      R"({"folders":[{"id":"B","name":"Beta","x":1,"x":2}],"applicationVersion":"4.0.0"})";
  const Case cases[] = {
      {"array root", "[]", "库根元数据必须是 JSON 对象", "库的文件夹结构无效"},
      {"text root", R"("x")", "库根元数据必须是 JSON 对象", "库的文件夹结构无效"},
      {"folders an object", R"({"folders":{},"applicationVersion":"4.0.0"})", "库的文件夹结构无效",
       "库的文件夹结构无效"},
      {"folders null", R"({"folders":null,"applicationVersion":"4.0.0"})", "库的文件夹结构无效",
       "库的文件夹结构无效"},
      {"no folders key", R"({"applicationVersion":"4.0.0"})", "", "库的文件夹结构无效"},
      {"not JSON", "{broken", "库根元数据格式无效: key must be a string", "库根元数据格式无效: key must be a string"},
      {"repeated key", dup_extra, "库根元数据格式无效: duplicate field `zExtra` at line 1",
       "库根元数据格式无效: duplicate field `zExtra` at line 1"},
      {"repeated key in a folder", dup_in_folder, "库根元数据格式无效: duplicate field `x` at line 1",
       "库根元数据格式无效: duplicate field `x` at line 1"},
      {"no file", "", "无法读取库根元数据: ", "无法读取库根元数据: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    auto state = open();
    if (c.root.empty()) {
      fs::remove(root_file());
    } else {
      write_file(root_file(), c.root);
    }
    // Only the "no folders key" case accepts the new folder. Every other shape is refused.
    auto made = write_new_folder(state, "New", std::nullopt);
    if (c.create_error.empty()) {
      EXPECT_TRUE(made.has_value()) << made.error().display();
    } else {
      ASSERT_FALSE(made.has_value());
      EXPECT_THAT(made.error().display(), ::testing::StartsWith(c.create_error));
    }
    // Without a root file, the creation attempt is expected to refuse and leave no file behind.
    if (c.root.empty()) {
      EXPECT_FALSE(fs::exists(root_file()));
      continue;
    }
    // Writes the case's text again, because a successful creation above may have changed the file.
    write_file(root_file(), c.root);
    for (const FolderMutation& m : {FolderMutation(FolderDelete{}), FolderMutation(FolderRename{"Renamed"})}) {
      auto got = mutate(state, "B", m);
      ASSERT_FALSE(got.has_value());
      EXPECT_THAT(got.error().display(), ::testing::StartsWith(c.mutate_error));
      // Each refused mutation leaves the case's text exactly as written.
      EXPECT_EQ(read_file(root_file()), c.root);
    }
  }
}

// ---------------------------------------------------------------- nesting

// A chain of folders "L1" > "L2" > ... > "L<levels>", each with "children"
// and "tags", as the program writes them.
std::string folder_chain(const std::string& prefix, size_t levels) {
  std::string out;
  // For example, prefix "L" with 2 levels gives
  // {"id":"L1",...,"children":[{"id":"L2",...,"children":[]}]}. All opening parts come first, then
  // one "]}" per level.
  for (size_t n = 1; n <= levels; ++n) {
    out += R"({"id":")" + prefix + std::to_string(n) + R"(","name":"n)" + std::to_string(n) +
           R"(","tags":[],"children":[)";
  }
  for (size_t n = 1; n <= levels; ++n) out += "]}";
  return out;
}

TEST_F(FolderEdit, NestingStopsWhereOpeningStillReadsTheRoot) {
  // Under an unknown key, values nest deeper than opening's budget: opening
  // passes over them, so the edit must keep them.
  std::string deep_extra = "\"zDeep\":";
  // The 200 nested arrays are deeper than opening reads into, so the edits must copy this value
  // through as text.
  for (int i = 0; i < 200; ++i) deep_extra += '[';
  for (int i = 0; i < 200; ++i) deep_extra += ']';
  std::string text = LibraryBuilder::root_metadata_json(
      "4.0.0", "[" + folder_chain("L", kMaxFolderLevels) + "," + folder_chain("S", 31) + "]");
  text.insert(text.rfind('}'), "," + deep_extra);
  lib_.root_metadata(text);
  auto state = open();

  const std::string too_deep = "文件夹最多嵌套 62 层";
  const std::string before = read_file(root_file());
  // A child of L62 would be at level 63, one past the limit.
  auto refused = write_new_folder(state, "deeper", "L62");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), too_deep);
  // A chain of 31 under level 32 would reach level 63; under level 31, 62.
  auto moved_too_deep = mutate(state, "S1", FolderMove{"L32", MovePosition::Inside});
  ASSERT_FALSE(moved_too_deep.has_value());
  EXPECT_EQ(moved_too_deep.error().display(), too_deep);
  // After L33, S1 sits at level 33, so S31 would land at 63.
  auto moved_after_too_deep = mutate(state, "S1", FolderMove{"L33", MovePosition::After});
  ASSERT_FALSE(moved_after_too_deep.has_value());
  EXPECT_EQ(moved_after_too_deep.error().display(), too_deep);
  EXPECT_EQ(read_file(root_file()), before);

  // A folder under L61 sits at level 62, the deepest allowed.
  auto made = write_new_folder(state, "last level", "L61");
  ASSERT_TRUE(made.has_value()) << made.error().display();
  // Inside L31, S1 is at level 32 and S31 lands exactly at 62.
  ASSERT_TRUE(mutate(state, "S1", FolderMove{"L31", MovePosition::Inside}).has_value());
  ASSERT_TRUE(mutate(state, "L62", FolderRename{"still editable"}).has_value());
  ASSERT_TRUE(mutate(state, "L62", FolderDelete{}).has_value());
  // The deep value survives four rewrites of the root unchanged.
  EXPECT_NE(read_file(root_file()).find(deep_extra), std::string::npos);

  // What the edits wrote opens, and the deepest folders are where they were put.
  auto reopened = library::scan_library(lib_.root(), {});
  ASSERT_TRUE(reopened.has_value()) << reopened.error().display();
  EXPECT_TRUE(reopened->state.folderNames.contains(made->id));
  EXPECT_TRUE(reopened->state.folderNames.contains("S31"));
  EXPECT_FALSE(reopened->state.folderNames.contains("L62"));
}

// Another program wrote one level more than the program makes: the deepest
// folder has no "children" or "tags", so opening still reads it. Edits that
// keep the tree's depth pass; only one that makes it deeper is refused.
TEST_F(FolderEdit, ATreeAlreadyDeeperThanTheLimitCanStillBeRearranged) {
  std::string chain = folder_chain("L", kMaxFolderLevels);
  const std::string innermost = R"("children":[)";
  // The last "children":[ in the chain belongs to L62, the innermost folder. The bare L63 is
  // inserted right after it, as L62's first child.
  chain.insert(chain.rfind(innermost) + innermost.size(), R"({"id":"L63","name":"n63"})");
  const std::string text = LibraryBuilder::root_metadata_json(
      "4.0.0", "[" + chain +
                   R"(,{"id":"X","name":"x"},{"id":"Y","name":"y","tags":[],"children":[)"
                   R"({"id":"Y1","name":"y1","tags":[],"children":[]}]}])");
  const std::string too_deep = "文件夹最多嵌套 62 层";
  struct Case {
    const char* what;
    std::string id;
    FolderMove move;
    std::string parent;  // where to look afterwards ("" top level)
    std::vector<std::string> want;
    std::string error;  // a refusal: nothing is written
  };
  // Moves that keep the depth pass, and placing leaf X beside L63 is no deeper. Putting X inside
  // L63, or pushing the whole chain under Y or beside Y1 (level 2), adds a level and is refused.
  const Case cases[] = {
      {"top chain after a sibling", "L1", {"X", MovePosition::After}, "", {"X", "L1", "Y"}, ""},
      {"top chain before a sibling", "L1", {"Y", MovePosition::Before}, "", {"X", "L1", "Y"}, ""},
      {"top chain to the end of the top level",
       "L1",
       {std::nullopt, MovePosition::Inside},
       "",
       {"X", "Y", "L1"},
       ""},
      {"within its own parent", "L2", {"L1", MovePosition::Inside}, "L1", {"L2"}, ""},
      {"a leaf to the deepest level there is", "X", {"L62", MovePosition::Inside}, "L62", {"L63", "X"}, ""},
      {"a leaf below the deepest level", "X", {"L63", MovePosition::Inside}, "", {}, too_deep},
      {"the chain one level down", "L1", {"Y", MovePosition::Inside}, "", {}, too_deep},
      {"the chain one level down, beside a folder", "L1", {"Y1", MovePosition::After}, "", {}, too_deep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lib_.root_metadata(text);
    auto state = open();
    // Opening has to read the 63rd level for these cases to mean anything.
    ASSERT_TRUE(state.folderNames.contains("L63"));
    auto got = mutate(state, c.id, c.move);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().display(), c.error);
      EXPECT_EQ(read_file(root_file()), text);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().display();
    EXPECT_EQ(ids(c.parent.empty() ? folders() : children(c.parent)), c.want);
    auto reopened = library::scan_library(lib_.root(), {});
    ASSERT_TRUE(reopened.has_value()) << reopened.error().display();
    // After each accepted move, the library must still open and still hold L63.
    EXPECT_TRUE(reopened->state.folderNames.contains("L63"));
  }

  lib_.root_metadata(text);
  auto state = open();
  // A folder under L63 would be at level 64.
  auto below = write_new_folder(state, "below", "L63");
  ASSERT_FALSE(below.has_value());
  EXPECT_EQ(below.error().display(), too_deep);
  // Beside the deepest folder is no deeper, but a new folder brings its own
  // "children" and "tags", which opening could not read at that depth.
  auto beside = write_new_folder(state, "beside", "L62");
  ASSERT_FALSE(beside.has_value());
  EXPECT_THAT(beside.error().display(),
              ::testing::StartsWith("更新后的库元数据无效: recursion limit exceeded"));
  EXPECT_EQ(read_file(root_file()), text);
  // The over-deep tree does not stop creation elsewhere: a top-level folder is still accepted.
  ASSERT_TRUE(write_new_folder(state, "top", std::nullopt).has_value());
}

// ---------------------------------------------------------------- quick access

TEST_F(FolderEdit, DeleteDropsTheFoldersQuickAccessEntries) {
  std::string text = initial_;
  const std::string quick =
      R"("quickAccess":[{"type":"folder","id":"A1"},{"type":"smartFolder","id":"A1"},{"type":"folder","id":"B"},)"
      R"({"type":"folder","id":"A1"}])";
  // Replaces the 16-character empty "quickAccess":[] in the fixture's root with four entries.
  text.replace(text.find(R"("quickAccess":[])"), 16, quick);
  lib_.root_metadata(text);
  auto state = open();
  ASSERT_TRUE(mutate(state, "A1", FolderDelete{}).has_value());
  // Both "folder" entries for A1 go. The smartFolder entry with the same id and the entry for B
  // stay, in their order.
  EXPECT_EQ(*root_object().find("quickAccess"),
            parse(R"([{"type":"smartFolder","id":"A1"},{"type":"folder","id":"B"}])"));
  // The open library's quick-access list shrinks the same way, without a rescan.
  EXPECT_EQ(state.rootMetadata.quickAccess.size(), 2u);
}

}  // namespace
}  // namespace kavix::edits
