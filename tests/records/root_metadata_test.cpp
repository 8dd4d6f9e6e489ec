/*
 * Checks reading root metadata from bytes, from a file descriptor and from a value tree parsed
 * from the same bytes, and writing it back. A table of cases holds the three kinds to the same
 * records and messages, and tracks which kinds report a position. Further tests pin exact error
 * columns and the round trip of every member. They also check that written text ignores input
 * layout, that skipped values get only a syntax check, the blank-text helper, and how a failed
 * file read is reported.
 */
#include "records/root_metadata.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "json/parse.hpp"

namespace kavix::records {
namespace {

// Cuts at the last " at line ", whatever follows it. A message without that marker comes back
// whole.
std::string strip_position(const std::string& m) {
  const size_t at = m.rfind(" at line ");
  return at == std::string::npos ? m : m.substr(0, at);
}

Result<RootMetadata> via_bytes(std::string_view text) { return root_metadata_from_bytes(text); }

// The write leaves the file offset at the end, so the rewind is needed; without it the reader
// would see end of file at once.
Result<RootMetadata> via_file(std::string_view text) {
  const int fd = memfd_create("root-metadata", 0);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::lseek(fd, 0, SEEK_SET);
  return root_metadata_from_file(fd);  // takes the descriptor over
}

// A parse failure is returned unchanged and keeps its position. A failure from
// `root_metadata_from_value` comes from the tree and has none.
Result<RootMetadata> via_tree(std::string_view text) {
  auto v = json::parse_value_bytes(text);
  if (!v) return std::unexpected(v.error());
  return root_metadata_from_value(std::move(*v));
}

std::string written(const RootMetadata& m) {
  std::string out;
  ser_root_metadata_json(m, out);
  return out;
}

// "<ok>" marks success, so comparing it with an expected message fails visibly.
std::string message(const Result<RootMetadata>& r) { return r ? std::string("<ok>") : r.error().message(); }

// This is the default record written out: lists first, then modificationTime and
// applicationVersion, in a fixed order.
constexpr std::string_view kEmptyText =
    R"({"folders":[],"smartFolders":[],"quickAccess":[],"tagsGroups":[],"modificationTime":0,"applicationVersion":""})";

TEST(RootMetadata, EmptyFormsReadAsDefaultsAndWrite110Bytes) {
  // "[]" is the array form with no elements. It reads as the default record, like an empty object
  // padded with white space.
  for (std::string_view in : {"{}", "[]", " \n{ } \t"}) {
    SCOPED_TRACE(in);
    auto r = via_bytes(in);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, RootMetadata{});
  }
  const std::string text = written(RootMetadata{});
  EXPECT_EQ(text, kEmptyText);
  EXPECT_EQ(text.size(), 110u);
}

// Each input is read from bytes, a buffered file and a value tree parsed from
// the same bytes. Where the kinds agree, `bytes` holds the message without its
// position (or the written record), and `tree` is empty.
struct KindCase {
  std::string_view name;
  std::string_view input;
  std::string_view bytes;  // "=" success, "=<text>" success written as text, else the message sans position
  std::string_view tree = {};  // when the value tree differs
  bool tree_parse = false;     // the tree's failure comes from parsing the text, so it has a position
};

// Lists that are null are rejected, except smartFolders, which reads as empty. A three-element
// quick access array fails as trailing characters in byte reading but as a length error from the
// tree. Duplicate known keys fail in byte reading, while the tree takes the later value. Floats
// are refused even when whole, and 1e3 is reported as 1000.0. The trailing comma and trailing
// value cases fail in the tree's own parse, so those tree messages keep a position.
const KindCase kKindCases[] = {
    {"misspelt keys are dropped", R"({"tagGroups":[{"id":"g"}],"Folders":[{"id":"f"}]})", "={\"folders\":[],\"smartFolders\":[],\"quickAccess\":[],\"tagsGroups\":[],\"modificationTime\":0,\"applicationVersion\":\"\"}"},
    {"folders null", R"({"folders":null})", "invalid type: null, expected a sequence"},
    {"quickAccess null", R"({"quickAccess":null})", "invalid type: null, expected a sequence"},
    {"tagsGroups null", R"({"tagsGroups":null})", "invalid type: null, expected a sequence"},
    {"tagsGroups object", R"({"tagsGroups":{}})", "invalid type: map, expected a sequence"},
    {"smartFolders null reads as empty", R"({"smartFolders":null})",
     R"(={"folders":[],"smartFolders":[],"quickAccess":[],"tagsGroups":[],"modificationTime":0,"applicationVersion":""})"},
    {"smartFolders object", R"({"smartFolders":{}})", "invalid type: map, expected a sequence"},
    {"smartFolders text", R"({"smartFolders":"x"})", R"(invalid type: string "x", expected a sequence)"},
    {"quick access element of wrong kind", R"({"quickAccess":[{"type":"folder","id":"a"},5]})",
     "invalid type: integer `5`, expected struct QuickAccess"},
    {"quick access null element", R"({"quickAccess":[null]})", "invalid type: null, expected struct QuickAccess"},
    {"quick access id number", R"({"quickAccess":[{"type":"t","id":7}]})",
     "invalid type: integer `7`, expected a string"},
    {"quick access three strings", R"({"quickAccess":[["a","b","c"]]})", "trailing characters",
     "invalid length 3, expected fewer elements in array"},
    {"modificationTime -1", R"({"modificationTime":-1})", "="},
    {"modificationTime max", R"({"modificationTime":9223372036854775807})", "="},
    {"modificationTime above range", R"({"modificationTime":9223372036854775808})",
     "invalid value: integer `9223372036854775808`, expected a signed 64-bit integer"},
    {"modificationTime 1.0", R"({"modificationTime":1.0})",
     "invalid type: floating point `1.0`, expected a signed 64-bit integer"},
    {"modificationTime 1.5", R"({"modificationTime":1.5})",
     "invalid type: floating point `1.5`, expected a signed 64-bit integer"},
    {"modificationTime 1e3", R"({"modificationTime":1e3})",
     "invalid type: floating point `1000.0`, expected a signed 64-bit integer"},
    {"modificationTime text", R"({"modificationTime":"5"})",
     R"(invalid type: string "5", expected a signed 64-bit integer)"},
    {"modificationTime null", R"({"modificationTime":null})", "invalid type: null, expected a signed 64-bit integer"},
    {"applicationVersion null", R"({"applicationVersion":null})", "invalid type: null, expected a string"},
    {"applicationVersion number", R"({"applicationVersion":4})", "invalid type: integer `4`, expected a string"},
    {"applicationVersion spaces kept", R"({"applicationVersion":"   "})", "="},
    {"duplicate folders", R"({"folders":[],"folders":[]})", "duplicate field `folders`", "="},
    {"duplicate smartFolders after null", R"({"smartFolders":null,"smartFolders":[]})",
     "duplicate field `smartFolders`", "="},
    {"unknown key repeats", R"({"x":1,"x":[{}],"x":"y"})", "="},
    {"seven elements", R"([[],[],[],[],0,"v",1])", "trailing characters",
     "invalid length 7, expected fewer elements in array"},
    {"seven elements, trailing comma", R"([[],[],[],[],0,"v",])", "trailing comma", {}, true},
    {"null", "null", "invalid type: null, expected struct RootMetadata"},
    {"number", "3", "invalid type: integer `3`, expected struct RootMetadata"},
    {"string", R"("x")", R"(invalid type: string "x", expected struct RootMetadata)"},
    {"trailing value", "{} {}", "trailing characters", {}, true},
};

TEST(RootMetadata, KindsAgreeOnRecordsAndMessages) {
  for (const auto& c : kKindCases) {
    SCOPED_TRACE(c.name);
    const auto bytes = via_bytes(c.input);
    const auto file = via_file(c.input);
    const auto tree = via_tree(c.input);
    // With no tree override, the tree kind must give the same outcome as bytes.
    const std::string_view want_tree = c.tree.empty() ? c.bytes : c.tree;

    // "=" only requires success, and "=text" also compares the written record. For an error, the
    // stripped message must match, and `positioned` says whether the full message should have had
    // a suffix cut off.
    auto check = [&](const Result<RootMetadata>& got, std::string_view want, bool positioned) {
      if (want.starts_with('=')) {
        ASSERT_TRUE(got) << got.error().message();
        if (want.size() > 1) {
          EXPECT_EQ(written(*got), want.substr(1));
        }
        return;
      }
      ASSERT_FALSE(got);
      EXPECT_EQ(strip_position(got.error().message()), want);
      // Serialized kinds report a position, value trees never do.
      EXPECT_EQ(got.error().message() != want, positioned) << got.error().message();
    };
    check(bytes, c.bytes, true);
    // The file kind is held to the same stripped message as bytes; its column may be one further
    // along, as a later test shows.
    check(file, c.bytes, true);
    // The tree kind has a position only when its failure came from parsing the text.
    check(tree, want_tree, c.tree_parse);
    // When several kinds succeed, their records must be equal, not just their written text.
    if (bytes && file) {
      EXPECT_EQ(*bytes, *file);
    }
    if (bytes && tree) {
      EXPECT_EQ(*bytes, *tree);
    }
  }
}

TEST(RootMetadata, DuplicateKeyMessagePointsAfterTheKey) {
  // The second key's closing quote is column 23, so column 24 is the space after it. The error is
  // reported there, before the colon is read.
  EXPECT_EQ(message(via_bytes(R"({"folders":[],"folders" :[]})")), "duplicate field `folders` at line 1 column 24");
}

// In the input, the 19 digits fill columns 21 to 39 and the closing brace is column 40. Bytes
// report the last digit, and the file stream also counts the brace it pulled to find where the
// number ends.
TEST(RootMetadata, BufferedFileCountsTheLookAheadByte) {
  // The value error is found after the number; the stream has pulled the brace too.
  const std::string_view in = R"({"modificationTime":9223372036854775808})";
  EXPECT_EQ(message(via_bytes(in)),
            "invalid value: integer `9223372036854775808`, expected a signed 64-bit integer at line 1 column 39");
  EXPECT_EQ(message(via_file(in)),
            "invalid value: integer `9223372036854775808`, expected a signed 64-bit integer at line 1 column 40");
}

// The input mixes object and array forms for tagsGroups, quickAccess and folder children, and
// includes unknown keys at several levels.
TEST(RootMetadata, ReadsEveryMemberAndWritesItBack) {
  const std::string_view in = R"({
    "applicationVersion": "4.0.0",
    "modificationTime": -1,
    "tagsGroups": [["g1", "Work", null, ["a"], "d"]],
    "quickAccess": [{"type": "folder", "id": "F1", "extra": true}, ["tag", "red"], {"type": "x"}],
    "smartFolders": [{"id": "S1", "name": "s"}],
    "folders": [{"id": "F1", "name": "one", "children": [["F2", "two"]]}],
    "other": {"kept": false}
  })";
  auto m = via_bytes(in);
  ASSERT_TRUE(m) << m.error().message();
  ASSERT_EQ(m->quickAccess.size(), 3u);
  EXPECT_EQ(m->quickAccess[1], (QuickAccess{"tag", "red"}));
  // A quick access object without an id reads with an empty id rather than failing.
  EXPECT_EQ(m->quickAccess[2], (QuickAccess{"x", ""}));
  ASSERT_EQ(m->folders.size(), 1u);
  ASSERT_EQ(m->folders[0].children.size(), 1u);
  EXPECT_EQ(m->folders[0].children[0].name, "two");
  EXPECT_EQ(m->applicationVersion, "4.0.0");
  EXPECT_EQ(m->modificationTime, -1);

  // In the written text, unknown keys are gone, every quick access entry is in object form, and
  // the null color stays null.
  const std::string text = written(*m);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(text.find("other"), std::string::npos);
  EXPECT_NE(text.find(R"("quickAccess":[{"type":"folder","id":"F1"},{"type":"tag","id":"red"},{"type":"x","id":""}])"),
            std::string::npos);
  EXPECT_NE(text.find(R"("tagsGroups":[{"id":"g1","name":"Work","color":null,"tags":["a"],"description":"d"}])"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with(R"("modificationTime":-1,"applicationVersion":"4.0.0"})"));

  // Reading the written text again gives the same record.
  auto again = via_bytes(text);
  ASSERT_TRUE(again);
  // The written text reads back to an equal record, so writing loses nothing that reading keeps.
  EXPECT_EQ(*again, *m);
}

