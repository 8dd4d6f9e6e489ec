/*
 * Checks the ItemMeta record. Reads go through the byte reader, the depth-limited reader and the
 * value tree, covering defaults, nulls under each named key, number ranges, duplicate keys, syntax
 * errors with their positions and the nesting budget. Writes pin the fourteen always-written
 * members, optional members only when set, catch-all keys after them in byte order and non-finite
 * floats as null. They also check round trips, the value writer and the buffered file writer,
 * including its failure report. The field-id table, the guard that keeps member names out of the
 * catch-all and deep copies of tree members come last.
 */
#include "records/item_meta.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/parse.hpp"
#include "json/writer.hpp"
#include "records/kind_harness.hpp"

namespace kavix::records {
namespace {

using testing::Err;
using testing::Ok;
using testing::Outcome;

Result<ItemMeta> from_tree(json::Value&& v) { return item_meta_from_value(std::move(v)); }

// The record as its value tree with the members that hold their defaults left
// out: short expectations that still cover every member and catch-all key.
std::string sparse(const ItemMeta& m) {
  // Renders the record as a value tree and removes each key whose value equals a default record's,
  // so {"star":9} renders as just that key. Set optional members and catch-all keys are absent
  // from the default tree and always stay.
  json::Value v = ser_item_meta_to_value(m);
  const json::Value d = ser_item_meta_to_value(ItemMeta{});
  for (const auto& [k, dv] : d.as_object()) {
    const json::Value* got = v.as_object().find(k);
    if (got && *got == dv) v.as_object().erase(k);
  }
  return json::to_json(v);
}

// Reads one input through all three kinds; the limited kind uses visit_item_meta_limited.
testing::KindResults<ItemMeta> read_kinds(std::string_view input) {
  return testing::read_all_kinds<ItemMeta>(input, visit_item_meta_limited, from_tree);
}

std::string write(const ItemMeta& m) {
  std::string out;
  ser_item_meta_json(m, out);
  return out;
}

// On a failed read it records a test failure and returns a default record so the test can carry
// on.
ItemMeta must_read(std::string_view input) {
  auto r = parse_item_meta_file(input);
  EXPECT_TRUE(r.has_value()) << r.error().display();
  return r ? *r : ItemMeta{};
}

struct Case {
  std::string name;
  std::string input;
  Outcome want;
  std::optional<Outcome> tree = std::nullopt;
};

void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.input);
    testing::expect_kinds(read_kinds(c.input), c.want, c.tree, sparse);
  }
}

// The fourteen members written even when they hold defaults; optional members follow only when
// set.
constexpr std::string_view kEmptyWritten =
    R"({"id":"","name":"","ext":"","size":0,"width":0,"height":0,"tags":[],"folders":[],)"
    R"("isDeleted":false,"url":"","annotation":"","modificationTime":0,"lastModified":0,"palettes":[]})";

TEST(ItemMetaWrite, EmptyRecordIsTheFourteenAlwaysWrittenMembers) {
  const std::string out = write(ItemMeta{});
  EXPECT_EQ(out, kEmptyWritten);
  // The 176-byte length pins the exact form.
  EXPECT_EQ(out.size(), 176u);
  EXPECT_EQ(write(must_read("{}")), kEmptyWritten);
}

