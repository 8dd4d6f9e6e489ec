/*
 * Checks how palette colors, comment rects and item comments are read and written, both inside an
 * item record and through their own readers. It then checks ByteList storage and that lists read
 * from a file end at their final size. Read cases go through every kind the harness offers: a byte
 * reader, a depth-limited reader and a value tree. All kinds must match one expected outcome
 * unless a separate outcome is given for the tree kind. Successful reads are rendered by a writer
 * so expectations stay short JSON text, and write cases compare the compact, value-tree and
 * buffered writers and read the compact text back.
 */
#include "records/comment_palette.hpp"

#include <gtest/gtest.h>

#include "json/parse.hpp"
#include "records/item_meta.hpp"
#include "records/kind_harness.hpp"

namespace kavix::records {
namespace {

using testing::Err;
using testing::Ok;
using testing::Outcome;

// The item's palettes and comments as value trees, the way the value writer holds them.
std::string lists(const ItemMeta& m) {
  // The whole record becomes a value tree, but only its palettes and comments members are copied
  // out, so expectations never repeat the other members' defaults.
  json::Value v = ser_item_meta_to_value(m);
  json::Object out;
  for (const char* k : {"palettes", "comments"}) {
    const json::Value* e = v.as_object().find(k);
    // A member that is absent or an empty array is left out, so a record with neither list renders
    // as {}; any other value is copied under its key.
    if (e && !(e->is_array() && e->as_array().empty())) out.insert_or_assign(k, *e);
  }
  return json::to_json(json::Value(std::move(out)));
}

// One case holds the input text and the outcome expected from every read kind. When tree is set it
// replaces want for the value-tree kind, as for a repeated key, which the stream kinds reject and
// the tree kind resolves to the last value.
struct Case {
  std::string name;
  std::string input;
  Outcome want;
  std::optional<Outcome> tree = std::nullopt;
};

void run_item_cases(const std::vector<Case>& cases) {
  // Adapts item_meta_from_value to the rvalue signature the harness takes for the tree kind.
  auto from_tree = [](json::Value&& v) { return item_meta_from_value(std::move(v)); };
  for (const auto& c : cases) {
    // Prefixes any failure in this iteration with the case name and input, since all cases share
    // one test.
    SCOPED_TRACE(c.name + ": " + c.input);
    // The limited kind reads through visit_item_meta_limited, and successes from every kind are
    // rendered with lists before comparison.
    testing::expect_kinds(testing::read_all_kinds<ItemMeta>(c.input, visit_item_meta_limited, from_tree), c.want,
                          c.tree, lists);
  }
}

// The two string members a comment always writes, both empty; a comment without a rect renders as
// just these, with no rect key.
constexpr std::string_view kNoRect = R"("annotation":"","id":"")";

TEST(PaletteColorRead, InsideAnItemAcrossKinds) {
  // Shared tail of every rejected color component message.
  const std::string u8 = ", expected an unsigned 8-bit integer";
  // Components must be plain integers from 0 to 255; 1e2 and -0 are parsed as floats (100.0, -0.0)
  // and rejected as type errors. A ratio takes integers and widens them, so 40 becomes 40.0.
  // Missing keys default to [] and 0.0, but a null value fails. A palette may also be an array
  // [color, ratio] of at most two elements. Unknown keys are dropped, and one bad palette fails
  // the whole item.
  run_item_cases({
      {"four components", R"({"palettes":[{"color":[1,2,3,4],"ratio":0.5}]})",
       Ok(R"({"palettes":[{"color":[1,2,3,4],"ratio":0.5}]})")},
      {"no components", R"({"palettes":[{"color":[]}]})", Ok(R"({"palettes":[{"color":[],"ratio":0.0}]})")},
      {"missing keys", R"({"palettes":[{}]})", Ok(R"({"palettes":[{"color":[],"ratio":0.0}]})")},
      {"integer ratio", R"({"palettes":[{"ratio":40}]})", Ok(R"({"palettes":[{"color":[],"ratio":40.0}]})")},
      {"other key dropped", R"({"palettes":[{"ratio":1,"x":[1,{"a":"\u00e9"}],"color":[9]}]})",
       Ok(R"({"palettes":[{"color":[9],"ratio":1.0}]})")},
      {"component 256", R"({"palettes":[{"color":[256]}]})",
       Err("invalid value: integer `256`" + u8 + " at line 1 column 26")},
      {"component -1", R"({"palettes":[{"color":[-1]}]})", Err("invalid value: integer `-1`" + u8)},
      {"component 1.5", R"({"palettes":[{"color":[1.5]}]})", Err("invalid type: floating point `1.5`" + u8)},
      {"component 255.0", R"({"palettes":[{"color":[255.0]}]})", Err("invalid type: floating point `255.0`" + u8)},
      {"component 1e2", R"({"palettes":[{"color":[1e2]}]})", Err("invalid type: floating point `100.0`" + u8)},
      {"component -0", R"({"palettes":[{"color":[-0]}]})", Err("invalid type: floating point `-0.0`" + u8)},
      {"component text", R"({"palettes":[{"color":["x"]}]})", Err("invalid type: string \"x\"" + u8)},
      {"color null", R"({"palettes":[{"color":null}]})", Err("invalid type: null, expected a sequence")},
      {"ratio null", R"({"palettes":[{"ratio":null}]})", Err("invalid type: null, expected a 64-bit float")},
      {"color twice", R"({"palettes":[{"color":[1],"color":[2]}]})",
       Err("duplicate field `color` at line 1 column 33"), Ok(R"({"palettes":[{"color":[2],"ratio":0.0}]})")},
      {"positional empty", R"({"palettes":[[]]})", Ok(R"({"palettes":[{"color":[],"ratio":0.0}]})")},
      {"positional list only", R"({"palettes":[[[1,2]]]})", Ok(R"({"palettes":[{"color":[1,2],"ratio":0.0}]})")},
      {"positional both", R"({"palettes":[[[3],0.25]]})", Ok(R"({"palettes":[{"color":[3],"ratio":0.25}]})")},
      {"positional too long", R"({"palettes":[[[1],0.5,3]]})", Err("trailing characters at line 1 column 23"),
       Err("invalid length 3, expected fewer elements in array")},
      {"positional trailing comma", R"({"palettes":[[[1],0.5,]]})", Err("trailing comma"),
       Err("trailing comma")},
      // A skipped value is checked for syntax only and takes no nesting budget;
      // the tree kind parses it whole first.
      {"skipped key not UTF-8", "{\"palettes\":[{\"x\":\"\xFF\"}]}",
       Ok(R"({"palettes":[{"color":[],"ratio":0.0}]})"), Err("invalid unicode code point")},
      {"skipped key deeply nested", R"({"palettes":[{"x":)" + std::string(200, '[') + std::string(200, ']') + "}]}",
       Ok(R"({"palettes":[{"color":[],"ratio":0.0}]})"), Err("recursion limit exceeded")},
      {"element a string", R"({"palettes":["s"]})",
       Err("invalid type: string \"s\", expected struct PaletteColor at line 1 column 16")},
      {"one bad among many", R"({"palettes":[{"color":[1]},{"color":[2]},{"color":[300]}]})",
       Err("invalid value: integer `300`" + u8)},
  });
}

TEST(ItemCommentRead, InsideAnItemAcrossKinds) {
  // The rendering of a rect whose four members are all 0.0.
  const std::string zero_rect = R"("rect":{"height":0.0,"width":0.0,"x":0.0,"y":0.0})";
  // An absent or null rect leaves the comment without one, while an empty object or [] sets a zero
  // rect. A positional rect fills x, y, width and height in that order, so [1,2] gives x 1.0 and y
  // 2.0, and a fifth element fails. A null rect still counts as set, so a second rect key is a
  // duplicate. Unknown keys inside a rect are dropped, but on a comment they are kept as extras. A
  // repeated extra keeps its last value without error, and an extra with bad UTF-8 fails in every
  // kind.
  run_item_cases({
      {"empty comment", R"({"comments":[{}]})", Ok(R"({"comments":[{)" + std::string(kNoRect) + "}]}")},
      {"rect missing", R"({"comments":[{"id":"c"}]})", Ok(R"({"comments":[{"annotation":"","id":"c"}]})")},
      {"rect null", R"({"comments":[{"rect":null}]})", Ok(R"({"comments":[{)" + std::string(kNoRect) + "}]}")},
      {"rect positional two", R"({"comments":[{"rect":[1,2]}]})",
       Ok(R"({"comments":[{)" + std::string(kNoRect) +
          R"(,"rect":{"height":0.0,"width":0.0,"x":1.0,"y":2.0}}]})")},
      {"rect positional empty", R"({"comments":[{"rect":[]}]})",
       Ok(R"({"comments":[{)" + std::string(kNoRect) + "," + zero_rect + "}]}")},
      {"rect positional five", R"({"comments":[{"rect":[1,2,3,4,5]}]})", Err("trailing characters"),
       Err("invalid length 5, expected fewer elements in array")},
      {"rect object other key", R"({"comments":[{"rect":{"w":1,"height":2}}]})",
       Ok(R"({"comments":[{)" + std::string(kNoRect) + R"(,"rect":{"height":2.0,"width":0.0,"x":0.0,"y":0.0}}]})")},
      {"rect null then rect", R"({"comments":[{"rect":null,"rect":{}}]})",
       Err("duplicate field `rect` at line 1 column 32"),
       Ok(R"({"comments":[{)" + std::string(kNoRect) + "," + zero_rect + "}]}")},
      {"rect a boolean", R"({"comments":[{"rect":true}]})", Err("invalid type: boolean `true`, expected struct CommentRect")},
      {"rect x text", R"({"comments":[{"rect":{"x":"1"}}]})", Err("invalid type: string \"1\", expected a 64-bit float")},
      {"id null", R"({"comments":[{"id":null}]})", Err("invalid type: null, expected a string")},
      {"annotation number", R"({"comments":[{"annotation":1}]})", Err("invalid type: integer `1`, expected a string")},
      {"extras kept with null", R"({"comments":[{"zeta":1,"alpha":null}]})",
       Ok(R"({"comments":[{"alpha":null,"annotation":"","id":"","zeta":1}]})")},
      {"extra repeated", R"({"comments":[{"x":1,"x":2}]})", Ok(R"({"comments":[{"annotation":"","id":"","x":2}]})")},
      {"named repeated", R"({"comments":[{"annotation":"a","annotation":"b"}]})",
       Err("duplicate field `annotation`"), Ok(R"({"comments":[{"annotation":"b","id":""}]})")},
      {"comment as array", R"({"comments":[[]]})",
       Err("invalid type: sequence, expected struct ItemComment at line 1 column 13")},
      {"one bad among many", R"({"comments":[{},{"id":"x"},{"id":7}]})",
       Err("invalid type: integer `7`, expected a string")},
      {"extra bad UTF-8", "{\"comments\":[{\"x\":\"\xC3\"}]}", Err("invalid unicode code point")},
  });
}

template <class T, class Read, class FromValue>
testing::KindResults<T> kinds(std::string_view input, Read read, FromValue from_value) {
  return testing::read_all_kinds<T>(input, read, from_value);
}

TEST(CommentRecordsRead, StandaloneReadersOfEachRecord) {
  // Renders a palette with the compact writer, whose key order is color then ratio.
  auto show_palette = [](const PaletteColor& p) {
    std::string s;
    ser_palette_color_json(p, s);
    return s;
  };
  auto pal = [](std::string_view in) {
    return kinds<PaletteColor>(in, visit_palette_color_slice,
                               [](json::Value&& v) { return palette_color_from_value(std::move(v)); });
  };
  // The positional form [color, ratio] read on its own.
  testing::expect_kinds(pal(R"([[1,2,3],0.5])"), Ok(R"({"color":[1,2,3],"ratio":0.5})"), std::nullopt, show_palette);
  // The stream error's column points just past the null, at column 4.
  testing::expect_kinds(pal("null"), Err("invalid type: null, expected struct PaletteColor at line 1 column 4"),
                        std::nullopt, show_palette);

  auto show_rect = [](const CommentRect& r) {
    std::string s;
    ser_comment_rect_json(r, s);
    return s;
  };
  auto rect = [](std::string_view in) {
    return kinds<CommentRect>(in, visit_comment_rect_limited,
                              [](json::Value&& v) { return comment_rect_from_value(std::move(v)); });
  };
  // Keys arrive in any order; the compact writer always emits x, y, width, height and writes
  // integers as floats.
  testing::expect_kinds(rect(R"({"height":4,"y":2,"x":1,"width":3})"), Ok(R"({"x":1.0,"y":2.0,"width":3.0,"height":4.0})"),
                        std::nullopt, show_rect);
  // A null coordinate fails rather than defaulting; {"x":null is 9 bytes, hence column 9.
  testing::expect_kinds(rect(R"({"x":null})"), Err("invalid type: null, expected a 64-bit float at line 1 column 9"),
                        std::nullopt, show_rect);

  auto show_comment = [](const ItemComment& c) {
    std::string s;
    ser_item_comment_json(c, s);
    return s;
  };
  auto comment = [](std::string_view in) {
    return kinds<ItemComment>(in, visit_item_comment_slice,
                              [](json::Value&& v) { return visit_item_comment_value(std::move(v)); });
  };
  // The compact writer puts id, annotation and rect first, then extras in byte order (alpha before
  // zeta); the one-element rect sets only x.
  testing::expect_kinds(comment(R"({"zeta":[1],"rect":[1],"alpha":"a","id":"i"})"),
                        Ok(R"({"id":"i","annotation":"","rect":{"x":1.0,"y":0.0,"width":0.0,"height":0.0},"alpha":"a","zeta":[1]})"),
                        std::nullopt, show_comment);
  // A top-level string is not a comment, and the column points just past its closing quote.
  testing::expect_kinds(comment(R"("c")"), Err("invalid type: string \"c\", expected struct ItemComment at line 1 column 3"),
                        std::nullopt, show_comment);

  // The list readers, on their own.
  auto list = json::read_whole<std::vector<PaletteColor>>(json::Reader::bytes(R"([{"color":[1]}, [[2],1]])"),
                                                          de_palette_color_list_slice);
  ASSERT_TRUE(list.has_value()) << list.error().display();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].color, std::vector<uint8_t>{2});
  // The byte list converter accepts 255, the top of the component range.
  auto bytes = de_byte_list_value(json::Value(json::Array{json::Value(1), json::Value(255)}));
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, (std::vector<uint8_t>{1, 255}));
}