// The two inputs differ in spacing, key order (including inside icon) and unknown keys, yet they
// must write the same text.
TEST(RootMetadata, WrittenTextIgnoresUnknownKeysSpacingAndKeyOrder) {
  const std::string_view a =
      R"({"folders":[{"id":"f","icon":{"b":1,"a":[2]}}],"smartFolders":[{"id":"s","conditions":[{"match":"AND","rules":[]}]}],"applicationVersion":"1"})";
  const std::string_view b = R"({
    "junk": [1, {"deep": [[]]}],
    "applicationVersion" : "1",
    "smartFolders" : [ { "conditions" : [ { "rules" : [ ], "match" : "AND", "zzz": 1 } ], "id" : "s", "x": null } ],
    "folders" : [ { "icon" : { "a" : [ 2 ], "b" : 1 }, "id" : "f", "unknown": "x" } ],
    "junk": "again"
  })";
  auto ra = via_bytes(a);
  auto rb = via_bytes(b);
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(written(*ra), written(*rb));
  // The value tree of either gives the same text.
  auto tb = via_tree(b);
  ASSERT_TRUE(tb);
  EXPECT_EQ(written(*tb), written(*ra));
  // A real change shows.
  auto rc = via_bytes(R"({"folders":[{"id":"f","icon":{"b":1,"a":[3]}}]})");
  ASSERT_TRUE(rc);
  EXPECT_NE(written(*rc), written(*ra));
}