TEST(ItemMetaRead, EdgeCasesAgreeAcrossKinds) {
  // Null reads as empty for tags but fails for palettes and comments, and a null sourceImageUrl is
  // absent while "" is present. The parser turns -0 and integers past 2^64-1 into floats, which
  // integer members reject as type errors, while 1e400 fails earlier as out of range. Integers
  // widen under float members (3 to 3.0). A null first value still makes a repeat a duplicate.
  // Keys match case-sensitively after escape decoding, so Name is a catch-all key. Form feed and a
  // byte-order mark are not white space. The tree kind can name a different bad member, as with
  // width and height.
  run_cases({
      {"empty object", "{}", Ok("{}")},
      {"white space around", " \t\r\n{}\n\t ", Ok("{}")},
      {"tags null", R"({"tags":null})", Ok("{}")},
      {"palettes null", R"({"palettes":null})",
       Err("invalid type: null, expected a sequence at line 1 column 16")},
      {"comments null", R"({"comments":null})",
       Err("invalid type: null, expected a sequence at line 1 column 16")},
      {"comments empty", R"({"comments":[]})", Ok("{}")},
      {"sourceImageUrl null", R"({"sourceImageUrl":null})", Ok("{}")},
      {"sourceImageUrl empty", R"({"sourceImageUrl":""})", Ok(R"({"sourceImageUrl":""})")},
      {"medium empty", R"({"medium":""})", Ok(R"({"medium":""})")},
      {"orientation null", R"({"orientation":null})", Ok("{}")},
      {"orientation 6", R"({"orientation":6})", Ok(R"({"orientation":6})")},
      {"fontMetas nested", R"({"fontMetas":{"a":[1,2]}})", Ok(R"({"fontMetas":{"a":[1,2]}})")},
      {"star 9", R"({"star":9})", Ok(R"({"star":9})")},
      {"star -1", R"({"star":-1})",
       Err("invalid value: integer `-1`, expected an unsigned 32-bit integer at line 1 column 10")},
      {"star 1.5", R"({"star":1.5})",
       Err("invalid type: floating point `1.5`, expected an unsigned 32-bit integer at line 1 column 11")},
      {"star 4294967296", R"({"star":4294967296})",
       Err("invalid value: integer `4294967296`, expected an unsigned 32-bit integer at line 1 column 18")},
      {"star text", R"({"star": "3"})",
       Err("invalid type: string \"3\", expected an unsigned 32-bit integer at line 1 column 12")},
      {"size -1", R"({"size": -1})",
       Err("invalid value: integer `-1`, expected an unsigned 64-bit integer at line 1 column 11")},
      {"size -0", R"({"size":-0})",
       Err("invalid type: floating point `-0.0`, expected an unsigned 64-bit integer at line 1 column 10")},
      {"size 2^64", R"({"size":18446744073709551616})",
       Err("invalid type: floating point `1.8446744073709552e+19`, expected an unsigned 64-bit integer "
           "at line 1 column 28")},
      {"size 2^64-1", R"({"size":18446744073709551615})", Ok(R"({"size":18446744073709551615})")},
      {"width 1.0", R"({"width": 1.0})",
       Err("invalid type: floating point `1.0`, expected an unsigned 32-bit integer at line 1 column 13")},
      {"width 100.0", R"({"width":100.0})",
       Err("invalid type: floating point `100.0`, expected an unsigned 32-bit integer")},
      {"width 1e3", R"({"width":1e3})",
       Err("invalid type: floating point `1000.0`, expected an unsigned 32-bit integer")},
      {"isDeleted 1", R"({"isDeleted": 1})",
       Err("invalid type: integer `1`, expected a boolean at line 1 column 15")},
      {"modificationTime 2^63", R"({"modificationTime":9223372036854775808})",
       Err("invalid value: integer `9223372036854775808`, expected a signed 64-bit integer at line 1 column 39")},
      {"lastModified negative", R"({"lastModified":-9223372036854775808})",
       Ok(R"({"lastModified":-9223372036854775808})")},
      {"duration integer", R"({"duration":3})", Ok(R"({"duration":3.0})")},
      {"duration 1e400", R"({"duration":1e400})", Err("number out of range at line 1 column 17")},
      {"bpm text", R"({"bpm":"x"})", Err("invalid type: string \"x\", expected a 64-bit float")},
      {"duplicate id", R"({"id":"a","id":"b"})", Err("duplicate field `id` at line 1 column 14"),
       Ok(R"({"id":"b"})")},
      {"duplicate id escaped", R"({"id":"a","\u0069d" :"b"})", Err("duplicate field `id` at line 1 column 20"),
       Ok(R"({"id":"b"})")},
      {"duplicate after null", R"({"sourceImageUrl":null,"sourceImageUrl":"x"})",
       Err("duplicate field `sourceImageUrl` at line 1 column 39"), Ok(R"({"sourceImageUrl":"x"})")},
      {"catch-all repeated", R"({"k":1,"k":2})", Ok(R"({"k":2})")},
      {"empty key", R"({"":null,"a":1})", Ok(R"({"":null,"a":1})")},
      {"Name is catch-all", R"({"Name":"x"})", Ok(R"({"Name":"x"})")},
      {"escaped name", R"({"na\u006de":"x"})", Ok(R"({"name":"x"})")},
      {"first wrong member", R"({"width":"a","height":"b"})",
       Err("invalid type: string \"a\", expected an unsigned 32-bit integer at line 1 column 12"),
       Err("invalid type: string \"b\", expected an unsigned 32-bit integer")},
      {"top-level array", "[]", Err("invalid type: sequence, expected struct ItemMeta at line 1 column 0")},
      {"top-level string", R"("x")", Err("invalid type: string \"x\", expected struct ItemMeta at line 1 column 3")},
      {"top-level null", " null", Err("invalid type: null, expected struct ItemMeta at line 1 column 5")},
      {"second object", "{} {}", Err("trailing characters at line 1 column 4")},
      {"form feed", "\f{}", Err("expected value at line 1 column 1")},
      {"byte-order mark", "\xEF\xBB\xBF{}", Err("expected value at line 1 column 1")},
      {"empty input", "", Err("EOF while parsing a value at line 1 column 0")},
      {"white space only", "  \n ", Err("EOF while parsing a value at line 2 column 1")},
      {"catch-all bad UTF-8", "{\"x\":\"\xFF\"}", Err("invalid unicode code point at line 1 column 8")},
      {"catch-all malformed", R"({"x":[1,]})", Err("trailing comma at line 1 column 9")},
      {"trailing comma in object", R"({"id":"a",})", Err("trailing comma at line 1 column 11")},
      {"missing colon", R"({"id" "a"})", Err("expected `:` at line 1 column 7")},
      {"key not a string", R"({1:2})", Err("key must be a string at line 1 column 2")},
      {"unclosed", R"({"id":"a")", Err("EOF while parsing an object at line 1 column 9")},
      {"bad separator", R"({"id":"a"])", Err("expected `,` or `}` at line 1 column 10")},
      {"literal breaks off", R"({"isDeleted":fals3})", Err("expected ident at line 1 column 18")},
  });
}

