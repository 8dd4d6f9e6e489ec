/*
 * Checks evaluate_smart_folder: how a group's match and boolean texts combine its rules, that
 * every group of a folder must pass, and how the parent walk handles folders without groups,
 * failing ancestors, unknown parent ids and cycles. A property table then pins how each rule
 * property reads an item, units and fallbacks included, and count_matching is compared with a
 * serial tally that skips deleted items. fontActivated rules serve as outcomes fixed for the item,
 * so group and walk logic is tested apart from item data.
 */
#include "rules/evaluate.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "json/parse.hpp"
#include "rules/count.hpp"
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

// Rules whose outcome does not depend on the item.
Rule always() { return rule("fontActivated", "deactivate"); }
Rule never() { return rule("fontActivated", "activate"); }

// Takes match before rules, unlike Condition, whose fields are rules, match and boolean in that
// order.
Condition group(std::string match, std::vector<Rule> rules, std::optional<std::string> boolean = std::nullopt) {
  return Condition{std::move(rules), std::move(match), std::move(boolean)};
}

// A parent of nullopt makes the folder a root.
SmartFolder folder(std::string id, std::vector<Condition> conditions, std::optional<std::string> parent = std::nullopt) {
  SmartFolder f;
  f.id = std::move(id);
  f.conditions = std::move(conditions);
  f.parent = std::move(parent);
  return f;
}

// One AND group holding only always(), so the folder passes for any item.
SmartFolder passing(std::string id, std::optional<std::string> parent = std::nullopt) {
  return folder(std::move(id), {group("AND", {always()})}, std::move(parent));
}
// One AND group holding only never(), so the folder fails for the items these tests use.
SmartFolder failing(std::string id, std::optional<std::string> parent = std::nullopt) {
  return folder(std::move(id), {group("AND", {never()})}, std::move(parent));
}

struct Library {
  FolderNameMap folderNames;
  SmartFolderMap smartFolders;
  RulePatternCache patterns;

  RuleContext ctx() const { return RuleContext{folderNames, smartFolders, patterns}; }
  void add(SmartFolder f) {
    std::string id = f.id;
    smartFolders.insert_or_assign(std::move(id), std::move(f));
  }
  // Looks the folder up by id and evaluates it with this library's context, so its parents are
  // walked in the same map.
  bool eval(const std::string& id, const ItemMeta& item) const {
    return evaluate_smart_folder(ctx(), smartFolders.at(id), item);
  }
};

// The library is empty, so there is no parent to find, no folder names and no pattern cache.
bool eval_alone(const SmartFolder& f, const ItemMeta& item) {
  const Library lib;
  return evaluate_smart_folder(lib.ctx(), f, item);
}

// Each case builds one group of always and never rules with the given match and boolean texts and
// checks the folder's answer.
TEST(EvaluateGroup, MatchAndBooleanTable) {
  struct Case {
    std::string match;
    std::optional<std::string> boolean;
    std::vector<bool> rules;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"OR", {}, {false, true}, true},
      {"OR", {}, {true, false}, true},
      {"OR", {}, {false, false}, false},
      {"OR", {}, {}, true},
      {"OR", "FALSE", {}, false},
      {"OR", "FALSE", {false, false}, true},
      {"AND", {}, {true, true}, true},
      {"AND", {}, {true, false}, false},
      {"AND", {}, {}, true},
      {"AND", "FALSE", {true, false}, true},
      {"AND", "FALSE", {true}, false},
      // Any other match text requires every rule.
      {"or", {}, {false, true}, false},
      {"or", {}, {true, true}, true},
      {"and", {}, {true, false}, false},
      {"", {}, {}, true},
      {"", "FALSE", {}, false},
      {"Or", {}, {true, false}, false},
      // Only the exact upper-case text negates.
      {"AND", "false", {true}, true},
      {"AND", "False", {false}, false},
      {"AND", "", {true}, true},
      {"OR", "TRUE", {true}, true},
  };
  for (const Case& c : cases) {
    std::vector<Rule> rules;
    for (bool r : c.rules) rules.push_back(r ? always() : never());
    // A single group with no parent, so the answer is the group's alone.
    const SmartFolder f = folder("A", {group(c.match, rules, c.boolean)});
    EXPECT_EQ(eval_alone(f, ItemMeta{}), c.expected)
        << "match '" << c.match << "' boolean '" << c.boolean.value_or("<none>") << "' rules " << c.rules.size();
  }
}

