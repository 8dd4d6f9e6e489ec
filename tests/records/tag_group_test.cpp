/*
 * Tests TagGroup reading through three routes against one table: the bytes reader with the slice
 * visitor, the file reader over an in-memory file, and the value tree. Each row expects either a
 * written text or an unpositioned message. The tree route differs only where a row gives `tree`:
 * for repeated known keys it keeps the later value, and for a surplus positional element it
 * reports a length error. Further tests check that the root's `tagsGroups` list is strict, and how
 * the tags file reads from text.
 */
#include "records/tag_group.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "json/parse.hpp"
#include "records/root_metadata.hpp"

namespace kavix::records {
namespace {

std::string strip_position(const std::string& m) {
  const size_t at = m.rfind(" at line ");
  return at == std::string::npos ? m : m.substr(0, at);
}

Result<TagGroup> via_bytes(std::string_view text) {
  return json::read_whole<TagGroup>(json::Reader::bytes(text), visit_tag_group_slice);
}

Result<TagGroup> via_file(std::string_view text) {
  // memfd_create gives an anonymous in-memory file that the file reader can read like a real one.
  const int fd = memfd_create("tag-group", 0);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::lseek(fd, 0, SEEK_SET);
  return json::read_whole<TagGroup>(json::Reader::file(fd), visit_tag_group_reader);
}

Result<TagGroup> via_tree(std::string_view text) {
  auto v = json::parse_value_bytes(text);
  if (!v) return std::unexpected(v.error());
  return tag_group_from_value(std::move(*v));
}

std::string written(const TagGroup& g) {
  std::string out;
  ser_tag_group_json(g, out);
  return out;
}

// Both empty forms read as defaults; an absent color is written as null in the 59-byte golden
// text.
TEST(TagGroup, EmptyFormsReadAsDefaultsAndWrite59Bytes) {
  for (std::string_view in : {"{}", "[]"}) {
    auto g = via_bytes(in);
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, TagGroup{});
  }
  const std::string text = written(TagGroup{});
  EXPECT_EQ(text, R"({"id":"","name":"","color":null,"tags":[],"description":""})");
  EXPECT_EQ(text.size(), 59u);
}

// `want`: the written group on success ("{" first), else the message without
// position; `tree` where the value tree differs.
struct Case {
  std::string_view name;
  std::string_view input;
  std::string_view want;
  // Empty means the tree route expects the same result as `want`.
  std::string_view tree = {};
};

// Color null means absent but "" is present. Null tags give an empty list, and null and "" entries
// are dropped while duplicates stay. Keys match case-sensitively, and unknown keys are ignored
// even when repeated. A repeated known key fails on the stream routes even after a null.
// Positional form takes up to five elements, and an element fault is reported before a surplus.
const Case kCases[] = {
    {"color null is absent", R"({"color":null})", R"({"id":"","name":"","color":null,"tags":[],"description":""})"},
    {"color empty is present", R"({"color":""})", R"({"id":"","name":"","color":"","tags":[],"description":""})"},
    {"color number", R"({"color":5})", "invalid type: integer `5`, expected a string"},
    {"id null", R"({"id":null})", "invalid type: null, expected a string"},
    {"name number", R"({"name":1})", "invalid type: integer `1`, expected a string"},
    {"description null", R"({"description":null})", "invalid type: null, expected a string"},
    {"tags null", R"({"tags":null})", R"({"id":"","name":"","color":null,"tags":[],"description":""})"},
    {"tags filtered", R"({"tags":[null,"","red","red"]})",
     R"({"id":"","name":"","color":null,"tags":["red","red"],"description":""})"},
    {"tags number", R"({"tags":["a",1]})", "invalid type: integer `1`, expected a string"},
    {"tags object", R"({"tags":{}})", "invalid type: map, expected a sequence"},
    {"other-case keys dropped and may repeat", R"({"Color":"x","Tags":["a"],"Color":1,"tag":[],"descriptions":1})",
     R"({"id":"","name":"","color":null,"tags":[],"description":""})"},
    {"duplicate id", R"({"id":"a","id":"b"})", "duplicate field `id`",
     R"({"id":"b","name":"","color":null,"tags":[],"description":""})"},
    {"duplicate color after null", R"({"color":null,"color":"c"})", "duplicate field `color`",
     R"({"id":"","name":"","color":"c","tags":[],"description":""})"},
    {"duplicate tags after null", R"({"tags":null,"tags":[]})", "duplicate field `tags`",
     R"({"id":"","name":"","color":null,"tags":[],"description":""})"},
    {"positional", R"(["g1","Work",null,["a"],"d"])",
     R"({"id":"g1","name":"Work","color":null,"tags":["a"],"description":"d"})"},
    {"positional short", R"(["g1"])", R"({"id":"g1","name":"","color":null,"tags":[],"description":""})"},
    {"positional six", R"(["g1","Work",null,["a"],"d","x"])", "trailing characters",
     "invalid length 6, expected fewer elements in array"},
    {"positional bad element before the surplus", R"([1,"Work",null,["a"],"d","x"])",
     "invalid type: integer `1`, expected a string"},
    {"string", R"("g")", R"(invalid type: string "g", expected struct TagGroup)"},
    {"number", "1", "invalid type: integer `1`, expected struct TagGroup"},
    {"true", "true", "invalid type: boolean `true`, expected struct TagGroup"},
    {"null", "null", "invalid type: null, expected struct TagGroup"},
};

TEST(TagGroup, KindsReadTheSameRulesAndMessages) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // ASSERT inside the lambda returns only from the lambda, so the remaining routes for the same
    // case still run.
    auto check = [](const Result<TagGroup>& got, std::string_view want) {
      if (want.starts_with('{')) {
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(written(*got), want);
      } else {
        ASSERT_FALSE(got);
        EXPECT_EQ(strip_position(got.error().message()), want);
      }
    };
    check(via_bytes(c.input), c.want);
    check(via_file(c.input), c.want);
    check(via_tree(c.input), c.tree.empty() ? c.want : c.tree);
  }
}