TEST(ItemMetaRead, NullUnderEachNamedKey) {
  // Empty expected text: null reads as the member's absent or empty value.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"id", "a string"}, {"name", "a string"}, {"ext", "a string"},
      {"size", "an unsigned 64-bit integer"}, {"width", "an unsigned 32-bit integer"},
      {"height", "an unsigned 32-bit integer"}, {"tags", ""}, {"folders", ""},
      {"isDeleted", "a boolean"}, {"url", "a string"}, {"sourceImageUrl", ""},
      {"annotation", "a string"}, {"modificationTime", "a signed 64-bit integer"},
      {"lastModified", "a signed 64-bit integer"}, {"palettes", "a sequence"}, {"btime", ""},
      {"mtime", ""}, {"orientation", ""}, {"duration", ""}, {"noThumbnail", ""}, {"deletedTime", ""},
      {"star", ""}, {"pinned", ""}, {"bpm", ""}, {"comments", "a sequence"}, {"fontMetas", ""},
      {"rawMetas", ""}, {"medium", ""},
  };
  // Every named member must appear in the table, so a member added without a row fails here.
  ASSERT_EQ(table.size(), kItemMetaFieldCount);
  std::vector<Case> cases;
  for (const auto& [key, expected] : table) {
    const std::string input = "{\"" + key + "\":null}";
    // The error points just past the null: {" is 2 bytes, then the key, then ": and null add 6, so
    // id gives column 10.
    const std::string col = std::to_string(key.size() + 8);
    cases.push_back({key, input,
                     expected.empty() ? Ok("{}")
                                      : Err("invalid type: null, expected " + expected + " at line 1 column " + col)});
  }
  run_cases(cases);
}

