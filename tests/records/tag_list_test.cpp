/*
 * Tests the lenient tag list reader across every reader kind through the kind harness, comparing
 * each result as written by show. Null reads as an empty list, null and "" entries are dropped,
 * whitespace and duplicates are kept, and any other element or top-level type fails with a
 * positioned message. Further tests cover the optional-string list stage before filtering, its
 * element loop on its own, and an item record dropping such entries on rewrite.
 */
#include "records/tag_list.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "json/parse.hpp"
#include "records/item_meta.hpp"
#include "records/kind_harness.hpp"

namespace kavix::records {
namespace {

using testing::Err;
using testing::Ok;
using testing::Outcome;

// Writes the list through write_string_list so results can be compared as JSON text.
std::string show(const TagList& l) {
  std::string out;
  json::StringOut o{out};
  write_string_list(o, l);
  return out;
}

// Adapts the tree reader to the harness's reader signature.
Result<TagList> from_tree(json::Value&& v) { return de_tag_list_value(std::move(v)); }

TEST(TagList, LenientRuleAcrossKinds) {
  struct Case {
    std::string input;
    Outcome want;
  };
  const std::vector<Case> cases = {
      {"null", Ok("[]")},
      {" [ ] ", Ok("[]")},
      {R"([null,"","a","",null,"b","a"])", Ok(R"(["a","b","a"])")},
      {R"([" ","\t"," x "])", Ok(R"([" ","\t"," x "])")},
      {R"(["a",null,""])", Ok(R"(["a"])")},
      {R"(["\u00e9\ud83d\ude00"])", Ok("[\"\xC3\xA9\xF0\x9F\x98\x80\"]")},
      {R"(["a",1])", Err("invalid type: integer `1`, expected a string at line 1 column 6")},
      {R"(["a",true])", Err("invalid type: boolean `true`, expected a string at line 1 column 9")},
      {R"(["a",[]])", Err("invalid type: sequence, expected a string at line 1 column 5")},
      {R"(["a",{}])", Err("invalid type: map, expected a string at line 1 column 5")},
      {R"("abc")", Err("invalid type: string \"abc\", expected a sequence at line 1 column 5")},
      {"5", Err("invalid type: integer `5`, expected a sequence at line 1 column 1")},
      {"true", Err("invalid type: boolean `true`, expected a sequence at line 1 column 4")},
      {"{}", Err("invalid type: map, expected a sequence at line 1 column 0")},
      {R"(["a",])", Err("trailing comma at line 1 column 6")},
      {"nul}", Err("expected ident at line 1 column 4")},
      {"nu", Err("EOF while parsing a value at line 1 column 2")},
      {R"(["a" "b"])", Err("expected `,` or `]` at line 1 column 6")},
      {R"(["a")", Err("EOF while parsing a list at line 1 column 4")},
      {R"([null,)", Err("EOF while parsing a value at line 1 column 6")},
      {R"(["\ud800"])", Err("unexpected end of hex escape")},
      {"[\"\xFF\"]", Err("invalid unicode code point at line 1 column 4")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    testing::expect_kinds(testing::read_all_kinds<TagList>(c.input, de_tag_list_slice, from_tree), c.want,
                          std::nullopt, show);
  }
}

TEST(TagList, TextAndBufferedFileKindsReadTheSame) {
  const std::string input = R"( [null, "", "x", " y", "x"] )";
  const TagList want = {"x", " y", "x"};
  auto text = json::read_whole<TagList>(json::Reader::text(input), de_tag_list_str);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, want);

  testing::MemFile f(input);
  // A duplicate is handed over, so the reader's takeover and MemFile each own a separate
  // descriptor.
  const int fd = ::fcntl(f.fd(), F_DUPFD_CLOEXEC, 0);  // the buffered file takes its descriptor over
  ASSERT_GE(fd, 0);
  auto file = json::read_whole<TagList>(json::Reader::file(fd), de_tag_list_reader);
  ASSERT_TRUE(file.has_value()) << file.error().display();
  EXPECT_EQ(*file, want);
}

TEST(TagList, OptionalEntriesBeforeFiltering) {
  // This stage keeps null and "" as entries; collect_non_empty_tags removes them afterwards.
  auto entries = json::read_whole<OptStringList>(json::Reader::bytes(R"(["a",null,""])"), de_opt_string_list_slice);
  ASSERT_TRUE(entries.has_value());
  const OptStringList want = {std::string("a"), std::nullopt, std::string()};
  EXPECT_EQ(*entries, want);

  json::Array arr{json::Value("a"), json::Value(), json::Value("")};
  auto tree = de_opt_string_list_value(std::move(arr));
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(*tree, want);
  EXPECT_EQ(collect_non_empty_tags(std::move(*tree)), TagList{"a"});

  // Null for the whole list is the lenient reader's business, not this one's.
  auto null_list = json::read_whole<OptStringList>(json::Reader::bytes("null"), de_opt_string_list_limited);
  ASSERT_FALSE(null_list.has_value());
  EXPECT_EQ(null_list.error().display(), "invalid type: null, expected a sequence at line 1 column 4");

  // The element loop on its own.
  auto r = json::Reader::bytes(R"(["p", null])");
  ASSERT_TRUE(r.begin_seq());
  bool first = true;
  bool has = false;
  OptString s;
  ASSERT_TRUE(next_opt_string_slice(r, first, has, s));
  ASSERT_TRUE(has);
  EXPECT_EQ(s, std::optional<std::string>("p"));
  ASSERT_TRUE(next_opt_string_slice(r, first, has, s));
  ASSERT_TRUE(has);
  EXPECT_FALSE(s.has_value());
  ASSERT_TRUE(next_opt_string_slice(r, first, has, s));
  EXPECT_FALSE(has);
  EXPECT_TRUE(r.end_seq() && r.finish());
}

TEST(TagList, ItemRecordDropsNullAndEmptyEntriesOnRewrite) {
  // The item record's tag list is filtered on reading, and its null `folders` is written back as
  // [].
  auto m = parse_item_meta_file(R"({"tags":[null,"","a"],"folders":null})");
  ASSERT_TRUE(m.has_value());
  std::string out;
  ser_item_meta_json(*m, out);
  EXPECT_NE(out.find(R"("tags":["a"],"folders":[])"), std::string::npos) << out;
}

}  // namespace
}  // namespace kavix::records
