/*
 * Tests the smart folder edit layer: reading a mutation from JSON given either as keyed objects or
 * as positional arrays, applying updates and deletes to the library's root file, and creating new
 * smart folders. The fixture writes a root file built from kSmartFolders, with a patched quick
 * access list and an unknown top-level "zOther" key. Each test scans the library into a
 * LibraryState, passes that state to an edit function, then reads metadata.json back to see what
 * was stored. Table tests call reset() before each case so every case starts from the same bytes,
 * and refusal cases compare the file before and after to show that nothing was written.
 */
#include "edits/smart_folder_edit.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// Records a failure that names the offending text when it does not parse, and returns a default
// Value so the test reaches a clearer assertion instead of stopping here.
json::Value parse(std::string_view text) {
  auto v = json::parse_value_text(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

// Only property, method and value are set; unit, width and height keep their defaults, which later
// cases assign after the call.
records::Rule rule(std::string property, std::string method, json::Value value) {
  records::Rule r;
  r.property = std::move(property);
  r.method = std::move(method);
  r.value = std::move(value);
  return r;
}

// ---------------------------------------------------------------- reading

TEST(SmartFolderMutationReader, ReadsUpdatesAndDeletes) {
  // The expected result for both the keyed and the positional spelling of one update: the first
  // group keeps stored group 0, sets OR and negation, keeps stored rule 1 and adds a new name
  // rule; the second group is new, with every optional field absent and no rules.
  SmartFolderUpdate full{"N", std::vector<GroupEdit>{
                                  GroupEdit{0, "OR", true, {RuleEdit{1, std::nullopt}, RuleEdit{std::nullopt, rule("name", "contain", "x")}}},
                                  GroupEdit{std::nullopt, std::nullopt, std::nullopt, {}},
                              }};
  struct Case {
    const char* json;
    SmartFolderMutation want;
  };
  // Unknown keys such as "extra" and "unknown" are ignored, a null "groups" reads as absent, and a
  // delete ignores its other fields even when their type is wrong (name 5). The array form lists
  // the fields in order, so ["update","N",null] equals leaving groups out.
  const Case cases[] = {
      {R"({"kind":"update","name":"N"})", SmartFolderUpdate{"N", std::nullopt}},
      {R"({"kind":"update","name":"N","groups":null,"extra":1})", SmartFolderUpdate{"N", std::nullopt}},
      {R"({"kind":"delete","name":5})", SmartFolderDelete{}},
      {R"(["delete"])", SmartFolderDelete{}},
      {R"(["update","N",null])", SmartFolderUpdate{"N", std::nullopt}},
      {R"({"groups":[{"originalIndex":0,"matchMode":"OR","negated":true,
                       "rules":[{"originalIndex":1},{"rule":{"property":"name","method":"contain","value":"x"}}]},
                      {"rules":[],"unknown":true}],"name":"N","kind":"update"})",
       full},
      {R"(["update","N",[[0,"OR",true,[[1,null],[null,["name","contain","x"]]]],[null,null,null,[]]]])", full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = read_smart_folder_mutation(parse(c.json));
    ASSERT_TRUE(got.has_value()) << got.error().display();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(SmartFolderMutationReader, RefusesWrongShapes) {
  struct Case {
    const char* json;
    const char* message;
  };
  // Each malformed input must be refused with exactly this text. In the array form the reported
  // length excludes the tag, so ["update","N"] reports 1 element against the 2 that an update
  // needs.
  const Case cases[] = {
      {R"({"name":"N"})", "missing field `kind`"},
      {R"({"kind":"Update","name":"N"})", "unknown variant `Update`, expected one of `update`, `delete`"},
      {R"({"kind":"update"})", "missing field `name`"},
      {R"({"kind":"update","name":"N","groups":[{"originalIndex":0}]})", "missing field `rules`"},
      {R"({"kind":"update","name":"N","groups":[{"rules":null}]})", "invalid type: null, expected a sequence"},
      {R"({"kind":"update","name":"N","groups":[{"originalIndex":-1,"rules":[]}]})",
       "invalid value: integer `-1`, expected an unsigned 64-bit integer"},
      {R"({"kind":"update","name":"N","groups":[{"originalIndex":1.5,"rules":[]}]})",
       "invalid type: floating point `1.5`, expected an unsigned 64-bit integer"},
      {R"({"kind":"update","name":"N","groups":[[0,null,null]]})",
       "invalid length 3, expected struct GroupEdit with 4 elements"},
      {R"({"kind":"update","name":"N","groups":[{"rules":[[0]]}]})",
       "invalid length 1, expected struct RuleEdit with 2 elements"},
      {R"({"kind":"update","name":"N","groups":[{"rules":[{"rule":{"width":"12"}}]}]})",
       "invalid type: string \"12\", expected a 64-bit float"},
      {R"({"kind":"update","name":"N","groups":[{"negated":"yes","rules":[]}]})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"(["update","N"])", "invalid length 1, expected struct variant SmartFolderMutation::Update with 2 elements"},
      {R"(["delete","x"])", "invalid length 1, expected struct variant SmartFolderMutation::Delete with 0 elements"},
      {R"(7)", "invalid type: integer `7`, expected internally tagged enum SmartFolderMutation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = read_smart_folder_mutation(parse(c.json));
    // Asserting the refusal first keeps error() from being read from a result that holds a value.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().display(), c.message);
  }
}

// A key repeated in one of the records: each record's own fields and "kind"
// are refused, other keys are skipped however often they stand, the tag is
// judged first, and a rule's free-form value is taken as it stands.
TEST(SmartFolderMutationReader, RefusesOnlyTheFieldsEachRecordKnowsGivenTwice) {
  // When a free-form rule value repeats a key, the last one wins, so {"k":1,"k":2} must read as
  // this text.
  const std::string value_kept = R"({"k":2})";
  // An update of one new group holding one new rule.
  const auto one_new_rule = [](records::Rule r) {
    // A group with no originalIndex is new; all of its optional fields stay absent, and it holds
    // only the given new rule.
    GroupEdit group{std::nullopt, std::nullopt, std::nullopt, {RuleEdit{std::nullopt, std::move(r)}}};
    return SmartFolderMutation(SmartFolderUpdate{"N", std::vector<GroupEdit>{std::move(group)}});
  };
  struct Case {
    const char* json;
    std::optional<SmartFolderMutation> want;  // none: refused with `message`
    const char* message;
  };
  // The first four cases are accepted: repeated unknown keys are skipped at every level, and a
  // rule given only "property" gets an empty method and a null value. Every later case repeats a
  // known field. The "Update" case is refused for its tag even though it also repeats "name",
  // which shows that the tag is judged before the fields.
  const Case cases[] = {
      {R"({"kind":"delete","name":"a","name":"b","groups":1,"groups":2})", SmartFolderDelete{}, ""},
      {R"({"kind":"update","name":"N","x":1,"x":[{"y":1,"y":2}]})", SmartFolderUpdate{"N", std::nullopt}, ""},
      {R"({"kind":"update","name":"N","groups":[{"u":1,"u":2,"rules":[{"u":1,"u":2,"rule":{"u":1,"u":2,"property":"p"}}]}]})",
       one_new_rule(rule("p", "", json::Value())), ""},
      {R"({"kind":"update","name":"N","groups":[{"rules":[{"rule":{"property":"name","method":"is","value":{"k":1,"k":2}}}]}]})",
       one_new_rule(rule("name", "is", parse(value_kept))), ""},
      {R"({"kind":"delete","kind":"delete"})", std::nullopt, "duplicate field `kind`"},
      {R"({"kind":"Update","name":"a","name":"b"})", std::nullopt,
       "unknown variant `Update`, expected one of `update`, `delete`"},
      {R"({"kind":"update","name":"a","name":"b"})", std::nullopt, "duplicate field `name`"},
      {R"({"kind":"update","name":"N","groups":null,"groups":[]})", std::nullopt, "duplicate field `groups`"},
      {R"({"kind":"update","name":"N","groups":[{"originalIndex":0,"originalIndex":1,"rules":[]}]})",
       std::nullopt, "duplicate field `originalIndex`"},
      {R"({"kind":"update","name":"N","groups":[{"matchMode":"OR","matchMode":"OR","rules":[]}]})",
       std::nullopt, "duplicate field `matchMode`"},
      {R"({"kind":"update","name":"N","groups":[{"negated":true,"negated":false,"rules":[]}]})", std::nullopt,
       "duplicate field `negated`"},
      {R"({"kind":"update","name":"N","groups":[{"rules":[],"rules":[]}]})", std::nullopt,
       "duplicate field `rules`"},
      {R"({"kind":"update","name":"N","groups":[{"rules":[{"originalIndex":0,"originalIndex":0}]}]})",
       std::nullopt, "duplicate field `originalIndex`"},
      {R"({"kind":"update","name":"N","groups":[{"rules":[{"rule":null,"rule":{}}]}]})", std::nullopt,
       "duplicate field `rule`"},
      {R"({"kind":"update","name":"N","groups":[{"rules":[{"rule":{"property":"a","property":"b"}}]}]})",
       std::nullopt, "duplicate field `property`"},
      {R"({"kind":"update","name":"N","groups":[{"rules":[{"rule":{"value":1,"value":{}}}]}]})", std::nullopt,
       "duplicate field `value`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = read_smart_folder_mutation(parse(c.json));
    // A case with `want` must be read into exactly that value; a case without one must be refused
    // with its message.
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error().display();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().display(), c.message);
    }
  }

  // The rules of a new smart folder are read the same way.
  auto rules =
      read_rule_list(parse(R"([{"property":"name","method":"is","value":{"k":1,"k":2},"z":1,"z":2}])"));
  ASSERT_TRUE(rules.has_value()) << rules.error().display();
  EXPECT_EQ(*rules, std::vector<records::Rule>{rule("name", "is", parse(value_kept))});
  // Each of the six rule fields, given twice with null values, is refused by naming that field.
  // For "width", for example, the built text is [{"width":null,"width":null}].
  for (const char* key : {"property", "method", "value", "unit", "width", "height"}) {
    SCOPED_TRACE(key);
    const std::string twice = std::string(R"([{")") + key + R"(":null,")" + key + R"(":null}])";
    auto refused = read_rule_list(parse(twice));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), std::string("duplicate field `") + key + "`");
  }
}

// An empty rule edit object equals RuleEdit{}, with neither an index nor a rule. A rule given only
// property and width gets an empty method and a null value.
TEST(SmartFolderMutationReader, RuleFieldsTakeTheirDefaults) {
  auto got = read_smart_folder_mutation(
      parse(R"({"kind":"update","name":"N","groups":[{"rules":[{},{"rule":{"property":"width","width":12.5}}]}]})"));
  ASSERT_TRUE(got.has_value()) << got.error().display();
  // std::get and at() throw if the read produced a delete or no groups, so the test fails instead
  // of reading something that is not there.
  const auto& rules = std::get<SmartFolderUpdate>(*got).groups->at(0).rules;
  EXPECT_EQ(rules[0], RuleEdit{});
  records::Rule want = rule("width", "", json::Value());
  want.width = 12.5;
  EXPECT_EQ(rules[1].rule, want);
}

// ---------------------------------------------------------------- fixture

// S1: current shape with two groups, a rating rule and a rule carrying
// another program's key. Old: the older single-group shape. P: a parent with
// two children, one of which names another parent.
constexpr const char* kSmartFolders = R"([
  {"id":"S1","name":"Photos","modificationTime":100,"x-folder":"kept","conditions":[
     {"match":"AND","rules":[
        {"property":"name","method":"contain","value":"a","x-rule":[1]},
        {"property":"rating","method":">=","value":3},
        {"property":"fileSize","method":">=","value":[1,0],"unit":"mb","x-rule":"u"}]},
     {"match":"OR","boolean":"FALSE","rules":[{"property":"url","method":"regex","value":"^http"}]}]},
  {"id":"S2","name":"Other","modificationTime":5,"conditions":[{"match":"AND","rules":[]}]},
  {"id":"Old","name":"Legacy","modificationTime":7,"set":"intersection",
   "rules":[{"property":"name","method":"contain","value":"q"},{"property":"tags","method":"union","value":["t"]}]},
  {"id":"P","name":"Parent","modificationTime":9,"conditions":[],"children":[
     {"id":"K1","name":"Kid1","parent":"P","modificationTime":1,"conditions":[]},
     {"id":"K2","name":"Kid2","parent":"Elsewhere","modificationTime":2,"conditions":[]}]}
])";