TEST(ItemMetaRead, EveryNamedKeyTwiceIsADuplicate) {
  // A sample value per key; null where null is accepted, so the member counts
  // as set even when its first value was null.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"id", R"("a")"}, {"name", R"("a")"}, {"ext", R"("a")"}, {"size", "1"}, {"width", "1"},
      {"height", "1"}, {"tags", "null"}, {"folders", "[]"}, {"isDeleted", "true"}, {"url", R"("")"},
      {"sourceImageUrl", "null"}, {"annotation", R"("")"}, {"modificationTime", "-1"},
      {"lastModified", "1"}, {"palettes", "[]"}, {"btime", "null"}, {"mtime", "2"},
      {"orientation", "null"}, {"duration", "null"}, {"noThumbnail", "false"}, {"deletedTime", "null"},
      {"star", "null"}, {"pinned", "null"}, {"bpm", "1.5"}, {"comments", "[]"}, {"fontMetas", "null"},
      {"rawMetas", "{}"}, {"medium", "null"},
  };
  // The same count guard keeps the table covering every named member.
  ASSERT_EQ(table.size(), kItemMetaFieldCount);
  for (const auto& [key, value] : table) {
    SCOPED_TRACE(key);
    const std::string once = "{\"" + key + "\":" + value;
    // The second key is followed by a space before its colon, which moves the reported column.
    const std::string input = once + ",\"" + key + "\" :" + value + "}";
    auto k = read_kinds(input);
    // Points after the second key and the space behind it.
    const std::string col = std::to_string(once.size() + 1 + key.size() + 2 + 1);
    ASSERT_FALSE(k.bytes.has_value());
    EXPECT_EQ(k.bytes.error().display(), "duplicate field `" + key + "` at line 1 column " + col);
    ASSERT_FALSE(k.limited.has_value());
    // The limited reader's position differs, so only its text is compared.
    EXPECT_EQ(testing::strip_position(k.limited.error().display()), "duplicate field `" + key + "`");
    ASSERT_TRUE(k.tree.has_value()) << k.tree.error().display();
    auto single = parse_item_meta_file(once + "}");
    ASSERT_TRUE(single.has_value());
    // The tree kind keeps the later value; both values are the same, so it equals reading the key
    // once.
    EXPECT_TRUE(*k.tree == *single);
  }
}

TEST(ItemMetaRead, StreamPointsOneFurtherAfterLookAhead) {
  const std::string input = R"({"size":-1})";
  auto k = read_kinds(input);
  ASSERT_FALSE(k.bytes || k.limited);
  const std::string msg = "invalid value: integer `-1`, expected an unsigned 64-bit integer";
  // The byte reader points at the end of the offending number, and the limited reader one column
  // further, after looking at the next character.
  EXPECT_EQ(k.bytes.error().display(), msg + " at line 1 column 10");
  EXPECT_EQ(k.limited.error().display(), msg + " at line 1 column 11");

  auto nl = read_kinds("{\"size\":-1\n}");
  ASSERT_FALSE(nl.bytes || nl.limited);
  EXPECT_EQ(nl.bytes.error().display(), msg + " at line 1 column 10");
  EXPECT_EQ(nl.limited.error().display(), msg + " at line 2 column 0");
}

TEST(ItemMetaRead, NestingBudgetCountsTheRecordsOwnObject) {
  // Builds {"key": followed by the given number of nested empty arrays.
  auto nested = [](const std::string& key, int arrays) {
    return "{\"" + key + "\":" + std::string(static_cast<size_t>(arrays), '[') +
           std::string(static_cast<size_t>(arrays), ']') + "}";
  };
  // A catch-all key, an optional tree member and a named tree member share one budget.
  for (const std::string key : {"extra", "orientation", "rawMetas"}) {
    SCOPED_TRACE(key);
    // 1 object + 126 arrays = 127 levels.
    auto ok = read_kinds(nested(key, 126));
    EXPECT_TRUE(ok.bytes && ok.limited && ok.tree);
    // The error points at the 127th '[', the 128th level. {"key": is the key length + 4 bytes, so
    // extra gives 9 + 127 = 136, the same for 127 and 200 arrays.
    const std::string at = " at line 1 column " + std::to_string(key.size() + 4 + 127);
    for (int arrays : {127, 200}) {
      testing::expect_kinds(read_kinds(nested(key, arrays)), Err("recursion limit exceeded" + at), std::nullopt,
                            sparse);
    }
  }
}