TEST(RootMetadata, SkippedValuesAreCheckedForSyntaxOnly) {
  // 200 nested arrays under a key the record skips use no nesting budget.
  const std::string deep = R"({"x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_TRUE(via_bytes(deep));
  // Bytes that are not UTF-8 inside a skipped string are not checked either...
  EXPECT_TRUE(via_bytes("{\"x\":\"\xff\xfe\"}"));
  // ...while a string the record reads must be UTF-8.
  EXPECT_EQ(strip_position(message(via_bytes("{\"applicationVersion\":\"\xff\"}"))), "invalid unicode code point");
  // A syntax fault in a skipped value still fails.
  EXPECT_EQ(message(via_bytes(R"({"x":[1 2]})")), "expected `,` or `]` at line 1 column 9");
}

TEST(RootMetadata, ValueTreeKeepsTheLaterOfARepeatedKey) {
  // Byte reading rejects this repeated key, but the tree has already collapsed it to the later
  // value.
  auto m = via_tree(R"({"applicationVersion":"a","applicationVersion":"b"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->applicationVersion, "b");
}

// The writer appends to `out` with no separator, so two calls give two objects back to back.
TEST(RootMetadata, QuickAccessWriter) {
  std::string out;
  ser_quick_access_json(QuickAccess{}, out);
  ser_quick_access_json(QuickAccess{"folder", "a\"b"}, out);
  EXPECT_EQ(out, R"({"type":"","id":""}{"type":"folder","id":"a\"b"})");
}

