/*
 * Checks that CountPlan, a prepared form of a list of smart folders, gives for every folder and
 * item the same answer and the same count as evaluate_smart_folder walking each folder plainly.
 * expect_plan_agrees builds one plan and one Scratch over all folders of a Library, feeds each
 * item's derived facts to count_item and matches, and compares both against the plain walk. Fixed
 * tables probe pattern, text and list rules with and without a prepared pattern cache, a fixed
 * tree probes ancestor walks, and seeded random libraries compare whole counts, including
 * count_matching's parallel count, which leaves out deleted items.
 */
#include "rules/count_plan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.hpp"
#include "rules/count.hpp"
#include "rules/evaluate.hpp"
#include "rules/rule_context.hpp"
#include "rule_builders.hpp"

namespace kavix::rules {
namespace {

using records::Condition;
using records::ItemMeta;
using records::Rule;
using records::SmartFolder;

using test::parse;
using test::rule;

// Shown in failure messages.
std::string json_string(std::string_view s) { return json::to_json(json::Value(std::string(s))); }

// Holds the three maps a RuleContext is built from; tests fill folderNames and patterns directly
// and add folders through add.
struct Library {
  FolderNameMap folderNames;
  SmartFolderMap smartFolders;
  RulePatternCache patterns;

  RuleContext ctx() const { return RuleContext{folderNames, smartFolders, patterns}; }
  void add(SmartFolder f) {
    // The id is copied out first because f itself is moved into the map; insert_or_assign replaces
    // any folder already stored under the same id.
    std::string id = f.id;
    smartFolders.insert_or_assign(std::move(id), std::move(f));
  }
};

// Every (folder, item) answer of the plan against the plain walk; the first
// disagreement is reported with what it was about.
void expect_plan_agrees(const Library& lib, const std::vector<ItemMeta>& items, const std::string& what) {
  // Folders are listed in map iteration order, and index k of list, ids, counts and expected all
  // refer to the same folder.
  std::vector<const SmartFolder*> list;
  std::vector<std::string> ids;
  for (const auto& [id, f] : lib.smartFolders) {
    list.push_back(&f);
    ids.push_back(id);
  }
  const RuleContext ctx = lib.ctx();
  const CountPlan plan(ctx, list);
  // One Scratch serves every item and every matches call, so state left over from an earlier item
  // or folder would show up as a disagreement.
  CountPlan::Scratch scratch = plan.make_scratch();
  std::vector<uint64_t> counts(list.size(), 0);
  std::vector<uint64_t> expected(list.size(), 0);
  for (const ItemMeta& item : items) {
    const ItemFacts facts = derive_item_facts(item);
    // count_item adds this item's matches into counts; deleted items are not skipped here, and the
    // plain side counts them too.
    plan.count_item(facts, scratch, counts);
    for (size_t k = 0; k < list.size(); ++k) {
      const bool plain = evaluate_smart_folder(ctx, *list[k], facts);
      expected[k] += plain ? 1 : 0;
      // A failing ASSERT only leaves this helper, so callers that must stop check HasFatalFailure
      // themselves.
      ASSERT_EQ(plan.matches(k, facts, scratch), plain)
          << what << ": folder " << ids[k] << ", item name " << json_string(item.name) << " url "
          << json_string(item.url) << " annotation " << json_string(item.annotation);
    }
  }
  // Compares the whole vector, so a count_item total that disagrees with matches for some folder
  // fails even when every matches answer agreed.
  EXPECT_EQ(counts, expected) << what;
}

// ---- edge cases of the prepared pattern rules

ItemMeta named(std::string name) {
  ItemMeta m;
  m.name = std::move(name);
  return m;
}

// One rule and the single item it is tried on, with a label for failure messages.
struct PatternCase {
  std::string label;
  Rule rule;
  ItemMeta item;
};

// Every case runs in a two-rule OR group and alone in an AND group, each once with a pattern cache
// built from the folders and once with patterns left empty.
TEST(CountPlan, PatternRulesAgreeWithThePlainWalk) {
  ItemMeta no_comments = named("x");
  ItemMeta two_comments = named("x");
  // Annotations "ab" and "CD" read as one joined text, so the rule "bc" only finds a match across
  // the join.
  two_comments.comments.resize(2);
  two_comments.comments[0].annotation = "ab";
  two_comments.comments[1].annotation = "CD";
  ItemMeta with_camera = named("x");
  with_camera.rawMetas = parse(R"({"camera": "Canon EOS R5"})");
  ItemMeta in_folders = named("x");
  // "gone" has no entry in folderNames, so it reads as an empty name, while "F1" reads as "Number
  // One".
  in_folders.folders = {"gone", "F1"};
  ItemMeta in_unknown = named("x");
  in_unknown.folders = {"gone"};
  ItemMeta url_item;
  // Upper case and a line break in the URL probe case folding and whether a dot crosses the break.
  url_item.url = "https://Example.org/a\nb";

  const std::vector<PatternCase> cases = {
      {"case ignored", rule("name", "regex", R"("^abc$")"), named("ABC")},
      {"unicode case", rule("name", "regex", R"("äb")"), named("ÄB")},
      {"kelvin sign folds to k", rule("name", "regex", R"("k")"), named("\u212A")},
      {"anchors are the whole text", rule("name", "regex", R"("^b")"), named("a\nb")},
      {"dollar before a final line break", rule("name", "endWith", R"("a")"), named("a\n")},
      {"dot stops at a line break", rule("url", "regex", R"("a.b")"), url_item},
      {"startWith keeps meta characters", rule("name", "startWith", R"("a.b")"), named("axb")},
      {"endWith", rule("name", "endWith", R"("\\.PNG")"), named("shot.png")},
      {"number value", rule("name", "startWith", "12"), named("123")},
      {"list value joined", rule("name", "regex", R"(["a", "b"])"), named("xa,by")},
      {"empty value", rule("name", "regex", R"("")"), named("")},
      {"refused pattern", rule("name", "regex", R"("(")"), named("(")},
      {"empty-matching pattern on an empty name", rule("name", "regex", R"("x*")"), named("")},
      {"empty-matching pattern, no comments", rule("comments", "regex", R"("x*")"), no_comments},
      {"comments joined", rule("comments", "regex", R"("bc")"), two_comments},
      {"camera absent reads empty", rule("camera", "regex", R"("^$")"), named("x")},
      {"camera", rule("camera", "startWith", R"("canon")"), with_camera},
      {"folder names, second folder", rule("folderName", "endWith", R"("ONE")"), in_folders},
      {"unknown folder reads empty", rule("folderName", "regex", R"("^$")"), in_unknown},
      {"no folders", rule("folderName", "regex", R"("x*")"), named("x")},
      {"property with a capital", rule("Name", "regex", R"("x")"), named("x")},
      {"pattern method on tags", rule("tags", "regex", R"("x")"), named("x")},
  };
  // With cached false, patterns stays default-constructed, so the plan must build every pattern
  // itself.
  for (const bool cached : {true, false}) {
    for (const PatternCase& c : cases) {
      Library lib;
      lib.folderNames = {{"F1", "Number One"}, {"F2", "Two"}};
      SmartFolder f;
      f.id = "f";
      // A second pattern on the same field puts the first one in a pattern set.
      f.conditions.push_back(Condition{{c.rule, rule(c.rule.property, "regex", R"("zzz")")}, "OR", std::nullopt});
      lib.add(std::move(f));
      // The cache is built only after the folder is added, because it is derived from
      // smartFolders.
      if (cached) lib.patterns = build_rule_regex_cache(lib.smartFolders);
      const std::vector<ItemMeta> items = {c.item};
      expect_plan_agrees(lib, items, c.label + (cached ? " (cached)" : " (not cached)"));
      // The same rule alone, outside any set.
      Library alone;
      // Folder names are copied so the lone rule reads the same folders as in the grouped run.
      alone.folderNames = lib.folderNames;
      SmartFolder g;
      g.id = "g";
      g.conditions.push_back(Condition{{c.rule}, "AND", std::nullopt});
      alone.add(std::move(g));
      if (cached) alone.patterns = build_rule_regex_cache(alone.smartFolders);
      expect_plan_agrees(alone, items, c.label + " alone");
    }
  }
}

// Each case is a single rule in an AND group of one folder, with no pattern cache.
TEST(CountPlan, TextAndListRulesAgreeWithThePlainWalk) {
  ItemMeta sigma = named("x");
  sigma.comments.resize(2);
  sigma.comments[0].annotation = "ΟΔΟΣ";
  sigma.comments[1].annotation = "ΟΔ";
  ItemMeta tagged = named("x");
  // Tags hold "a" twice, which the equal cases use to show that repeats are counted.
  tagged.tags = {"a", "b", "a"};
  tagged.folders = {"F1", "gone"};
  ItemMeta untagged = named("x");
  // Twenty distinct x-texts followed by "a" and "b": 22 texts, enough for the longer-list lookup
  // that the random rules also aim at.
  std::string long_list = "[";
  for (int i = 0; i < 20; ++i) long_list += json_string("x" + std::to_string(i)) + ", ";
  long_list += R"("a", "b"])";
  // All but the last of 17 rule texts, one of them twice: a repeat must not
  // stand in for the missing text.
  std::string seventeen = "[";
  ItemMeta almost = named("x");
  for (int i = 0; i < 17; ++i) {
    seventeen += (i ? ", " : "") + json_string("x" + std::to_string(i));
    if (i < 16) almost.tags.push_back("x" + std::to_string(i));
  }
  seventeen += "]";
  // Worked example: the rule lists x0 to x16 (17 texts) and the item holds x0 to x15 plus a second
  // x0 (17 tags), so the counts agree while x16 is still absent.
  almost.tags.push_back("x0");

  const std::vector<PatternCase> cases = {
      {"comments lowered whole (final sigma)", rule("comments", "contain", R"("οδος")"), sigma},
      {"comments joined equal", rule("comments", "equal", R"("οδοσοδ")"), sigma},
      {"no comments, uncontain", rule("comments", "uncontain", R"("x")"), untagged},
      {"empty value contains nothing", rule("name", "contain", R"("")"), named("abc")},
      {"empty value, uncontain", rule("name", "uncontain", R"("")"), named("abc")},
      {"unicode equal", rule("name", "equal", R"("ÄBC")"), named("äbc")},
      {"camera absent, uncontain", rule("camera", "uncontain", R"("x")"), named("x")},
      {"folder name equal", rule("folderName", "equal", R"("NUMBER one")"), tagged},
      {"unknown folder reads empty", rule("folderName", "uncontain", R"("x")"), tagged},
      {"no folders, uncontain", rule("folderName", "uncontain", R"("x")"), untagged},
      {"tags intersection", rule("tags", "intersection", R"(["a", "b"])"), tagged},
      {"tags equal counts repeats", rule("tags", "equal", R"(["a", "b", "a"])"), tagged},
      {"tags equal, item holds more", rule("tags", "equal", R"(["a", "b"])"), tagged},
      {"long list, repeated item tag", rule("tags", "intersection", seventeen), almost},
      {"repeated rule text", rule("tags", "intersection", R"(["a", "a"])"), tagged},
      {"empty tag list refused", rule("tags", "intersection", "[]"), tagged},
      {"empty folder list allowed", rule("folders", "intersection", "[]"), tagged},
      {"empty folder list equal", rule("folders", "equal", "[]"), untagged},
      {"number text", rule("tags", "union", "[3]"), named("x")},
      {"identity", rule("tags", "identity", R"(["x", "y"])"), tagged},
      {"long list union", rule("tags", "union", long_list), tagged},
      {"long list intersection", rule("tags", "intersection", long_list), tagged},
      {"long list identity", rule("folders", "identity", long_list), tagged},
      {"unknown list method", rule("tags", "contain", R"(["a"])"), tagged},
  };
  // No pattern cache is built here, so every case runs on patterns the plan prepares itself.
  for (const PatternCase& c : cases) {
    Library lib;
    lib.folderNames = {{"F1", "Number One"}};
    SmartFolder f;
    f.id = "f";
    f.conditions.push_back(Condition{{c.rule}, "AND", std::nullopt});
    lib.add(std::move(f));
    expect_plan_agrees(lib, {c.item}, c.label);
  }
}

// Builds a tree with a negated group, a parent without groups, a two-folder cycle and a parent id
// found in no folder, then checks single answers for the items "ac" and "abc".
TEST(CountPlan, SharedAncestorGroupsAndWalkEnds) {
  Library lib;
  auto folder = [](std::string id, std::vector<Condition> groups, std::optional<std::string> parent) {
    SmartFolder f;
    f.id = std::move(id);
    f.conditions = std::move(groups);
    f.parent = std::move(parent);
    return f;
  };
  const Condition a_names{{rule("name", "startWith", R"("a")")}, "AND", std::nullopt};
  // Boolean "FALSE" negates the group, so it passes only when the name does not hold "b".
  const Condition not_b{{rule("name", "regex", R"("b")")}, "AND", "FALSE"};
  lib.add(folder("root", {a_names}, std::nullopt));
  lib.add(folder("child", {not_b}, "root"));
  lib.add(folder("grandchild", {Condition{{rule("name", "endWith", R"("c")")}, "OR", std::nullopt}}, "child"));
  // Added before its parent on purpose: parents are looked up by id when evaluating, so insertion
  // order does not matter.
  lib.add(folder("under empty", {a_names}, "empty"));
  // A folder without groups matches nothing, which also closes off "under empty".
  lib.add(folder("empty", {}, std::nullopt));
  lib.add(folder("loop1", {a_names}, "loop2"));
  lib.add(folder("loop2", {a_names}, "loop1"));
  // "nowhere" is not in the map, so this folder is evaluated on its own groups.
  lib.add(folder("missing parent", {a_names}, "nowhere"));
  lib.patterns = build_rule_regex_cache(lib.smartFolders);
  std::vector<ItemMeta> items;
  for (const char* n : {"a", "ac", "abc", "xc", "", "A-C"}) items.push_back(named(n));
  expect_plan_agrees(lib, items, "walks");

  // The answers the walk gives, spelled out for one item.
  std::vector<const SmartFolder*> list;
  // The plan covers only four folders while the context still holds all of them, so ancestors
  // outside the list are still walked.
  for (const char* id : {"grandchild", "under empty", "loop1", "missing parent"}) list.push_back(&lib.smartFolders.at(id));
  const RuleContext ctx = lib.ctx();
  const CountPlan plan(ctx, list);
  CountPlan::Scratch scratch = plan.make_scratch();
  const ItemFacts ac = derive_item_facts(items[1]);
  // Worked answers for "ac": the grandchild's "c" ending, the child's negated "b" and the root's
  // "a" start all pass; the empty parent and the loop fail; the missing parent leaves only the
  // folder's own "a" rule, which passes.
  EXPECT_TRUE(plan.matches(0, ac, scratch));
  EXPECT_FALSE(plan.matches(1, ac, scratch));
  EXPECT_FALSE(plan.matches(2, ac, scratch));
  EXPECT_TRUE(plan.matches(3, ac, scratch));
  const ItemFacts abc = derive_item_facts(items[2]);
  EXPECT_FALSE(plan.matches(0, abc, scratch)) << "the child's negated group excludes names holding b";
}

// ---- random libraries: the prepared count equals the plain one

const std::vector<std::string> kWords = {
    "IMG_2041", "img_7", "Sunset over 森林", "sunrise", "logo-final", "LOGO", "海报", "poster 海报", "a\nb",
    "ÄBC", "äbc", "\u212Aelvin", "draft.png", "photo2", "ux design", "UI Design", "2021-05", "", " ", "x",
    "texture_概念", "screenshot 1", "final", "FINAL\n", "a.b", "axb", "(", "12", "ſ", "ΟΔΟΣ", "οδος", "Σ", "ΟΔ"};

// Includes patterns that fail to compile, ones that match the empty text, and inline flag and
// anchor forms, so both refused and unusual patterns meet the plan.
const std::vector<std::string> kPatternValues = {
    "^IMG_\\d+", "sunset|sunrise", "森林", "\\.png$", "^[a-f0-9]{2}", "logo", "海报$", "(?:ui|ux) design",
    "photo\\d", "final$", "^$", "x*", "a.b", "^a", "b$", "(", "[", "k", "s", "äb", "", "\\p{Han}+", "^\\s*$",
    "(?i)LOGO", "a\\z", "^final", "概念|角色", "\\d{4}-\\d{2}"};

// Every text property a pattern or text rule is drawn for, including the joined comments and
// folder names.
const std::vector<std::string> kTextProperties = {"name", "url", "annotation", "camera", "comments", "folderName"};
const std::vector<std::string> kPatternMethods = {"regex", "startWith", "endWith"};

template <class T>
const T& pick_from(std::mt19937& rng, const std::vector<T>& v) {
  // Uniform index from 0 to size minus 1; v must not be empty.
  return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng)];
}

// Uniform value from 0 to n minus 1; n must be at least 1.
int roll(std::mt19937& rng, int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

Rule random_rule(std::mt19937& rng) {
  // Seven draws in ten give a pattern rule; its value is the number 12 in one of ten, a list
  // holding a number in one of ten, and a quoted pattern text otherwise.
  const int kind = roll(rng, 10);
  if (kind < 7) {
    Rule r = rule(pick_from(rng, kTextProperties), pick_from(rng, kPatternMethods));
    const int shape = roll(rng, 10);
    if (shape == 0) r.value = parse("12");
    else if (shape == 1) r.value = parse("[\"a\", 3, \"b\"]");
    else r.value = parse(json_string(pick_from(rng, kPatternValues)));
    return r;
  }
  // "Contain" and "Union" differ from real methods only by case.
  static const std::vector<std::string> kTextMethods = {"contain", "uncontain", "equal", "empty", "not-empty",
                                                         "Contain"};
  static const std::vector<std::string> kTagsMethods = {"intersection", "union", "identity", "equal",
                                                         "empty", "not-empty", "Union"};
  static const std::vector<std::string> kTagTexts = {"t0", "t1", "t2", "F0", "F1", "gone"};
  // The other three in ten split evenly over text rules, list rules, a width rule, a fontActivated
  // rule and a capitalised property.
  switch (roll(rng, 5)) {
    case 0:
      return rule(pick_from(rng, kTextProperties), pick_from(rng, kTextMethods),
                  json_string(pick_from(rng, kWords)));
    case 1: {
      std::string list = "[";
      const int n = roll(rng, 4) == 0 ? 20 : roll(rng, 4);  // long lists are looked up differently
      for (int i = 0; i < n; ++i) {
        if (i > 0) list += ", ";
        // In a 20-entry list the first four texts come from kTagTexts and the rest are distinct
        // x-texts, so the list can still match an item.
        list += i >= 4 && n == 20 ? json_string("x" + std::to_string(i)) : json_string(pick_from(rng, kTagTexts));
      }
      // One list in five gets the number 3 appended, with a comma only when the list already has
      // entries.
      list += roll(rng, 5) == 0 ? (n > 0 ? ", 3]" : "3]") : "]";
      return rule(roll(rng, 2) ? "tags" : "folders", pick_from(rng, kTagsMethods),
                  roll(rng, 6) == 0 ? json_string(pick_from(rng, kTagTexts)) : list);
    }
    // Item widths run from 0 to 900, so this rule goes either way.
    case 2: return rule("width", ">", "[500]");
    case 3: return rule("fontActivated", roll(rng, 2) ? "deactivate" : "activate");
    default: return rule("Name", "regex", R"("x")");
  }
}

Condition random_group(std::mt19937& rng) {
  Condition c;
  // Zero to three rules, so empty groups occur.
  const int rules = roll(rng, 4);
  for (int i = 0; i < rules; ++i) c.rules.push_back(random_rule(rng));
  // "or" and "" are not the exact OR text, so they require every rule.
  static const std::vector<std::string> kMatches = {"AND", "OR", "or", ""};
  c.match = pick_from(rng, kMatches);
  // Only b equal to 0 gives the exact "FALSE"; b equal to 1 gives "false", and 2 or 3 leave
  // boolean unset.
  const int b = roll(rng, 4);
  if (b == 0) c.boolean = "FALSE";
  if (b == 1) c.boolean = "false";
  return c;
}

Library random_library(std::mt19937& rng) {
  Library lib;
  // Names come from kWords, so a folder name may be empty or shared by two folders.
  lib.folderNames = {{"F0", pick_from(rng, kWords)}, {"F1", pick_from(rng, kWords)}, {"F2", pick_from(rng, kWords)}};
  const int folders = 3 + roll(rng, 10);
  for (int i = 0; i < folders; ++i) {
    SmartFolder f;
    f.id = "S" + std::to_string(i);
    // One folder in eight has no groups; the rest get one to three.
    const int groups = roll(rng, 8) == 0 ? 0 : 1 + roll(rng, 3);
    for (int g = 0; g < groups; ++g) f.conditions.push_back(random_group(rng));
    // The drawn index runs up to folders, and "S" plus folders never exists; a folder may also
    // name itself.
    if (roll(rng, 3) == 0) f.parent = "S" + std::to_string(roll(rng, folders + 1));  // may be missing or a cycle
    lib.add(std::move(f));
  }
  // Sometimes only part of the rules are cached, so the rest are compiled on the spot.
  lib.patterns = build_rule_regex_cache(lib.smartFolders);
  // Clears one of the first three cache kinds at random.
  if (roll(rng, 3) == 0) lib.patterns.byKind[roll(rng, 3)].clear();
  return lib;
}

ItemMeta random_item(std::mt19937& rng) {
  ItemMeta m;
  m.name = pick_from(rng, kWords);
  // Half the items keep an empty URL.
  if (roll(rng, 2)) m.url = "https://example.org/" + pick_from(rng, kWords);
  if (roll(rng, 2)) m.annotation = pick_from(rng, kWords) + " " + pick_from(rng, kWords);
  const int comments = roll(rng, 3);
  for (int i = 0; i < comments; ++i) {
    m.comments.emplace_back();
    m.comments.back().annotation = pick_from(rng, kWords);
  }
  if (roll(rng, 2)) m.rawMetas = parse("{\"camera\": " + json_string(pick_from(rng, kWords)) + "}");
  const int folders = roll(rng, 3);
  static const std::vector<std::string> kFolderIds = {"F0", "F1", "F2", "gone"};
  for (int i = 0; i < folders; ++i) m.folders.push_back(pick_from(rng, kFolderIds));
  const int tags = roll(rng, 4);
  // A tag "3" is spelled like the number that random rule lists may carry.
  for (int i = 0; i < tags; ++i) m.tags.push_back(roll(rng, 4) == 0 ? "3" : "t" + std::to_string(roll(rng, 3)));
  // Widths 0 to 900 in steps of 100, with height fixed at 100.
  m.width = static_cast<uint32_t>(roll(rng, 10) * 100);
  m.height = 100;
  // One item in ten is deleted; the plan comparison counts these too, count_matching does not.
  m.isDeleted = roll(rng, 10) == 0;
  return m;
}

TEST(CountPlan, RandomLibrariesCountAsThePlainWalk) {
  // A fixed seed makes every round reproducible.
  std::mt19937 rng(7331);
  uint64_t matched = 0;
  uint64_t tested = 0;
  for (int round = 0; round < 60; ++round) {
    const Library lib = random_library(rng);
    std::vector<ItemMeta> items;
    for (int i = 0; i < 60; ++i) items.push_back(random_item(rng));
    expect_plan_agrees(lib, items, "round " + std::to_string(round));
    // Stops after the first failing assertion in the helper, which only returned from itself.
    if (HasFatalFailure()) return;
    for (const auto& [id, f] : lib.smartFolders)
      for (const ItemMeta& item : items) {
        // Tallies matches over all folders and items so the closing checks can see both answers
        // occur.
        matched += evaluate_smart_folder(lib.ctx(), f, item) ? 1 : 0;
        ++tested;
      }
  }
  // Both answers must be common, or agreement would prove little.
  EXPECT_GT(matched, tested / 20);
  // Worked bound: with 1000 tests, matches must lie strictly between 50 and 950.
  EXPECT_LT(matched, tested - tested / 20);
}

TEST(CountPlan, ParallelCountOverManyItemsEqualsThePlainWalk) {
  std::mt19937 rng(99);
  for (int round = 0; round < 4; ++round) {
    const Library lib = random_library(rng);
    std::vector<ItemMeta> items;
    for (int i = 0; i < 3000; ++i) items.push_back(random_item(rng));
    // count_matching runs over 3000 items, and each folder's count is compared with a serial tally
    // that skips deleted items.
    const SmartFolderCounts counts = count_matching(lib.smartFolders, items, lib.ctx());
    for (const auto& [id, f] : lib.smartFolders) {
      uint64_t plain = 0;
      for (const ItemMeta& m : items)
        if (!m.isDeleted && evaluate_smart_folder(lib.ctx(), f, m)) ++plain;
      EXPECT_EQ(counts.at(id), plain) << "round " << round << ", folder " << id;
    }
  }
}

}  // namespace
}  // namespace kavix::rules