// The last case shows a failing first group decides even when a later group would pass.
TEST(EvaluateGroup, EveryGroupOfAFolderMustPass) {
  EXPECT_TRUE(eval_alone(folder("A", {group("AND", {always()}), group("OR", {never(), always()})}), ItemMeta{}));
  EXPECT_FALSE(eval_alone(folder("A", {group("AND", {always()}), group("OR", {never()})}), ItemMeta{}));
  EXPECT_FALSE(eval_alone(folder("A", {group("OR", {never()}), group("AND", {always()})}), ItemMeta{}));
}

// A folder with no groups matches nothing, and every descendant fails with it.
TEST(EvaluateWalk, FolderWithoutGroupsMatchesNothingAndNeitherDoItsDescendants) {
  Library lib;
  lib.add(folder("root", {}));
  lib.add(passing("child", "root"));
  lib.add(passing("grandchild", "child"));
  EXPECT_FALSE(lib.eval("root", ItemMeta{}));
  EXPECT_FALSE(lib.eval("child", ItemMeta{}));
  EXPECT_FALSE(lib.eval("grandchild", ItemMeta{}));
  // An empty group is not the absence of groups.
  lib.add(folder("root", {group("AND", {})}));
  EXPECT_TRUE(lib.eval("grandchild", ItemMeta{}));
}

// Replacing middle and then root shows each folder's answer follows the current state of its whole
// ancestor chain.
TEST(EvaluateWalk, EveryAncestorMustPass) {
  Library lib;
  lib.add(passing("root"));
  lib.add(failing("middle", "root"));
  lib.add(passing("leaf", "middle"));
  lib.add(passing("other", "root"));
  EXPECT_FALSE(lib.eval("leaf", ItemMeta{}));
  EXPECT_TRUE(lib.eval("other", ItemMeta{}));
  lib.add(passing("middle", "root"));
  EXPECT_TRUE(lib.eval("leaf", ItemMeta{}));
  lib.add(failing("root"));
  EXPECT_FALSE(lib.eval("leaf", ItemMeta{}));
}

TEST(EvaluateWalk, ParentsAreLookedUpByExactId) {
  Library lib;
  lib.add(failing("P"));
  // Parent lookup is case-sensitive, so "p" finds nothing and the child is judged on its own
  // groups.
  lib.add(passing("child", "p"));  // names no folder of the map: evaluated alone
  EXPECT_TRUE(lib.eval("child", ItemMeta{}));
  lib.add(passing("child", "P"));
  EXPECT_FALSE(lib.eval("child", ItemMeta{}));
}

TEST(EvaluateWalk, ParentIgnoredWhenTheMapIsEmpty) {
  // With an empty map, only the folder's own groups decide.
  EXPECT_TRUE(eval_alone(passing("A", "B"), ItemMeta{}));
  EXPECT_FALSE(eval_alone(failing("A", "B"), ItemMeta{}));
}

// Cycles give no match even when every folder on the cycle would pass on its own.
TEST(EvaluateWalk, ParentCyclesEndWithNoMatch) {
  Library lib;
  lib.add(passing("A", "B"));
  lib.add(passing("B", "A"));
  EXPECT_FALSE(lib.eval("A", ItemMeta{}));
  EXPECT_FALSE(lib.eval("B", ItemMeta{}));

  Library self;
  self.add(passing("S", "S"));
  EXPECT_FALSE(self.eval("S", ItemMeta{}));

  // A cycle above a chain is reached from below as well.
  lib.add(passing("C", "A"));
  EXPECT_FALSE(lib.eval("C", ItemMeta{}));
}

