/*
 * Checks Folder reading and writing. Each input is read both from bytes through visit_folder_slice
 * and from a parsed value tree through folder_from_value. The two must yield the same folder, or
 * the same message once its position is stripped. Further tests pin the canonical written form and
 * the summary list writer's blanking of password and passwordTips at every nesting level, while
 * the root writer keeps them. They also cover the nesting budget of root metadata read from bytes
 * and exact field-name lookup.
 */
#include "records/folder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/parse.hpp"
#include "records/root_metadata.hpp"

namespace kavix::records {
namespace {

// Cuts from the last " at line " onward, so messages from the two paths compare even though only
// some carry a position; text without one is returned whole.
std::string strip_position(const std::string& m) {
  const size_t at = m.rfind(" at line ");
  return at == std::string::npos ? m : m.substr(0, at);
}

// read_whole fails on anything after the folder.
Result<Folder> via_bytes(std::string_view text) {
  return json::read_whole<Folder>(json::Reader::bytes(text), visit_folder_slice);
}

Result<Folder> via_tree(std::string_view text) {
  auto v = json::parse_value_bytes(text);
  // A syntax error from the value parser is returned as is, before any folder conversion.
  if (!v) return std::unexpected(v.error());
  return folder_from_value(std::move(*v));
}

std::string written(const Folder& f) {
  std::string out;
  ser_folder_json(f, out);
  return out;
}

// All twelve members are always written, with unset optional ones as null.
constexpr std::string_view kEmptyFolder =
    R"({"id":"","name":"","description":"","children":[],"modificationTime":0,"tags":[],"password":"",)"
    R"("passwordTips":"","orderBy":null,"sortIncrease":null,"icon":null,"iconColor":null})";

TEST(Folder, EmptyFormsReadAsDefaultsAndWrite177Bytes) {
  // {} and the empty positional form [] both read as a default folder.
  for (std::string_view in : {"{}", "[]"}) {
    auto b = via_bytes(in);
    auto t = via_tree(in);
    ASSERT_TRUE(b && t);
    EXPECT_EQ(*b, Folder{});
    EXPECT_EQ(*t, Folder{});
  }
  EXPECT_EQ(written(Folder{}), kEmptyFolder);
  EXPECT_EQ(kEmptyFolder.size(), 177u);
}

// One folder read from bytes and from a value tree. `want` is the written
// folder on success ("{" first) or the message without position; `tree` when
// the value tree differs.
struct Case {
  std::string_view name;
  std::string_view input;
  std::string_view want;
  // Empty means the tree path expects the same as want.
  std::string_view tree = {};
};

// A positional array fills members in written order, id first, up to twelve elements. Children may
// be positional too, so [["c"]] is one child with id c, and a thirteenth element fails with
// different wording per path. A repeated named key fails from bytes, even after a null, while the
// tree keeps the last value. Keys are matched after escape decoding.
const Case kCases[] = {
    {"two-element array", R"(["A","B"])",
     R"({"id":"A","name":"B","description":"","children":[],"modificationTime":0,"tags":[],"password":"","passwordTips":"","orderBy":null,"sortIncrease":null,"icon":null,"iconColor":null})"},
    {"twelve-element array", R"(["i","n","d",[["c"]],5,["t"],"p","h","o",false,1,{"z":1}])",
     R"({"id":"i","name":"n","description":"d","children":[{"id":"c","name":"","description":"","children":[],"modificationTime":0,"tags":[],"password":"","passwordTips":"","orderBy":null,"sortIncrease":null,"icon":null,"iconColor":null}],"modificationTime":5,"tags":["t"],"password":"p","passwordTips":"h","orderBy":"o","sortIncrease":false,"icon":1,"iconColor":{"z":1}})"},
    {"thirteen elements", R"(["","","",[],0,[],"","",null,null,null,null,0])", "trailing characters",
     "invalid length 13, expected fewer elements in array"},
    {"children null", R"({"children":null})", "invalid type: null, expected a sequence"},
    {"children element a number", R"({"children":[{"id":"a"},5]})", "invalid type: integer `5`, expected struct Folder"},
    {"children element null", R"({"children":[null]})", "invalid type: null, expected struct Folder"},
    {"children trailing comma", R"({"children":[{},]})", "trailing comma", "trailing comma"},
    {"tags null", R"({"tags":null})", "invalid type: null, expected a sequence"},
    {"tags null element", R"({"tags":["a",null]})", "invalid type: null, expected a string"},
    {"tags number element", R"({"tags":[1]})", "invalid type: integer `1`, expected a string"},
    {"id null", R"({"id":null})", "invalid type: null, expected a string"},
    {"password number", R"({"password":1})", "invalid type: integer `1`, expected a string"},
    {"modificationTime 1.0", R"({"modificationTime":1.0})",
     "invalid type: floating point `1.0`, expected a signed 64-bit integer"},
    {"modificationTime text", R"({"modificationTime":"1"})",
     R"(invalid type: string "1", expected a signed 64-bit integer)"},
    {"modificationTime above range", R"({"modificationTime":9223372036854775808})",
     "invalid value: integer `9223372036854775808`, expected a signed 64-bit integer"},
    {"sortIncrease text", R"({"sortIncrease":"true"})", R"(invalid type: string "true", expected a boolean)"},
    {"orderBy number", R"({"orderBy":1})", "invalid type: integer `1`, expected a string"},
    {"duplicate name", R"({"name":"a","name":"b"})", "duplicate field `name`",
     R"({"id":"","name":"b","description":"","children":[],"modificationTime":0,"tags":[],"password":"","passwordTips":"","orderBy":null,"sortIncrease":null,"icon":null,"iconColor":null})"},
    {"duplicate icon after null", R"({"icon":null,"icon":1})", "duplicate field `icon`",
     R"({"id":"","name":"","description":"","children":[],"modificationTime":0,"tags":[],"password":"","passwordTips":"","orderBy":null,"sortIncrease":null,"icon":1,"iconColor":null})"},
    {"escaped key matches", R"({"na\u006de":"x"})",
     R"({"id":"","name":"x","description":"","children":[],"modificationTime":0,"tags":[],"password":"","passwordTips":"","orderBy":null,"sortIncrease":null,"icon":null,"iconColor":null})"},
};

TEST(Folder, BytesAndTreeReadTheSameRulesAndMessages) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Falls back to want when the case gives no tree outcome.
    const std::string_view want_tree = c.tree.empty() ? c.want : c.tree;
    auto check = [](const Result<Folder>& got, std::string_view want) {
      // A want starting with '{' expects success and compares the rewritten folder; anything else
      // is an expected message.
      if (want.starts_with('{')) {
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(written(*got), want);
      } else {
        ASSERT_FALSE(got);
        EXPECT_EQ(strip_position(got.error().message()), want);
      }
    };
    check(via_bytes(c.input), c.want);
    check(via_tree(c.input), want_tree);
  }
}