TEST(CommentRecordsWrite, CompactValueAndBufferedForms) {
  ItemComment c;
  // The quote in the id checks that the writers escape it.
  c.id = "c\"1";
  // Members go in x, y, width, height order, as the expected text shows: 1e16 writes as 1e+16,
  // -0.0 keeps its sign and 2 becomes 2.0.
  c.rect = CommentRect{0.5, 1e16, -0.0, 2};
  // set_extra returns false for keys naming a member (rect and id below), so only zeta and alpha
  // are stored.
  ASSERT_TRUE(c.set_extra("zeta", json::Value()));
  ASSERT_TRUE(c.set_extra("alpha", json::Value(-3)));
  EXPECT_FALSE(c.set_extra("rect", json::Value(1)));
  EXPECT_FALSE(c.set_extra("id", json::Value("x")));
  EXPECT_EQ(c.extra().size(), 2u);

  std::string compact;
  // The compact writer emits named members in a fixed order and the extras after them in byte
  // order.
  ser_item_comment_json(c, compact);
  EXPECT_EQ(compact,
            R"({"id":"c\"1","annotation":"","rect":{"x":0.5,"y":1e+16,"width":-0.0,"height":2.0},"alpha":-3,"zeta":null})");
  // The value writer orders every key by bytes, so the extra alpha leads and rect's own keys are
  // sorted too.
  EXPECT_EQ(json::to_json(ser_item_comment_to_value(c)),
            R"({"alpha":-3,"annotation":"","id":"c\"1","rect":{"height":2.0,"width":-0.0,"x":0.5,"y":1e+16},"zeta":null})");

  // Ratio 40 writes as 40.0.
  PaletteColor p{{0, 128, 255}, 40};
  std::string pc;
  ser_palette_color_json(p, pc);
  EXPECT_EQ(pc, R"({"color":[0,128,255],"ratio":40.0})");
  // For a palette both writers agree, since color sorts before ratio in either order.
  EXPECT_EQ(json::to_json(ser_palette_color_to_value(p)), pc);

  // The FileWriter lives in an inner scope and is flushed before the file contents are read.
  testing::MemFile f("");
  {
    json::FileWriter w(f.fd());
    ASSERT_TRUE(ser_item_comment_buffered(c, w).has_value());
    ASSERT_TRUE(ser_palette_color_buffered(p, w).has_value());
    ASSERT_TRUE(ser_comment_rect_buffered(*c.rect, w).has_value());
    ASSERT_TRUE(w.flush().has_value());
  }
  std::string rect;
  ser_comment_rect_json(*c.rect, rect);
  // The three buffered writes land back to back with no separator, matching the compact writer's
  // bytes.
  EXPECT_EQ(f.contents(), compact + pc + rect);

  // Written and read back: the same comment.
  auto back = json::read_whole<ItemComment>(json::Reader::bytes(compact), visit_item_comment_slice);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == c);
  // These names fill the "expected struct ..." part of type errors.
  EXPECT_EQ(expecting_item_comment(), "struct ItemComment");
  EXPECT_EQ(expecting_comment_rect(), "struct CommentRect");
  EXPECT_EQ(expecting_palette_color(), "struct PaletteColor");
}

}  // namespace
}  // namespace kavix::records