// Declaration order matters: tmp_ is declared before lib_, so the temporary directory exists when
// lib_ is built from its path, and initial_ is filled in the body once both exist.
class SmartFolderEdit : public ::testing::Test {
 protected:
  SmartFolderEdit() : lib_(tmp_.path() / "lib") {
    initial_ = LibraryBuilder::root_metadata_json("4.0.0", "[]", kSmartFolders);
    // The count 17 covers the 16 characters of the empty list text plus the one that follows it,
    // and the inserted text ends with its own comma. Smart folder P appears twice, and a plain
    // folder shares the id P, so the delete test can show that only smart folder entries are
    // dropped.
    initial_.replace(initial_.find(R"("quickAccess":[])"), 17,
                     R"("quickAccess":[{"type":"smartFolder","id":"P"},{"type":"folder","id":"P"},)"
                     R"({"type":"smartFolder","id":"S1"},{"type":"smartFolder","id":"P"}],"zOther":{"v":[1.5,"s"]},)");
    lib_.root_metadata(initial_);
  }

  // The fixture's root file again: table cases start from it.
  void reset() { lib_.root_metadata(initial_); }

  // Each call rescans the library from disk, so a fresh state reflects whatever the file holds at
  // that moment. A failed scan is recorded, and an empty state is returned.
  library::LibraryState open() {
    auto scanned = library::scan_library(lib_.root(), {});
    EXPECT_TRUE(scanned.has_value()) << scanned.error().display();
    return scanned ? std::move(scanned->state) : library::LibraryState{};
  }
  fs::path root_file() const { return lib_.root() / "metadata.json"; }
  json::Object root_object() const {
    json::Value v = parse(read_file(root_file()));
    return v.is_object() ? v.as_object() : json::Object();
  }
  // find_folder_mut yields an array and an index into it. An id that is not found gives an empty
  // object.
  json::Object folder(std::string_view id) const {
    json::Object root = root_object();
    auto at = find_folder_mut(root.find("smartFolders")->as_array(), id);
    return at ? (*at->first)[at->second].as_object() : json::Object();
  }