TEST(Folder, ValuesComeBackAsStoredOrCanonical) {
  // Name, whose case differs, and both x keys are dropped because a folder keeps no unknown keys;
  // the repeated unknown key raises no duplicate error.
  auto f = via_bytes(R"({
    "id": "F", "Name": "dropped", "name": "n", "x": 1, "x": 2,
    "modificationTime": -1, "tags": ["", "a", "a"], "orderBy": null,
    "password": "pa\"ss", "passwordTips": "hint",
    "icon": {"b": [1, 2.5], "a": "s"}, "iconColor": 1e16
  })");
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->name, "n");
  // Tags keep empty and repeated entries.
  EXPECT_EQ(f->tags, (std::vector<std::string>{"", "a", "a"}));
  // A null orderBy reads as absent.
  EXPECT_FALSE(f->orderBy.has_value());
  // Nested values come back canonical, with object keys sorted (a before b) and 1e16 as 1e+16.
  EXPECT_EQ(written(*f),
            R"({"id":"F","name":"n","description":"","children":[],"modificationTime":-1,"tags":["","a","a"],)"
            R"("password":"pa\"ss","passwordTips":"hint","orderBy":null,"sortIncrease":null,)"
            R"("icon":{"a":"s","b":[1,2.5]},"iconColor":1e+16})");
}

