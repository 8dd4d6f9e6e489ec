/*
 * Tests how smart folders, with their condition groups and rules, are read from root metadata
 * bytes and from parsed value trees, and how they are written back as JSON. Most cases go through
 * read_list, which wraps a list in a root object, reads it both ways and requires the two results
 * to be equal. The lenient list reader drops elements that do not read as a folder, while
 * smart_folder_fields_from_value fails with a message. Further tests cover the upgrade of the
 * older top-level `rules`/`set` shape into one condition group, which optional members get
 * written, and the nesting budget of the bytes reader.
 */
#include "records/smart_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "json/parse.hpp"
#include "records/root_metadata.hpp"

namespace kavix::records {
namespace {

// Cuts the message at the last " at line " so tests can compare it without a position; a message
// without that suffix is returned whole.
std::string strip_position(const std::string& m) {
  const size_t at = m.rfind(" at line ");
  return at == std::string::npos ? m : m.substr(0, at);
}

json::Value parse(std::string_view text) {
  auto v = json::parse_value_bytes(text);
  // A parse failure is recorded, but a default Value is still returned so the calling test keeps
  // running.
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

// The smart folders of a root file whose `smartFolders` is `list`, read from
// bytes and from a value tree; both must agree.
std::vector<SmartFolder> read_list(std::string_view list) {
  const std::string text = R"({"smartFolders":)" + std::string(list) + "}";
  auto b = root_metadata_from_bytes(text);
  auto t = root_metadata_from_value(parse(text));
  // error() is read only on failure, because the ternary takes that branch only then.
  EXPECT_TRUE(b) << (b ? "" : b.error().message());
  EXPECT_TRUE(t) << (t ? "" : t.error().message());
  // An empty result on failure makes the caller's size assertions fail instead of dereferencing a
  // missing value.
  if (!b || !t) return {};
  EXPECT_EQ(b->smartFolders, t->smartFolders);
  return b->smartFolders;
}

std::string written(const SmartFolder& s) {
  std::string out;
  ser_smart_folder_json(s, out);
  return out;
}

std::vector<std::string> ids(const std::vector<SmartFolder>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.id);
  return out;
}

TEST(SmartFolder, EmptyRecordsWriteTheirGoldenTexts) {
  const std::string_view folder =
      R"({"id":"","name":"","description":"","icon":null,"iconColor":null,"parent":null,"children":[],)"
      R"("conditions":[],"orderBy":null,"sortIncrease":null,"modificationTime":0,"imageCount":0})";
  // Pins the golden text's length (180 bytes) so a changed literal is caught as well as changed
  // output.
  EXPECT_EQ(folder.size(), 180u);
  EXPECT_EQ(written(SmartFolder{}), folder);
  // An empty object and an empty positional array both read as the default folder.
  for (std::string_view in : {"{}", "[]"}) {
    auto s = smart_folder_from_value(parse(in));
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, SmartFolder{});
  }

  std::string condition;
  ser_condition_json(Condition{}, condition);
  EXPECT_EQ(condition, R"({"rules":[],"match":""})");
  EXPECT_EQ(condition.size(), 23u);