TEST(TagGroup, ListIsStrictInTheRootRecord) {
  // Inside the root record, a non-group element or a failing group fails the whole file on both
  // routes instead of being dropped.
  for (std::string_view bad : {R"([{"id":"a"},"g"])", R"([{"id":"a"},null])", R"([{"tags":[1]}])"}) {
    const std::string text = R"({"tagsGroups":)" + std::string(bad) + "}";
    EXPECT_FALSE(root_metadata_from_bytes(text)) << bad;
    auto v = json::parse_value_bytes(text);
    ASSERT_TRUE(v);
    EXPECT_FALSE(root_metadata_from_value(std::move(*v))) << bad;
  }
  // Object and positional groups may be mixed in one list.
  auto m = root_metadata_from_bytes(R"({"tagsGroups":[{"id":"a"},["b","B"]]})");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->tagsGroups.size(), 2u);
  EXPECT_EQ(m->tagsGroups[1].name, "B");
  EXPECT_EQ(strip_position(root_metadata_from_bytes(R"({"tagsGroups":[{},]})").error().message()), "trailing comma");
}

TEST(TagsFile, ReadsFromText) {
  // A tags file holds two lists, keyed `historyTags` and `starredTags` or given as a positional
  // pair. Null reads as an empty list, and null and "" entries are dropped. Unknown keys may
  // repeat.
  const struct {
    std::string_view input;
    TagList history;
    TagList starred;
  } ok[] = {
      {"{}", {}, {}},
      {"[]", {}, {}},
      {R"({"historyTags":["a","",null],"starredTags":null})", {"a"}, {}},
      {R"([["a"],["b"]])", {"a"}, {"b"}},
      {R"([null,["b",""]])", {}, {"b"}},
      {R"({"other":1,"other":{"x":[]},"starredTags":["s"]} )", {}, {"s"}},
      {"{\"historyTags\":[\"\xe6\xa0\x87\xe7\xad\xbe\"]}", {"\xe6\xa0\x87\xe7\xad\xbe"}, {}},
  };
  for (const auto& c : ok) {
    auto f = tags_file_from_text(c.input);
    ASSERT_TRUE(f) << c.input << ": " << f.error().message();
    EXPECT_EQ(f->historyTags, c.history) << c.input;
    EXPECT_EQ(f->starredTags, c.starred) << c.input;
  }

  // Messages here are compared with their position. A third positional list is reported as
  // trailing characters, and an empty input as EOF at column 0.
  const struct {
    std::string_view input;
    std::string_view message;
  } bad[] = {
      {R"({"historyTags":[1]})", "invalid type: integer `1`, expected a string at line 1 column 17"},
      {R"([["a"],["b"],["c"]])", "trailing characters at line 1 column 14"},
      {R"([["a"],["b"],])", "trailing comma at line 1 column 14"},
      {R"({"historyTags":[],"historyTags":[]})", "duplicate field `historyTags` at line 1 column 31"},
      {R"({"starredTags":null,"starredTags":null})", "duplicate field `starredTags` at line 1 column 33"},
      {"null", "invalid type: null, expected struct TagsFile at line 1 column 4"},
      {"1", "invalid type: integer `1`, expected struct TagsFile at line 1 column 1"},
      {R"("x")", R"(invalid type: string "x", expected struct TagsFile at line 1 column 3)"},
      {"{} []", "trailing characters at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : bad) {
    auto f = tags_file_from_text(c.input);
    ASSERT_FALSE(f) << c.input;
    EXPECT_EQ(f.error().message(), c.message);
  }
}

}  // namespace
}  // namespace kavix::records