TEST(ItemMetaRead, ReaderStopsAfterTheRecord) {
  // The record reader leaves the rest of the input to its caller.
  const std::string input = R"({"id":"a"} , {"id":"b"})";
  auto r = json::Reader::bytes(input);
  ItemMeta m;
  // parse_item_meta_slice stops after the closing brace and leaves the rest unread.
  ASSERT_TRUE(parse_item_meta_slice(r, m));
  EXPECT_EQ(m.id, "a");
  // skip_ws returns the next non-space character, which eat then consumes.
  EXPECT_EQ(r.skip_ws(), ',');
  r.eat();
  // The same record is read into again, and its id is overwritten.
  ASSERT_TRUE(parse_item_meta_slice(r, m));
  EXPECT_EQ(m.id, "b");
  // finish succeeds here because nothing is left after the second record.
  EXPECT_TRUE(r.finish());
}

TEST(ItemMetaRead, TreeKindRejectsNonObjects) {
  // Arrays, strings, null and numbers all fail with the struct name and carry no position.
  for (auto v : {json::Value(json::Array{}), json::Value("x"), json::Value(), json::Value(uint64_t{3})}) {
    auto r = item_meta_from_value(std::move(v));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().ends_with(", expected struct ItemMeta")) << r.error().message();
    EXPECT_FALSE(testing::has_position(r.error().message()));
  }
  // A float node fails an integer member whatever its value.
  json::Object o;
  o.insert_or_assign("star", json::Value(3.0));
  auto r = item_meta_from_value(json::Value(std::move(o)));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "invalid type: floating point `3.0`, expected an unsigned 32-bit integer");
}

TEST(ItemMetaWrite, CatchAllKeysFollowNamedMembersInByteOrder) {
  // The catch-all keys include an empty key, keys differing in case and non-ASCII bytes; id is
  // named and fills its member instead.
  ItemMeta m = must_read("{\"\xC3\xA9\":0,\"zeta\":1,\"Zed\":[true],\"alpha\":{\"b\":1,\"a\":null},\"id\":\"x\",\"\":\"e\"}");
  std::string want(kEmptyWritten);
  // Swaps the empty id (7 bytes) for "x" and drops the closing brace so extras can be appended.
  want.replace(want.find(R"("id":"")"), 7, R"("id":"x")");
  want.pop_back();
  // Byte order puts the empty key first and Zed before alpha, and nested keys are sorted too.
  want += R"(,"":"e","Zed":[true],"alpha":{"a":null,"b":1},"zeta":1)";
  want += ",\"\xC3\xA9\":0}";  // non-ASCII bytes sort after ASCII
  EXPECT_EQ(write(m), want);
}

TEST(ItemMetaWrite, OptionalMembersAndNonFiniteFloats) {
  ItemMeta m;
  // Infinity and NaN have no JSON number form and come out as null; star 0 and pinned false are
  // set values and are written.
  m.bpm = std::numeric_limits<double>::infinity();
  m.duration = std::nan("");
  m.star = 0;
  m.pinned = false;
  m.comments.push_back(ItemComment{});
  std::string want(kEmptyWritten);
  want.pop_back();
  // Set optionals follow palettes in member order, and a default comment writes only id and
  // annotation.
  want += R"(,"duration":null,"star":0,"pinned":false,"bpm":null,"comments":[{"id":"","annotation":""}]})";
  EXPECT_EQ(write(m), want);

  // Reading the nulls back leaves bpm and duration absent, while star keeps its 0.
  ItemMeta back = must_read(write(m));
  EXPECT_FALSE(back.bpm.has_value());
  EXPECT_FALSE(back.duration.has_value());
  EXPECT_EQ(back.star, std::optional<uint32_t>(0));

  // The value writer keeps the bpm key, holding null.
  json::Value tree = ser_item_meta_to_value(m);
  ASSERT_NE(tree.as_object().find("bpm"), nullptr);
  EXPECT_TRUE(tree.as_object().find("bpm")->is_null());
}