  std::string rule;
  ser_rule_json(Rule{}, rule);
  EXPECT_EQ(rule, R"({"property":"","method":"","value":null})");
  EXPECT_EQ(rule.size(), 40u);
}

TEST(SmartFolder, ListLeavesOutWhatIsNoSmartFolder) {
  // Well-formed JSON that does not read as a smart folder is dropped silently, at every level.
  constexpr std::string_view mixed = R"([1, {"id":"A"}, "x", {"id":"N","name":null}, {"id":"B"}])";
  // The number, the string and the folder whose name is null are dropped; A and B stay in order.
  EXPECT_EQ(ids(read_list(mixed)), (std::vector<std::string>{"A", "B"}));
  // The same mixed list as P's children shows that filtering also applies inside `children`.
  auto nested = read_list(R"([{"id":"P","children":)" + std::string(mixed) + "}]");
  ASSERT_EQ(nested.size(), 1u);
  EXPECT_EQ(ids(nested[0].children), (std::vector<std::string>{"A", "B"}));

  // `kept` says whether the element survives next to a well-formed sibling. Null `children` or
  // `conditions` counts as absent. A missing id is fine. `modificationTime` must be an integer
  // literal, so 1.5 and 1e3 fail while the largest 64-bit value reads.
  const struct {
    std::string_view name;
    std::string_view element;
    bool kept;
  } cases[] = {
      {"condition with null rules", R"({"conditions":[{"rules":null}],"children":[{"id":"c"}]})", false},
      {"children text", R"({"children":"x"})", false},
      {"children null", R"({"children":null})", true},
      {"conditions null", R"({"conditions":null})", true},
      {"conditions object", R"({"conditions":{}})", false},
      {"condition a number", R"({"conditions":[1]})", false},
      {"sortIncrease text", R"({"sortIncrease":"true"})", false},
      {"modificationTime 1.5", R"({"modificationTime":1.5})", false},
      {"modificationTime 1e3", R"({"modificationTime":1e3})", false},
      {"modificationTime max", R"({"modificationTime":9223372036854775807})", true},
      {"rule width text", R"({"conditions":[{"rules":[{"width":"100"}]}]})", false},
      {"rule property null", R"({"conditions":[{"rules":[{"property":null}]}]})", false},
      {"no id", R"({"name":"n"})", true},
      {"parent number", R"({"parent":3})", false},
      {"twelve elements", R"(["A","B","",null,null,null,[],[],null,null,0,0])", false},
      {"condition of four elements", R"({"conditions":[[[],"AND",null,1]]})", false},
      {"rule of seven elements", R"({"conditions":[{"rules":[["p","m",1,null,null,null,1]]}]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A sibling is always appended, so the expected size is 2 when the element is kept and 1 when
    // it is dropped.
    const std::string list = "[" + std::string(c.element) + R"(,{"id":"sibling"}])";
    EXPECT_EQ(read_list(list).size(), c.kept ? 2u : 1u);
    // A failing sub-folder takes down only itself: its parent and siblings stay.
    auto parent = read_list(R"([{"id":"P","children":[)" + std::string(c.element) + R"(,{"id":"s"}]}])");
    // The parent must survive whatever happens to its child.
    ASSERT_EQ(parent.size(), 1u);
    EXPECT_EQ(parent[0].children.size(), c.kept ? 2u : 1u);
  }
}

// smart_folder_fields_from_value fails instead of dropping the element, so each message can be
// checked exactly. Messages are compared whole, without strip_position, because this tree read
// gives none.
TEST(SmartFolder, PlainReadErrorsNameTheFault) {
  const struct {
    std::string_view element;
    std::string_view message;
  } cases[] = {
      {R"(["A","B","",null,null,null,[],[],null,null,0,0])", "invalid length 12, expected fewer elements in array"},
      {R"({"name":null})", "invalid type: null, expected a string"},
      {"true", "invalid type: boolean `true`, expected struct SmartFolder"},
      {R"({"conditions":[5]})", "invalid type: integer `5`, expected struct Condition"},
      {R"({"conditions":[{"rules":[null]}]})", "invalid type: null, expected struct Rule"},
      {R"({"conditions":[{"rules":{}}]})", "invalid type: map, expected a sequence"},
      {R"({"conditions":[[[],"",null,1]]})", "invalid length 4, expected fewer elements in array"},
      {R"({"conditions":[{"rules":[{"width":"100"}]}]})", R"(invalid type: string "100", expected a 64-bit float)"},
      {R"({"modificationTime":-1.0})", "invalid type: floating point `-1.0`, expected a signed 64-bit integer"},
  };
  for (const auto& c : cases) {
    auto r = smart_folder_fields_from_value(parse(c.element));
    ASSERT_FALSE(r) << c.element;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

// The older shape keeps rules at the top level with an optional `set`. Only the exact string
// "intersection" gives AND. Any other case or spacing, a non-string, null, an array or no `set` at
// all gives OR. The rules mix the object form and the three-element positional form.
TEST(SmartFolder, OlderShapeIsUpgradedToOneConditionGroup) {
  constexpr std::string_view rules = R"([{"property":"tags","method":"contain","value":["a"]},["name","is","x"]])";
  const struct {
    std::string_view set;  // the `set` member with its leading comma, or nothing
    std::string_view match;
  } cases[] = {
      {R"(,"set":"intersection")", "AND"},  {R"(,"set":"union")", "OR"},
      {R"(,"set":"Intersection")", "OR"},   {R"(,"set":" intersection")", "OR"},
      {R"(,"set":"intersection ")", "OR"},  {R"(,"set":1)", "OR"},
      {R"(,"set":null)", "OR"},             {R"(,"set":["intersection"])", "OR"},
      {"", "OR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    auto list = read_list(R"([{"id":"S","rules":)" + std::string(rules) + std::string(c.set) + "}]");
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list[0].conditions.size(), 1u);
    const Condition& group = list[0].conditions[0];
    EXPECT_EQ(group.match, c.match);
    // The upgrade never fills `boolean`.
    EXPECT_FALSE(group.boolean.has_value());
    ASSERT_EQ(group.rules.size(), 2u);
    EXPECT_EQ(group.rules[0].property, "tags");
    EXPECT_EQ(group.rules[1].method, "is");
    // Written back in the current shape only.
    EXPECT_EQ(written(list[0]),
              R"({"id":"S","name":"","description":"","icon":null,"iconColor":null,"parent":null,"children":[],)"
              R"("conditions":[{"rules":[{"property":"tags","method":"contain","value":["a"]},)"
              R"({"property":"name","method":"is","value":"x"}],"match":")" +
                  std::string(c.match) +
                  R"("}],"orderBy":null,"sortIncrease":null,"modificationTime":0,"imageCount":0})");
  }
}