  // `expected` is the modificationTime the caller last saw; if it differs from the stored time,
  // the edit is refused (99 against 100 in the refusal table).
  Result<FolderRef> update(library::LibraryState& state, std::string id, int64_t expected, std::string name,
                           std::optional<std::vector<GroupEdit>> groups) {
    return apply_smart_folder_mutation(state, id, expected, SmartFolderUpdate{std::move(name), std::move(groups)});
  }

  std::string initial_;
  fixtures::TempDir tmp_;
  LibraryBuilder lib_;
};

TEST_F(SmartFolderEdit, PositionalEditsKeepMoveDropAndAddRules) {
  // The stored S1 has group 0 with three rules (name, rating, fileSize) and group 1 with one url
  // rule.
  auto state = open();
  // Group 1 reversed with rule 0 dropped and rule 2 replaced; group 0 kept by
  // position alone with its rating rule; a new group appended.
  std::vector<GroupEdit> groups{
      GroupEdit{1, std::nullopt, std::nullopt, {RuleEdit{0, std::nullopt}}},
      GroupEdit{0, "OR", false, {RuleEdit{2, rule("fileSize", "<=", json::Array{"5"})}, RuleEdit{1, std::nullopt}}},
      GroupEdit{std::nullopt, std::nullopt, std::nullopt, {RuleEdit{std::nullopt, rule("type", "equal", " .PNG")}}},
  };
  // The name is trimmed: " Photos " comes back as "Photos".
  auto got = update(state, "S1", 100, " Photos ", groups);
  ASSERT_TRUE(got.has_value()) << got.error().display();
  EXPECT_EQ(*got, (FolderRef{"S1", "Photos"}));
  const json::Object f = folder("S1");
  // Old group 1 now comes first, unchanged. Old group 0 becomes OR and not negated, stored as
  // boolean "TRUE"; its rule 2 is replaced, with the value ["5"] stored as [5.0,0.0], the old unit
  // dropped and the unknown "x-rule" kept, while its unreferenced rule 0 is gone. The new rule's "
  // .PNG" is stored as "png".
  EXPECT_EQ(json::to_json(*f.find("conditions")), json::to_json(parse(R"([
    {"match":"OR","boolean":"FALSE","rules":[{"property":"url","method":"regex","value":"^http"}]},
    {"match":"OR","boolean":"TRUE","rules":[
       {"property":"fileSize","method":"<=","value":[5.0,0.0],"x-rule":"u"},
       {"property":"rating","method":">=","value":3}]},
    {"match":"AND","rules":[{"property":"type","method":"equal","value":"png"}]}])")));
  // Keys this code does not know survive on the folder, and "zOther" below survives on the root.
  EXPECT_EQ(*f.find("x-folder"), json::Value("kept"));
  // The new time must move past the old 100, and the root's modificationTime must take the same
  // value.
  const int64_t t = f.find("modificationTime")->as_u64();
  EXPECT_GT(t, 100);
  EXPECT_EQ(root_object().find("modificationTime")->as_u64(), static_cast<uint64_t>(t));
  EXPECT_EQ(*root_object().find("zOther"), parse(R"({"v":[1.5,"s"]})"));
  // The open library counts and evaluates the stored result.
  ASSERT_TRUE(state.smartFoldersById.contains("S1"));
  // The edit also updates the open state in memory, not only the file.
  EXPECT_EQ(state.smartFoldersById.at("S1").conditions.size(), 3u);
  EXPECT_EQ(state.smartFoldersById.at("S1").modificationTime, t);
}

// Cases run from the folder lookup through the time check, the name, group counts, references and
// rule contents. Every case must fail with its exact text and leave the file byte for byte as it
// was. "OTHER" clashes with the sibling "Other", so names are compared without regard to case.
TEST_F(SmartFolderEdit, RefusalsComeInTheirOrderAndWriteNothing) {
  auto keep = [](uint64_t i) { return RuleEdit{i, std::nullopt}; };
  auto fresh = [](records::Rule r) { return RuleEdit{std::nullopt, std::move(r)}; };
  const records::Rule ok = rule("name", "contain", "x");
  // 51 new rules, one more than a group may hold.
  std::vector<RuleEdit> fifty_one(51, fresh(ok));
  struct Case {
    std::string id;
    int64_t expected;
    std::string name;
    std::optional<std::vector<GroupEdit>> groups;
    std::string error;
  };
  // S1 has two stored groups, so group index 2 is out of range; group 0 holds three rules, so rule
  // index 3 is out of range. A rule edit that carries both an index and a rule is refused, and the
  // invalid rule is reported with 1-based positions (group 2, rule 2).
  const std::vector<Case> cases = {
      {"nope", 0, "x", std::nullopt, "找不到规则文件夹"},
      {"S1", 99, "x", std::nullopt, "规则文件夹已变更，请刷新后重新打开"},
      {"S1", 100, "  ", std::nullopt, "规则文件夹名称须为 1–100 个可见字符"},
      {"S1", 100, "OTHER", std::nullopt, "同级已有同名规则文件夹"},
      {"S1", 100, "x", std::vector<GroupEdit>{}, "规则文件夹须包含 1–16 组条件"},
      {"S1", 100, "x", std::vector<GroupEdit>(17, GroupEdit{std::nullopt, {}, {}, {fresh(ok)}}),
       "规则文件夹须包含 1–16 组条件"},
      {"S1", 100, "x", std::vector<GroupEdit>{{0, {}, {}, {keep(0)}}, {0, {}, {}, {keep(0)}}}, "条件编辑包含重复引用"},
      {"S1", 100, "x", std::vector<GroupEdit>{{0, {}, {}, {keep(0), keep(0)}}}, "条件编辑包含重复引用"},
      {"S1", 100, "x", std::vector<GroupEdit>{{2, {}, {}, {keep(0)}}}, "原条件已变更，请重新打开规则编辑器"},
      {"S1", 100, "x", std::vector<GroupEdit>{{0, {}, {}, {keep(3)}}}, "原条件已变更，请重新打开规则编辑器"},
      {"S1", 100, "x", std::vector<GroupEdit>{{std::nullopt, {}, {}, {}}}, "每组须包含 1–50 条规则"},
      {"S1", 100, "x", std::vector<GroupEdit>{{std::nullopt, {}, {}, fifty_one}}, "每组须包含 1–50 条规则"},
      {"S1", 100, "x", std::vector<GroupEdit>{{0, {}, {}, {RuleEdit{}}}}, "新增规则缺少条件"},
      {"S1", 100, "x", std::vector<GroupEdit>{{0, {}, {}, {RuleEdit{1, rule("rating", ">=", 4)}}}},
       "请使用参考状态建立条件"},
      {"S1", 100, "x",
       std::vector<GroupEdit>{{0, {}, {}, {keep(0)}}, {std::nullopt, {}, {}, {fresh(ok), fresh(rule("name", "regex", "a"))}}},
       "第 2 组的第 2 条规则无效"},
      {"S1", 100, "x", std::vector<GroupEdit>{{0, "and", {}, {keep(0)}}}, "条件组须为全部满足或任一满足"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Each case opens a fresh scan of the reset file, and `before` captures its bytes before the
    // call.
    reset();
    auto state = open();
    const std::string before = read_file(root_file());
    auto got = update(state, c.id, c.expected, c.name, c.groups);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().display(), c.error);
    EXPECT_EQ(read_file(root_file()), before);
  }
}

// The limits apply to new content only: a stored group with no rules, kept by reference, may stay
// empty, and a stored group of 60 rules may be kept whole even though a group may otherwise hold
// at most 50.
TEST_F(SmartFolderEdit, StoredCountsRelaxTheLimitsAndEmptyStoredGroupsContinue) {
  auto state = open();
  // S2's only group holds no rules: it may continue empty.
  auto kept = update(state, "S2", 5, "Other", std::vector<GroupEdit>{{0, {}, {}, {}}});
  ASSERT_TRUE(kept.has_value()) << kept.error().display();

  // A stored group of 60 rules takes 60 back by position.
  std::string sixty = R"([{"id":"Big","name":"Big","modificationTime":1,"conditions":[{"match":"AND","rules":[)";
  // Builds 60 name rules with values v0 to v59, separated by commas.
  for (int i = 0; i < 60; ++i) sixty += std::string(i ? "," : "") + R"({"property":"name","method":"contain","value":"v)" + std::to_string(i) + "\"}";
  sixty += "]}]}]";
  lib_.root_metadata(LibraryBuilder::root_metadata_json("4.0.0", "[]", sixty));
  // The earlier state described the old file, so the library is scanned again after the root file
  // is replaced.
  state = open();
  std::vector<RuleEdit> all;
  for (uint64_t i = 0; i < 60; ++i) all.push_back({i, std::nullopt});
  auto big = update(state, "Big", 1, "Big", std::vector<GroupEdit>{{0, {}, {}, all}});
  ASSERT_TRUE(big.has_value()) << big.error().display();
  EXPECT_EQ(folder("Big").find("conditions")->as_array()[0].as_object().find("rules")->as_array().size(), 60u);
}