// Sets every member plus catch-all keys, with boundary integers, a null and an empty string in
// tags, a positional palette and rect, and escapes.
constexpr std::string_view kRich = R"({
  "id":"K1","name":"图片 \"one\"","ext":"png","size":18446744073709551615,"width":4294967295,
  "height":7,"tags":["a",null,"","b"],"folders":["F"],"isDeleted":true,"url":"http://x/y",
  "sourceImageUrl":"s","annotation":"tab\there","modificationTime":-5,"lastModified":9223372036854775807,
  "palettes":[{"color":[1,2,3],"ratio":40},[[255],0.25]],"btime":1,"mtime":-2,"orientation":[1,{"z":1,"a":2}],
  "duration":2.5,"noThumbnail":false,"deletedTime":3,"star":5,"pinned":true,"bpm":1e16,
  "comments":[{"id":"c","annotation":"n","rect":[1,2],"zeta":null,"alpha":1.0}],
  "fontMetas":"f","rawMetas":{"k":[1,-1,1.5]},"medium":"m","zz":[],"Extra":"\u001f/"
})";

TEST(ItemMetaWrite, RoundTripAndWriterAgreement) {
  ItemMeta m = must_read(kRich);
  const std::string text = write(m);
  ItemMeta again = must_read(text);
  EXPECT_TRUE(again == m);
  // A second write of the reread record gives identical text, so the written form is stable.
  EXPECT_EQ(write(again), text);

  // Same record from every kind.
  auto k = read_kinds(kRich);
  // The limited and tree kinds must match the record from parse_item_meta_file.
  ASSERT_TRUE(k.bytes && k.limited && k.tree);
  EXPECT_TRUE(*k.limited == m);
  EXPECT_TRUE(*k.tree == m);

  // The value writer holds the same content, its keys in byte order.
  json::Value tree = ser_item_meta_to_value(m);
  auto parsed = json::parse_value_bytes(text);
  ASSERT_TRUE(parsed.has_value());
  // The value tree equals the parse of the compact text.
  EXPECT_TRUE(tree == *parsed);
  const std::string tree_text = json::to_json(tree);
  // Byte order puts annotation, btime and ext in that order and the uppercase Extra before all of
  // them.
  EXPECT_LT(tree_text.find("\"annotation\""), tree_text.find("\"btime\""));
  EXPECT_LT(tree_text.find("\"btime\""), tree_text.find("\"ext\""));
  EXPECT_LT(tree_text.find("\"Extra\""), tree_text.find("\"annotation\""));
  EXPECT_TRUE(tree_text.starts_with(R"({"Extra":"\u001f/","annotation":"tab\there","bpm":1e+16,"btime":1,)"))
      << tree_text;

  // Lists lose null and empty entries; integers under float members come back as floats.
  EXPECT_EQ(m.tags, (std::vector<std::string>{"a", "b"}));
  // The integer ratio 40 is written as 40.0.
  EXPECT_NE(text.find(R"("ratio":40.0)"), std::string::npos);
  // The positional rect [1,2] is written as a full object, and the comment's extras follow in byte
  // order.
  EXPECT_NE(text.find(R"("comments":[{"id":"c","annotation":"n","rect":{"x":1.0,"y":2.0,"width":0.0,"height":0.0},"alpha":1.0,"zeta":null}])"),
            std::string::npos)
      << text;
  // Nested objects in a tree member are written with sorted keys.
  EXPECT_NE(text.find(R"("orientation":[1,{"a":2,"z":1}])"), std::string::npos);
}

TEST(ItemMetaWrite, BufferedWriterWritesTheSameBytes) {
  ItemMeta m = must_read(kRich);
  testing::MemFile f("");
  json::FileWriter w(f.fd());
  ASSERT_TRUE(ser_item_meta_buffered(m, w).has_value());
  ASSERT_TRUE(w.flush().has_value());
  // After flush the buffered output must match ser_item_meta_json byte for byte.
  EXPECT_EQ(f.contents(), write(m));
}