// The upgrade runs only when `conditions` is null or empty and `rules` reads as a non-empty list.
// A non-empty `conditions` wins, so a single empty group keeps 0 rules. Empty, null, non-list or
// misspelled `rules`, or a rule that fails, leaves no groups, yet the folder is still kept.
TEST(SmartFolder, UpgradeOnlyWhenThereAreNoConditionsAndRulesRead) {
  const struct {
    std::string_view name;
    std::string_view element;
    size_t conditions;
    size_t rules_in_first;
  } cases[] = {
      {"conditions null", R"({"conditions":null,"rules":[{}],"set":"intersection"})", 1, 1},
      {"conditions empty", R"({"conditions":[],"rules":[{},{}]})", 1, 2},
      {"conditions hold an empty group", R"({"conditions":[{}],"rules":[{},{}]})", 1, 0},
      {"rules empty", R"({"rules":[]})", 0, 0},
      {"rules null", R"({"rules":null})", 0, 0},
      {"rules object", R"({"rules":{}})", 0, 0},
      {"rules text", R"({"rules":"x"})", 0, 0},
      {"a rule that fails", R"({"rules":[{},5]})", 0, 0},
      {"Rules key", R"({"Rules":[{}]})", 0, 0},
      {"positional form", R"(["A","B","",null,null,null,[],[]])", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = read_list("[" + std::string(c.element) + "]");
    ASSERT_EQ(list.size(), 1u);
    // Asserted first so that index 0 below is valid whenever `conditions` is non-zero.
    ASSERT_EQ(list[0].conditions.size(), c.conditions);
    if (c.conditions) {
      EXPECT_EQ(list[0].conditions[0].rules.size(), c.rules_in_first);
    }
  }
  // Nested older shapes are upgraded too.
  auto nested = read_list(R"([{"id":"P","children":[{"id":"C","rules":[{}],"set":"intersection"}]}])");
  ASSERT_EQ(nested.size(), 1u);
  ASSERT_EQ(nested[0].children.size(), 1u);
  ASSERT_EQ(nested[0].children[0].conditions.size(), 1u);
  EXPECT_EQ(nested[0].children[0].conditions[0].match, "AND");
}

TEST(SmartFolder, BorrowedElementIsLeftUnchanged) {
  // The tree reader takes a const element. Reading it, including the upgrade, must leave it equal
  // to the copy taken before.
  const json::Value element = parse(R"({"id":"S","rules":[{}],"set":"intersection","icon":[1]})");
  const json::Value before = element;
  auto s = smart_folder_from_value(element);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->conditions.size(), 1u);
  EXPECT_EQ(element, before);
}