// White space here is by Unicode property, not just ASCII: U+0085, U+00A0 and U+3000 count as
// blank, while zero-width space and U+FEFF do not. Any byte sequence that is not valid UTF-8,
// whether invalid, cut short or overlong, is never blank.
TEST(RootMetadata, BlankVersionTextIsEmptyOrUnicodeWhiteSpace) {
  const struct {
    std::string_view text;
    bool blank;
  } cases[] = {
      {"", true},
      {" \t\n\v\f\r", true},
      {"\u3000", true},             // ideographic space
      {"\u00a0\u2000\u200a", true}, // no-break space, en quad, hair space
      {"\u2028\u2029\u205f\u1680\u202f", true},
      {"\xc2\x85", true},           // next line
      {"1.0", false},
      {" 1 ", false},
      {"\u200b", false},            // zero width space is not white space
      {"\ufeff", false},
      {"\xff", false},              // not UTF-8
      {"\xe3\x80", false},          // cut sequence
      {"\xc0\xa0", false},          // overlong space
  };
  for (const auto& c : cases) EXPECT_EQ(is_blank_text(c.text), c.blank) << c.text;
}

TEST(RootMetadata, FileReadFailureIsReported) {
  // A directory cannot be read: the operating system's text, no position.
  const int fd = ::open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  auto r = root_metadata_from_file(fd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), std::strerror(EISDIR));
}

}  // namespace
}  // namespace kavix::records