TEST(ItemMetaWrite, BufferedWriterReportsTheWriteFailure) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ItemMeta m;
  m.annotation.assign(20000, 'x');  // more than the writer's buffer, so it writes before returning
  json::FileWriter w(fds[0]);       // the read end refuses writes
  auto r = ser_item_meta_buffered(m, w);
  ::close(fds[0]);
  ::close(fds[1]);
  // The failure comes back from ser_item_meta_buffered itself, with a non-empty message and no
  // position.
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().message().empty());
  EXPECT_FALSE(testing::has_position(r.error().message()));
}

TEST(ItemMetaRecord, FieldIdsAndTheCatchAllGuard) {
  // Every field index maps to a key that maps back to the same index.
  for (size_t i = 0; i < kItemMetaFieldCount; ++i) {
    const auto f = static_cast<ItemMetaField>(i);
    EXPECT_EQ(item_meta_field_id(item_meta_field_key(f)), f) << item_meta_field_key(f);
  }
  // Near misses by case, prefix or extra letters fall to Other.
  for (std::string_view other : {"", "Name", "ids", "i", "tag", "modificationtime", "commentsX", "sourceImageURL"}) {
    EXPECT_EQ(item_meta_field_id(other), ItemMetaField::Other) << other;
  }

  ItemMeta m;
  // set_extra refuses keys naming a member; Id differs in case and is stored.
  EXPECT_FALSE(m.set_extra("id", json::Value("x")));
  EXPECT_FALSE(m.set_extra("comments", json::Value()));
  EXPECT_TRUE(m.set_extra("Id", json::Value("x")));
  EXPECT_TRUE(m.extra().find("Id") != nullptr);
  EXPECT_EQ(m.extra().size(), 1u);
  std::vector<json::Object::Member> pairs;
  pairs.emplace_back("ok", json::Value(1));
  pairs.emplace_back("medium", json::Value("m"));
  // set_extras refuses a batch containing a member name and stores none of it, not even ok.
  EXPECT_FALSE(m.set_extras(std::move(pairs)));
  EXPECT_EQ(m.extra().size(), 1u);  // unchanged
  EXPECT_EQ(expecting_item_meta(), "struct ItemMeta");
}

}  // namespace
}  // namespace kavix::records

namespace kavix::records {
namespace {

// The rarely present tree members live behind a pointer; a copied record
// must not share them with its original.
TEST(ItemMetaRecord, CopiesOwnTheirTreeMembers) {
  // orientation, fontMetas and rawMetas are the tree members here.
  auto m = parse_item_meta_file(R"({"id":"a","orientation":1,"fontMetas":{"f":[1]},"rawMetas":{"iso":100}})");
  ASSERT_TRUE(m) << m.error().display();
  ItemMeta copy = *m;
  EXPECT_EQ(copy, *m);
  // Changing the copy's tree members leaves the original's untouched.
  copy.rawMetas->as_object().insert_or_assign("iso", json::Value(200));
  copy.fontMetas = std::nullopt;
  EXPECT_EQ(m->rawMetas->as_object().find("iso")->as_u64(), 100u);
  EXPECT_TRUE(m->fontMetas);
  EXPECT_NE(copy, *m);

  ItemMeta assigned;
  // Copy assignment carries over both the cleared fontMetas and the orientation.
  assigned = copy;
  EXPECT_EQ(assigned, copy);
  EXPECT_FALSE(assigned.fontMetas);
  EXPECT_EQ(assigned.orientation, json::Value(1));

  // Absent and null-valued members stay apart from present ones when compared and written.
  ItemMeta none = *m;
  none.orientation.reset();
  EXPECT_NE(none, *m);
  std::string written;
  ser_item_meta_json(none, written);
  EXPECT_EQ(written.find("orientation"), std::string::npos);
  // A present null is written as null, unlike the reset member, which writes no key.
  none.orientation = json::Value();
  written.clear();
  ser_item_meta_json(none, written);
  EXPECT_NE(written.find("\"orientation\":null"), std::string::npos);
}

}  // namespace
}  // namespace kavix::records