TEST(SmartFolder, RulesAndConditionsWriteOnlyPresentOptionals) {
  // Rule members `unit`, `width` and `height`, and the condition member `boolean`, are written
  // only when set, and a null reads as unset. The expected text shows that `width` 100 is written
  // as 100.0, that -0.0 keeps its sign, that the value object's keys come out sorted, that a
  // missing `match` is written as "", and that "FALSE" stays text.
  auto list = read_list(R"([{"conditions":[
      {"rules":[{"property":"p","method":"m"},{"unit":null,"width":100,"height":2.5,"value":{"b":1,"a":null}}],
       "boolean":null},
      {"match":"any","boolean":"FALSE","rules":[{"unit":"px","width":-0.0}]}
    ]}])");
  ASSERT_EQ(list.size(), 1u);
  std::string out;
  // Both conditions are appended into one string with no separator.
  for (const auto& c : list[0].conditions) ser_condition_json(c, out);
  EXPECT_EQ(out,
            R"({"rules":[{"property":"p","method":"m","value":null},)"
            R"({"property":"","method":"","value":{"a":null,"b":1},"width":100.0,"height":2.5}],"match":""})"
            R"({"rules":[{"property":"","method":"","value":null,"unit":"px","width":-0.0}],"match":"any","boolean":"FALSE"})");

  // A width that is set but not finite is written as null rather than left out.
  Rule nan_rule;
  nan_rule.width = std::numeric_limits<double>::quiet_NaN();
  std::string nan_text;
  ser_rule_json(nan_rule, nan_text);
  EXPECT_EQ(nan_text, R"({"property":"","method":"","value":null,"width":null})");
}

TEST(SmartFolder, RuleToValueOrdersMembersByKey) {
  // The aggregate order is property, method, value, unit, width, height. ser_rule_to_value builds
  // a tree that to_json prints with keys in alphabetical order, unlike the fixed order of
  // ser_rule_json.
  Rule full{"tags", "contain", json::Value("x"), "px", 100.0, 2.0};
  EXPECT_EQ(json::to_json(ser_rule_to_value(full)),
            R"({"height":2.0,"method":"contain","property":"tags","unit":"px","value":"x","width":100.0})");
  EXPECT_EQ(json::to_json(ser_rule_to_value(Rule{"p", "m", json::Value(), {}, {}, {}})),
            R"({"method":"m","property":"p","value":null})");
  // An infinite width becomes null, just as NaN does.
  Rule inf{"p", "m", json::Value(), {}, std::numeric_limits<double>::infinity(), {}};
  EXPECT_EQ(json::to_json(ser_rule_to_value(inf)), R"({"method":"m","property":"p","value":null,"width":null})");
  // Reading the tree back gives the rule again.
  auto back = rule_from_value(ser_rule_to_value(full));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full);
}

TEST(SmartFolder, ImageCountIsWriteOnly) {
  // `imageCount` is ignored when reading (42 reads as 0), but it is written from the field.
  auto list = read_list(R"([{"id":"S","imageCount":42}])");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].imageCount, 0u);
  list[0].imageCount = 7;
  EXPECT_TRUE(written(list[0]).ends_with(R"("modificationTime":0,"imageCount":7})"));
}