// Folder "Old" uses the older "set"/"rules" shape. Keeping a single group without negation keeps
// that shape, with set following the match (OR gives "union"). Negating the group moves it to
// "conditions", with boolean "FALSE" and match "AND" taken from the stored "intersection".
TEST_F(SmartFolderEdit, OlderShapeStaysOlderUnlessNegatedOrSplit) {
  struct Case {
    std::vector<GroupEdit> groups;
    const char* want;  // the folder's condition keys afterwards
  };
  const Case cases[] = {
      {{{0, "OR", false, {{1, std::nullopt}}}},
       R"({"rules":[{"property":"tags","method":"union","value":["t"]}],"set":"union"})"},
      {{{0, std::nullopt, true, {{0, std::nullopt}}}},
       R"({"conditions":[{"match":"AND","boolean":"FALSE","rules":[{"property":"name","method":"contain","value":"q"}]}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    reset();
    auto state = open();
    ASSERT_TRUE(update(state, "Old", 7, "Legacy", c.groups).has_value());
    const json::Object f = folder("Old");
    json::Object keys;
    // Only the three keys that decide the shape are collected, so the comparison ignores id, name
    // and time.
    for (const char* key : {"rules", "set", "conditions"}) {
      if (const json::Value* v = f.find(key)) keys.insert_or_assign(key, *v);
    }
    EXPECT_EQ(json::Value(keys), parse(c.want));
  }
  // Without groups only the name and time change.
  reset();
  auto state = open();
  // With groups absent, the stored "intersection" stays and no "conditions" key is added.
  ASSERT_TRUE(update(state, "Old", 7, "Renamed", std::nullopt).has_value());
  EXPECT_EQ(*folder("Old").find("set"), json::Value("intersection"));
  EXPECT_EQ(folder("Old").find("conditions"), nullptr);
}

// Deleting P moves its children into the top-level list after S1, S2 and Old, giving 5 entries.
// K1, whose parent was P, gets a null parent and the new root time. K2 names another parent, so it
// keeps that parent and its time of 2. Both smart folder entries for P leave quick access, while
// the plain folder entry with id P stays.
TEST_F(SmartFolderEdit, DeletePromotesChildrenAndDropsItsQuickAccess) {
  auto state = open();
  auto got = apply_smart_folder_mutation(state, "P", 9, SmartFolderDelete{});
  ASSERT_TRUE(got.has_value()) << got.error().display();
  EXPECT_EQ(*got, (FolderRef{"P", "Parent"}));
  const json::Object root = root_object();
  const json::Array& list = root.find("smartFolders")->as_array();
  ASSERT_EQ(list.size(), 5u);
  const json::Object& k1 = list[3].as_object();
  const json::Object& k2 = list[4].as_object();
  EXPECT_EQ(*k1.find("id"), json::Value("K1"));
  EXPECT_EQ(*k1.find("parent"), json::Value());
  EXPECT_EQ(*k1.find("modificationTime"), *root.find("modificationTime"));
  EXPECT_EQ(*k2.find("parent"), json::Value("Elsewhere"));
  EXPECT_EQ(*k2.find("modificationTime"), json::Value(2));
  EXPECT_EQ(*root.find("quickAccess"), parse(R"([{"type":"folder","id":"P"},{"type":"smartFolder","id":"S1"}])"));
  EXPECT_FALSE(state.smartFoldersById.contains("P"));
}

TEST_F(SmartFolderEdit, ClockBehindTheStoredTimeStillMovesForward) {
  // 2^52 lies far beyond any clock reading, yet below 2^53, so a double still holds future + 1
  // exactly.
  const int64_t future = int64_t{1} << 52;
  std::string text = read_file(root_file());
  // 20 is the length of the searched text, so only the value 5 of folder S2 is replaced.
  text.replace(text.find("\"modificationTime\":5"), 20, "\"modificationTime\":" + std::to_string(future));
  lib_.root_metadata(text);
  auto state = open();
  ASSERT_TRUE(update(state, "S2", future, "Other", std::nullopt).has_value());
  // With the clock behind the stored time, the new time is the stored time plus one.
  EXPECT_EQ(*folder("S2").find("modificationTime"), json::Value(future + 1));
}

// ---------------------------------------------------------------- creation

TEST_F(SmartFolderEdit, CreationChecksInOrderAndStoresOneGroup) {
  struct Case {
    std::string name;
    std::string match;
    std::vector<records::Rule> rules;
    std::string error;
  };
  const records::Rule ok = rule("name", "contain", "x");
  const std::vector<Case> cases = {
      {"n", "and", {ok}, "智能文件夹条件组合须为全部满足或任一满足"},
      {"n", "AND", {}, "智能文件夹须包含 1–50 条规则"},
      {"", "AND", std::vector<records::Rule>(51, rule("bad", "", {})), "智能文件夹须包含 1–50 条规则"},
      {"", "OR", {ok, ok, rule("name", "startWith", "a")}, "第 3 条规则的条件或取值无效"},
      {" ", "OR", {ok}, "文件夹名称须为 1–100 个可见字符"},
      {"photos", "OR", {ok}, "同级已有同名文件夹"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    reset();
    auto state = open();
    const std::string before = read_file(root_file());
    auto got = write_new_smart_folder(state, c.name, c.match, c.rules);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().display(), c.error);
    EXPECT_EQ(read_file(root_file()), before);
  }

  auto state = open();
  records::Rule size = rule("fileSize", "between", json::Array{"2", 3});
  size.unit = "kb";
  // " Kid1 " is trimmed and does not clash, because Kid1 exists only as a child of P. The tags "
  // a" and "a" are stored as the single "a", and ["2",3] is stored as [2.0,3.0] with unit kb kept.
  auto made = write_new_smart_folder(state, " Kid1 ", "OR", {rule("tags", "union", json::Array{" a", "a"}), size});
  ASSERT_TRUE(made.has_value()) << made.error().display();
  // The generated id must match this pattern.
  EXPECT_THAT(made->id, ::testing::MatchesRegex("^[0-9A-F]{12}4$"));
  const json::Object f = folder(made->id);
  // The new folder holds exactly an id, its name, empty children, its time and a single OR group
  // with the two normalized rules.
  EXPECT_EQ(json::to_json(json::Value(f)), json::to_json(parse(R"({"id":")" + made->id + R"(","name":"Kid1","children":[],"modificationTime":)" +
                                  std::to_string(f.find("modificationTime")->as_u64()) +
                                  R"(,"conditions":[{"match":"OR","rules":[
      {"property":"tags","method":"union","value":["a"]},
      {"property":"fileSize","method":"between","value":[2.0,3.0],"unit":"kb"}]}]})")));
  EXPECT_EQ(*root_object().find("zOther"), parse(R"({"v":[1.5,"s"]})"));
  ASSERT_TRUE(state.smartFoldersById.contains(made->id));
  // The open state holds the new folder with its single group's match.
  EXPECT_EQ(state.smartFoldersById.at(made->id).conditions.at(0).match, "OR");
}

}  // namespace
}  // namespace kavix::edits