TEST(EvaluateWalk, LongestChainWithoutCycleStillMatches) {
  // N folders in one chain, and a folder outside the map on top: N + 1 evaluated.
  Library lib;
  // Six folders f0 to f5, each parented on the previous one.
  constexpr int kDepth = 6;
  lib.add(passing("f0"));
  for (int i = 1; i < kDepth; ++i) lib.add(passing("f" + std::to_string(i), "f" + std::to_string(i - 1)));
  EXPECT_TRUE(lib.eval("f" + std::to_string(kDepth - 1), ItemMeta{}));
  const SmartFolder outside = passing("outside", "f" + std::to_string(kDepth - 1));
  // outside is not in the map, yet its parent f5 is, so the walk still climbs through f5 to f0.
  EXPECT_TRUE(evaluate_smart_folder(lib.ctx(), outside, ItemMeta{}));
  const SmartFolder outsideFailing = failing("outside", "f" + std::to_string(kDepth - 1));
  // The failing variant shows the starting folder's own groups are evaluated, not just the chain
  // above it.
  EXPECT_FALSE(evaluate_smart_folder(lib.ctx(), outsideFailing, ItemMeta{}));
}

// ---- property table

ItemMeta item_with(void (*set)(ItemMeta&)) {
  ItemMeta m;
  set(m);
  return m;
}

// One labelled rule, the item it is tried on, and the expected answer.
struct RuleCase {
  std::string label;
  ItemMeta item;
  Rule rule;
  bool expected;
};

// Each rule sits alone in an AND group of a parentless folder, so the case's answer is the rule's.
void run_cases(const Library& lib, const std::vector<RuleCase>& cases) {
  for (const RuleCase& c : cases) {
    const SmartFolder f = folder("X", {group("AND", {c.rule})});
    EXPECT_EQ(evaluate_smart_folder(lib.ctx(), f, c.item), c.expected) << c.label;
  }
}