TEST(Folder, SummaryWriterBlanksSecretsAtEveryLevel) {
  Folder child;
  child.id = "c";
  child.password = "inner";
  child.passwordTips = "inner hint";
  Folder top;
  top.id = "t";
  top.password = "outer";
  top.passwordTips = "outer hint";
  top.children.push_back(child);

  // Opens an object and writes a "before" member first, so the check also covers the comma
  // ser_folder_list_key puts before its own key.
  auto list_text = [&](FolderSecrets secrets) {
    std::string out;
    json::StringOut o{out};
    o.put('{');
    OpenObject<json::StringOut> obj{o};
    json::write_u64(obj.key("before"), 1);
    ser_folder_list_key(obj, "folders", std::vector<Folder>{top}, secrets);
    o.put('}');
    return out;
  };
  const std::string redacted = list_text(FolderSecrets::Redact);
  // "hint" covers both tips texts.
  for (std::string_view secret : {"inner", "outer", "hint"}) EXPECT_EQ(redacted.find(secret), std::string::npos);
  // Same keys in the same places, only the two texts emptied.
  Folder blank_top = top;
  blank_top.password.clear();
  blank_top.passwordTips.clear();
  blank_top.children[0].password.clear();
  blank_top.children[0].passwordTips.clear();
  // Redaction only empties the two strings at both levels; every key stays in place.
  EXPECT_EQ(redacted, R"({"before":1,"folders":[)" + written(blank_top) + "]}");

  // The stored text and the root-compare text keep them, so changing a password shows.
  EXPECT_EQ(list_text(FolderSecrets::Keep), R"({"before":1,"folders":[)" + written(top) + "]}");
  RootMetadata root;
  root.folders.push_back(top);
  std::string root_text;
  // The root writer keeps both passwords at both levels.
  ser_root_metadata_json(root, root_text);
  EXPECT_NE(root_text.find(R"("password":"outer","passwordTips":"outer hint")"), std::string::npos);
  EXPECT_NE(root_text.find(R"("password":"inner","passwordTips":"inner hint")"), std::string::npos);
}

// A root file holding one chain of folders, each inside the `children` of the
// one above; `innermost` is the folder at level `levels`.
std::string folder_chain(int levels, std::string_view innermost) {
  // With levels 3 this gives
  // {"folders":[{"id":"f1",...,"children":[{"id":"f2",...,"children":[innermost]}]}]}; each outer
  // folder adds two nesting levels, its object and its children array.
  std::string head = R"({"folders":[)";
  std::string tail = "]}";
  for (int i = 1; i < levels; ++i) {
    head += R"({"id":"f)" + std::to_string(i) + R"(","tags":["t"],"children":[)";
    tail = "]}" + tail;
  }
  return head + std::string(innermost) + tail;
}

// Counts folders along the first child at each level.
int chain_depth(const Folder& f) { return f.children.empty() ? 1 : 1 + chain_depth(f.children[0]); }

TEST(Folder, NestingBudgetInRootBytes) {
  // The innermost folder opens at depth 2 × level + 1: 125 at level 62, so containers inside it
  // reach 127 and read. At 63 it opens at 127, so scalars and the positional form read, but any
  // array or object inside reaches 128 and fails. At 64 the children array holding it already
  // reaches 128.
  const struct {
    int level;
    std::string_view innermost;
    bool reads;
  } cases[] = {
      {62, R"({"id":"x","tags":["t"],"children":[],"icon":[[1]],"iconColor":{"a":{}}})", true},
      {63, R"({"id":"x","name":"n","modificationTime":1,"sortIncrease":true,"icon":"s"})", true},
      {63, R"({"id":"x","children":[]})", false},
      {63, R"({"tags":[]})", false},
      {63, R"(["x","n","d"])", true},
      {64, "{}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + " " + std::string(c.innermost));
    const std::string text = folder_chain(c.level, c.innermost);
    auto r = root_metadata_from_bytes(text);
    if (c.reads) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(chain_depth(r->folders[0]), c.level);
      // The value tree has no depth limit of its own and reads the same tree.
      auto v = json::parse_value_bytes(text);
      ASSERT_TRUE(v);
      auto t = root_metadata_from_value(std::move(*v));
      ASSERT_TRUE(t);
      EXPECT_EQ(*t, *r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(strip_position(r.error().message()), "recursion limit exceeded");
    }
  }
}

TEST(Folder, FieldIdsAreExact) {
  // Lookup is exact: changed case, a trailing space, a prefix or a longer name all miss.
  EXPECT_EQ(folder_field_id("iconColor"), FolderField::iconColor);
  EXPECT_EQ(folder_field_id("passwordTips"), FolderField::passwordTips);
  for (std::string_view other : {"", "Id", "icon ", "iconcolor", "child", "childrens"})
    EXPECT_FALSE(folder_field_id(other).has_value()) << other;
}

}  // namespace
}  // namespace kavix::records