TEST(SmartFolder, BytesParseElementsWholeThenConvert) {
  // A repeated key in an element keeps its later value, unlike the root's own keys.
  auto list = read_list(R"([{"name":"first","name":"second"}])");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "second");

  // A JSON fault anywhere in the list fails the whole root file.
  const struct {
    std::string_view list;
    std::string_view message;
  } faults[] = {
      {R"([{"id":"A"} {"id":"B"}])", "expected `,` or `]`"},
      {R"([{"id":"A"},])", "trailing comma"},
      {"[{\"id\":\"\xff\"}]", "invalid unicode code point"},
      {R"([{"id":"A",}])", "trailing comma"},
      {"[1e400]", "number out of range"},
      {"nul", "expected ident"},
  };
  for (const auto& f : faults) {
    // Each fault is wrapped in a root object, and the message is compared without its position.
    auto r = root_metadata_from_bytes(R"({"smartFolders":)" + std::string(f.list) + "}");
    ASSERT_FALSE(r) << f.list;
    EXPECT_EQ(strip_position(r.error().message()), f.message) << f.list;
  }
}

// A root file with one chain of smart folders; `innermost` is at level `levels`.
// Every level above holds as much as the budget allows: rules with array values
// down to level 60, rules with a number at 61, a group without rules at 62.
std::string smart_chain(int levels, std::string_view innermost) {
  // Each level opens a folder whose first child is the next level. `head` collects the openers and
  // `tail` gets one matching closer prepended per level. For example, levels = 3 puts s1 around s2
  // around `innermost`, and closes with "]}]}]}".
  std::string head = R"({"smartFolders":[)";
  std::string tail = "]}";
  for (int i = 1; i < levels; ++i) {
    const std::string group = i <= 60 ? R"({"rules":[{"value":[1]}]})" : i == 61 ? R"({"rules":[{"value":1}]})" : "{}";
    head += R"({"id":"s)" + std::to_string(i) + R"(","conditions":[)" + group + R"(],"children":[)";
    tail = "]}" + tail;
  }
  return head + std::string(innermost) + tail;
}

// Follows only the first child and counts the folder itself, so a lone folder has depth 1.
int chain_depth(const SmartFolder& s) { return s.children.empty() ? 1 : 1 + chain_depth(s.children[0]); }

TEST(SmartFolder, NestingBudgetInRootBytes) {
  const struct {
    int level;
    std::string_view innermost;
    bool reads;
  } cases[] = {
      {60, R"({"id":"x","conditions":[{"rules":[{"value":{"a":[1]}}]}],"children":[]})", true},
      {61, R"({"id":"x","conditions":[{"rules":[{"value":"text"},{"value":1}]}]})", true},
      {61, R"({"id":"x","conditions":[{"rules":[{"value":[]}]}]})", false},
      {62, R"({"id":"x","conditions":[{"match":"AND"}],"children":[]})", true},
      {62, R"({"id":"x","conditions":[{"rules":[]}]})", false},
      {63, R"({"id":"x","name":"n","sortIncrease":true})", true},
      {63, R"({"id":"x","conditions":[]})", false},
      {63, R"({"children":[]})", false},
      {64, "{}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + " " + std::string(c.innermost));
    auto r = root_metadata_from_bytes(smart_chain(c.level, c.innermost));
    if (c.reads) {
      ASSERT_TRUE(r) << r.error().message();
      ASSERT_EQ(r->smartFolders.size(), 1u);
      EXPECT_EQ(chain_depth(r->smartFolders[0]), c.level);
    } else {
      // Exceeding the budget fails the whole root file rather than dropping one folder.
      ASSERT_FALSE(r);
      EXPECT_EQ(strip_position(r.error().message()), "recursion limit exceeded");
    }
  }
}

}  // namespace
}  // namespace kavix::records