// Worked units: 2048 bytes equal 2 "kb", while without a unit, or with "KB", the value is read in
// MiB, where 2048 bytes are 0.001953125; 90 seconds are 1.5 in "m" and 0.025 in "h", and "min" or
// another single character keeps seconds.
TEST(EvaluateRule, PropertyTable) {
  const ItemMeta plain;
  const ItemMeta sized = item_with([](ItemMeta& m) { m.size = 2048; });
  const ItemMeta ninety = item_with([](ItemMeta& m) { m.duration = 90.0; });
  // A bpm of 0 fails "< 10" just as an absent bpm does.
  const ItemMeta bpm0 = item_with([](ItemMeta& m) { m.bpm = 0.0; });
  const ItemMeta bpm120 = item_with([](ItemMeta& m) { m.bpm = 120.0; });
  const ItemMeta picture = item_with([](ItemMeta& m) {
    m.name = "FooBar";
    m.ext = "jpeg";
    m.width = 1920;
    m.height = 1080;
    m.url = "https://example.com/a";
    m.annotation = "Äpfel";
    m.star = 3;
    m.tags = {"a", "b"};
  });
  const ItemMeta camera = item_with([](ItemMeta& m) {
    // rawMetas mixes texts ("ISO 400", "1/250") and numbers, so the table covers reading numbers
    // out of text and from plain numbers.
    m.rawMetas = json::Value(json::Object::from_members({
        {"camera", json::Value("Canon EOS R5")},
        {"isoSpeed", json::Value("ISO 400")},
        {"shutter", json::Value("1/250")},
        {"aperture", json::Value(2.8)},
        {"timestamp", json::Value(uint64_t{1'600'000'000'000})},
    }));
  });
  const ItemMeta numericCamera = item_with([](ItemMeta& m) {
    m.rawMetas = json::Value(json::Object::from_members({{"camera", json::Value(5)}}));
  });
  // modificationTime and mtime differ so the time cases can tell which field each property reads:
  // mtime prefers mtime, while btime and createTime read modificationTime.
  const ItemMeta dated = item_with([](ItemMeta& m) {
    m.modificationTime = 1'000'000;
    m.mtime = 5'000'000;
  });

  // The library has no cache, so pattern rules such as the startWith case are built when
  // evaluated.
  Library lib;
  const std::vector<RuleCase> cases = {
      {"unknown property", plain, rule("orientation", "empty"), false},
      {"property case matters", picture, rule("Name", "not-empty"), false},
      {"name through the text matcher", picture, rule("name", "equal", R"("foobar")"), true},
      {"name pattern built on a cache miss", picture, rule("name", "startWith", R"("foo")"), true},
      {"url", picture, rule("url", "contain", R"("example")"), true},
      {"empty url", plain, rule("url", "empty"), true},
      {"annotation lower-cased fully", picture, rule("annotation", "contain", R"("äpf")"), true},
      {"camera text", camera, rule("camera", "contain", R"("canon")"), true},
      {"camera absent is empty", plain, rule("camera", "empty"), true},
      {"camera that is no text is empty", numericCamera, rule("camera", "empty"), true},
      {"width", picture, rule("width", ">", "[1000, 0]"), true},
      {"height", picture, rule("height", "<", "[1000, 0]"), false},
      {"fileSize kb", sized, rule("fileSize", "=", "[2, 0]", "kb"), true},
      {"fileSize without unit is MiB", sized, rule("fileSize", "=", "[2, 0]"), false},
      {"fileSize in MiB", sized, rule("fileSize", "=", "[0.001953125, 0]"), true},
      {"fileSize unit KB is MiB", sized, rule("fileSize", "=", "[2, 0]", "KB"), false},
      {"duration in minutes", ninety, rule("duration", ">", "[1, 0]", "m"), true},
      {"duration minutes exact", ninety, rule("duration", "=", "[1.5, 0]", "m"), true},
      {"duration in hours", ninety, rule("duration", ">", "[1, 0]", "h"), false},
      {"duration unit min stays seconds", ninety, rule("duration", "=", "[90, 0]", "min"), true},
      {"duration other single character is seconds", ninety, rule("duration", "=", "[90, 0]", "x"), true},
      {"duration without unit", ninety, rule("duration", "=", "[90, 0]"), true},
      {"duration absent", plain, rule("duration", "<", "[1000, 0]"), false},
      {"bpm 0", bpm0, rule("bpm", "<", "[10, 0]"), false},
      {"bpm absent", plain, rule("bpm", "<", "[10, 0]"), false},
      {"bpm", bpm120, rule("bpm", "between", "[100, 130]"), true},
      {"iso", camera, rule("iso", "=", "[400, 0]"), true},
      {"shutter takes the second number", camera, rule("shutter", ">", "[200, 0]"), true},
      {"aperture from a number", camera, rule("aperture", "=", "[2.8, 0]"), true},
      {"focal length missing", camera, rule("focalLength", ">", "[0, 0]"), false},
      {"exif without rawMetas", plain, rule("iso", ">", "[0, 0]"), false},
      {"timestamp after", camera, rule("timestamp", "after", "[1500000000000, 0]"), true},
      {"timestamp after a later time", camera, rule("timestamp", "after", "[1700000000000, 0]"), false},
      {"mtime present", dated, rule("mtime", "after", "[4000000, 0]"), true},
      {"mtime falls back", item_with([](ItemMeta& m) { m.modificationTime = 1'000'000; }),
       rule("mtime", "after", "[900000, 0]"), true},
      {"btime falls back to modificationTime, not mtime", dated, rule("btime", "after", "[2000000, 0]"), false},
      {"btime falls back, after", dated, rule("btime", "after", "[900000, 0]"), true},
      {"createTime ignores mtime", dated, rule("createTime", "after", "[4000000, 0]"), false},
      {"rating", picture, rule("rating", "equal", "3"), true},
      {"rating none", plain, rule("rating", "equal", R"("none")"), true},
      {"tags refuse an empty rule list", picture, rule("tags", "intersection", "[]"), false},
      {"folders allow an empty rule list", picture, rule("folders", "intersection", "[]"), true},
      {"tags", picture, rule("tags", "intersection", R"(["a"])"), true},
      {"type class", picture, rule("type", "equal", R"("image")"), true},
      {"shape", picture, rule("shape", "equal", R"("landscape")"), true},
      {"color without palette", plain, rule("color", "equal", R"("#ff0000")"), false},
      {"fontActivated deactivate", plain, rule("fontActivated", "deactivate"), true},
      {"fontActivated other", plain, rule("fontActivated", "activate"), false},
  };
  run_cases(lib, cases);
}

TEST(EvaluateRule, UnknownPropertyInAnOrGroupLeavesTheOthersToDecide) {
  const Library lib;
  ItemMeta m;
  m.name = "x";
  // An unknown property does not pass the OR group by itself: with the other rule true the group
  // passes, with it false the group fails.
  EXPECT_TRUE(evaluate_smart_folder(
      lib.ctx(), folder("A", {group("OR", {rule("orientation", "equal", "1"), rule("name", "equal", R"("x")")})}), m));
  EXPECT_FALSE(evaluate_smart_folder(
      lib.ctx(), folder("A", {group("OR", {rule("orientation", "equal", "1"), rule("name", "equal", R"("y")")})}), m));
}

TEST(EvaluateRule, Comments) {
  auto with_comments = [](std::vector<std::string> texts) {
    ItemMeta m;
    for (auto& t : texts) {
      records::ItemComment c;
      c.annotation = std::move(t);
      m.comments.push_back(std::move(c));
    }
    return m;
  };
  // none has no comments, blank has one empty comment, and two has "ab" and "cd".
  const ItemMeta none = with_comments({});
  const ItemMeta blank = with_comments({""});
  const ItemMeta two = with_comments({"ab", "cd"});
  const Library lib;
  // A blank comment still counts as present, so empty fails for it; with no comments at all,
  // uncontain fails because there is no text to check.
  run_cases(lib, {
                     {"empty without comments", none, rule("comments", "empty"), true},
                     {"empty with a blank comment", blank, rule("comments", "empty"), false},
                     {"not-empty with a blank comment", blank, rule("comments", "not-empty"), true},
                     {"uncontain without comments", none, rule("comments", "uncontain", R"("x")"), false},
                     {"uncontain", two, rule("comments", "uncontain", R"("x")"), true},
                     {"joined without separator", two, rule("comments", "contain", R"("bc")"), true},
                     {"joined equal", two, rule("comments", "equal", R"("ABCD")"), true},
                     {"single comment", blank, rule("comments", "not-empty"), true},
                 });
}

TEST(EvaluateRule, FolderNames) {
  Library lib;
  // Only F1 and F2 are named; any other folder id reads as an empty name.
  lib.folderNames = {{"F1", "Holiday"}, {"F2", "Work"}};
  auto in = [](std::vector<std::string> folders) {
    ItemMeta m;
    m.folders = std::move(folders);
    return m;
  };
  // A rule passes when any one folder's name satisfies it, and an item with no folders fails even
  // empty and uncontain.
  run_cases(lib, {
                     {"empty name of an unknown folder", in({"gone"}), rule("folderName", "empty"), true},
                     {"no folders never matches empty", in({}), rule("folderName", "empty"), false},
                     {"no folders never matches uncontain", in({}), rule("folderName", "uncontain", R"("x")"), false},
                     {"second folder decides", in({"F1", "F2"}), rule("folderName", "equal", R"("work")"), true},
                     {"any folder suffices for uncontain", in({"F1", "F2"}),
                      rule("folderName", "uncontain", R"("work")"), true},
                     {"no folder matches", in({"F1", "gone"}), rule("folderName", "contain", R"("work")"), false},
                     {"known folder is not empty", in({"F1"}), rule("folderName", "empty"), false},
                 });
}

// ---- parallel counting

ItemMeta random_item(std::mt19937& rng) {
  // Every pick call is a fresh draw from 0 to 9, so each field is chosen on its own.
  std::uniform_int_distribution<int> pick(0, 9);
  ItemMeta m;
  m.id = std::to_string(rng());
  m.name = "item-" + std::to_string(pick(rng));
  m.ext = pick(rng) < 5 ? "png" : "mp4";
  m.width = static_cast<uint32_t>(pick(rng) * 100);
  m.height = static_cast<uint32_t>(pick(rng) * 100);
  // File sizes of 0 to 9 MiB, so the fileSize "< 5" rule goes either way.
  m.size = static_cast<uint64_t>(pick(rng)) * 1024 * 1024;
  if (pick(rng) < 3) m.tags.push_back("t" + std::to_string(pick(rng) % 3));
  if (pick(rng) < 5) m.folders.push_back("F" + std::to_string(pick(rng) % 2));
  // Four items in ten get a star of 0 to 5; the rest leave it unset.
  if (pick(rng) < 4) m.star = static_cast<uint32_t>(pick(rng) % 6);
  // One item in ten is deleted and must be left out of every count.
  m.isDeleted = pick(rng) == 0;
  return m;
}

// The folders mix a parent chain, a negated group, a regex built into the cache, a lower-case
// "and" group, a folder without groups and a folder that is its own parent.
TEST(CountMatching, ParallelCountEqualsSerialCount) {
  Library lib;
  lib.folderNames = {{"F0", "Zero"}, {"F1", "One"}};
  lib.add(folder("pngs", {group("AND", {rule("type", "equal", R"("png")")})}));
  lib.add(folder("wide", {group("OR", {rule("width", ">", "[500, 0]"), rule("shape", "equal", R"("square")")})},
                 "pngs"));
  lib.add(folder("tagged", {group("AND", {rule("tags", "union", R"(["t0", "t1"])")}, "FALSE")}));
  lib.add(folder("named", {group("AND", {rule("name", "regex", R"("item-[0-4]$")"), rule("rating", "contain", "[3, 4]")})}));
  lib.add(folder("inOne", {group("and", {rule("folderName", "equal", R"("one")"), rule("fileSize", "<", "[5, 0]")})}));
  lib.add(folder("nothing", {}));
  // The empty group alone would pass, but the folder names itself as parent, so the cycle ends
  // with no match.
  lib.add(folder("cycle", {group("AND", {})}, "cycle"));
  // Built after every folder is added, so the cache covers the regex rule of "named".
  lib.patterns = build_rule_regex_cache(lib.smartFolders);

  std::mt19937 rng(20240611);
  // Sizes of 0 and 1 cover empty and single-item input; 700 and 5000 give larger inputs.
  for (size_t n : {size_t{0}, size_t{1}, size_t{700}, size_t{5000}}) {
    std::vector<ItemMeta> items;
    for (size_t i = 0; i < n; ++i) items.push_back(random_item(rng));

    const SmartFolderCounts counts = count_matching(lib.smartFolders, items, lib.ctx());
    // count_matching gives an entry for every folder, even with no items.
    ASSERT_EQ(counts.size(), lib.smartFolders.size());
    uint64_t total = 0;
    for (const auto& [id, f] : lib.smartFolders) {
      uint64_t serial = 0;
      for (const ItemMeta& m : items)
        if (!m.isDeleted && evaluate_smart_folder(lib.ctx(), f, m)) ++serial;
      ASSERT_TRUE(counts.contains(id)) << id;
      EXPECT_EQ(counts.at(id), serial) << id << " over " << n << " items";
      total += serial;
    }
    // Only the larger inputs are asked to match something; the small ones may match nothing by
    // chance.
    if (n >= 700) {
      EXPECT_GT(total, 0u) << "the folders select nothing: the comparison would prove little";
    }
    EXPECT_EQ(counts.at("nothing"), 0u);
    EXPECT_EQ(counts.at("cycle"), 0u);
  }
}

TEST(CountMatching, DeletedItemsAreNotCounted) {
  Library lib;
  lib.add(passing("all"));
  // Three default items with the middle one deleted: the always-passing folder counts 2.
  std::vector<ItemMeta> items(3);
  items[1].isDeleted = true;
  EXPECT_EQ(count_matching(lib.smartFolders, items, lib.ctx()).at("all"), 2u);
}

TEST(CountMatching, NoFoldersGiveNoCounts) {
  const Library lib;
  // With no folders the result holds no entries, whatever the items.
  EXPECT_TRUE(count_matching(lib.smartFolders, std::vector<ItemMeta>(4), lib.ctx()).empty());
}

}  // namespace
}  // namespace kavix::rules