namespace kavix::records {
namespace {

// The inline space ends at 14 components; past it the list moves to the heap
// and grows at powers of two, so the lengths around each step are the risky ones.
TEST(ByteListStorage, EveryLengthAcrossTheInlineAndHeapStepsKeepsItsBytes) {
  // 13, 14 and 15 sit at the inline edge, 16, 17 and 31 to 33 at two heap growth steps, and 0 and
  // 300 bracket them.
  for (const size_t n : {0, 1, 3, 13, 14, 15, 16, 17, 31, 32, 33, 300}) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> want;
    ByteList list;
    for (size_t i = 0; i < n; ++i) {
      // Each byte is i*7+1 truncated to 8 bits, so index 0 gives 1 and index 1 gives 8; with n
      // 300, index 37 wraps 260 to 4.
      const auto b = static_cast<uint8_t>(i * 7 + 1);
      want.push_back(b);
      list.push_back(b);
    }
    ASSERT_EQ(list.size(), n);
    EXPECT_EQ(list.empty(), n == 0);
    EXPECT_EQ(list, want);
    // Built from a std::vector, a list compares equal to one built by push_back.
    EXPECT_EQ(ByteList(want), list);

    ByteList copy = list;  // deep: changing one leaves the other
    copy.push_back(0xEE);
    EXPECT_EQ(list, want);
    EXPECT_EQ(copy.size(), n + 1);
    // Index n is the appended byte, past the original contents.
    EXPECT_EQ(copy[n], 0xEE);

    ByteList assigned{9, 9};
    // Assigning a list of any length over a two-byte one replaces its contents.
    assigned = copy;
    EXPECT_EQ(assigned, copy);
    assigned = assigned;  // self-assignment keeps the bytes
    EXPECT_EQ(assigned, copy);

    ByteList moved = std::move(copy);
    EXPECT_EQ(moved.size(), n + 1);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from list is empty
    copy.push_back(5);          // and still usable
    EXPECT_EQ(copy, std::vector<uint8_t>{5});

    ByteList target{1, 2, 3};
    // Move assignment replaces the three bytes target held with the moved list.
    target = std::move(moved);
    EXPECT_EQ(target.size(), n + 1);
    // Only the first n bytes are compared; the last one is the 0xEE appended to copy before it was
    // moved.
    EXPECT_TRUE(std::equal(want.begin(), want.end(), target.begin()));

    // A cleared list must accept new bytes afterwards.
    target.clear();
    EXPECT_TRUE(target.empty());
    target.push_back(4);
    EXPECT_EQ(target, std::vector<uint8_t>{4});
  }
  // Equality needs equal length as well as equal bytes.
  EXPECT_FALSE((ByteList{1, 2} == ByteList{1, 2, 3}));
  EXPECT_FALSE((ByteList{1, 2, 4} == ByteList{1, 2, 3}));
}

// Records live for the whole session: a list read from a file is allocated
// at its final size, with no growth slack left behind.
TEST(ItemListsRead, ListsAreAllocatedAtTheirFinalSize) {
  // The checks below demand capacity equal to size exactly, for lengths mostly between powers of
  // two.
  for (const size_t n : {1, 2, 3, 5, 9, 17}) {
    SCOPED_TRACE(n);
    std::string tags, palettes;
    for (size_t i = 0; i < n; ++i) {
      // Builds "tag0","tag1",... with a comma before all but the first.
      tags += (i ? ",\"" : "\"") + std::string("tag") + std::to_string(i) + "\"";
      palettes += (i ? "," : "") + std::string("{\"color\":[1,2,") + std::to_string(i) + "],\"ratio\":1.5}";
    }
    // The tags list gets an extra null and empty string, which reading drops. Tags still has n
    // entries, and its capacity of n shows the allocation counts only kept entries.
    auto m = parse_item_meta_file("{\"tags\":[" + tags + ",null,\"\"],\"folders\":[" + tags + "],\"palettes\":[" +
                                  palettes + "]}");
    ASSERT_TRUE(m) << m.error().display();
    ASSERT_EQ(m->tags.size(), n);
    EXPECT_EQ(m->tags.back(), "tag" + std::to_string(n - 1));
    EXPECT_EQ(m->tags.capacity(), n);
    EXPECT_EQ(m->folders.capacity(), n);
    ASSERT_EQ(m->palettes.size(), n);
    EXPECT_EQ(m->palettes.capacity(), n);
    // The last palette's third component is n-1.
    EXPECT_EQ(m->palettes.back().color, (std::vector<uint8_t>{1, 2, static_cast<uint8_t>(n - 1)}));
  }
}

}  // namespace
}  // namespace kavix::records
