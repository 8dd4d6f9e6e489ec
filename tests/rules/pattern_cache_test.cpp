/*
 * Tests the cache of compiled patterns that build_rule_regex_cache makes from a map of smart
 * folders: which rules create entries, keyed by pattern kind and by the rule's value text; that
 * matching agrees with and without the cache; that match_text_rule uses a stored entry as it
 * stands; that each build starts afresh; which patterns rule_regex_pattern refuses; and that one
 * built cache can be read from several threads at once.
 */
#include "rules/pattern_cache.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "json/parse.hpp"
#include "rules/matchers.hpp"

namespace kavix::rules {
namespace {

// A parse failure becomes a test failure that prints the text and yields a default value.
json::Value parse(std::string_view text) {
  auto v = json::parse_value_bytes(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

// Unlike the matcher tests, the property varies here, because it decides whether a rule enters the
// cache.
records::Rule make_rule(std::string property, std::string method, std::string_view value) {
  records::Rule r;
  r.property = std::move(property);
  r.method = std::move(method);
  r.value = parse(value);
  return r;
}

// One condition with match "AND" holds all the given rules.
records::SmartFolder folder_with(std::string id, std::vector<records::Rule> rules) {
  records::SmartFolder f;
  f.id = std::move(id);
  records::Condition c;
  c.rules = std::move(rules);
  c.match = "AND";
  f.conditions.push_back(std::move(c));
  return f;
}

// Sums entries over the per-kind maps in byKind.
size_t entry_count(const RulePatternCache& cache) {
  size_t n = 0;
  for (const auto& map : cache.byKind) n += map.size();
  return n;
}

// Entries here: regex "o+" and "(", startWith "12" and "o+", endWith "a,b" and "child", six in
// all. The numeric value 12 becomes "12" and the array becomes "a,b" with its number skipped. The
// tags property, the property "Name", the method "contain", the method "Regex" and the empty or
// null values give no entry.
TEST(RulePatternCache, BuildsOneEntryPerKindAndText) {
  std::unordered_map<std::string, records::SmartFolder> folders;
  folders["A"] = folder_with("A", {
                                      make_rule("name", "regex", R"("o+")"),
                                      make_rule("url", "startWith", "12"),
                                      make_rule("annotation", "endWith", R"(["a", 1, "b"])"),
                                      make_rule("camera", "regex", R"("(")"),
                                      make_rule("tags", "startWith", R"("t")"),
                                      make_rule("Name", "regex", R"("N")"),
                                      make_rule("name", "contain", R"("c")"),
                                      make_rule("name", "Regex", R"("R")"),
                                      make_rule("name", "regex", R"("")"),
                                      make_rule("name", "regex", "null"),
                                  });
  // The same regex text on another property and another folder shares the entry.
  folders["B"] = folder_with("B", {make_rule("url", "regex", R"("o+")"), make_rule("comments", "regex", R"("o+")"),
                                   make_rule("folderName", "startWith", R"("o+")")});
  // Conditions of a nested folder are reached through its own map entry.
  records::SmartFolder parent = folder_with("P", {});
  parent.children.push_back(folder_with("C", {make_rule("name", "endWith", R"("child")")}));
  folders["P"] = parent;
  folders["C"] = parent.children.front();

  const RulePatternCache cache = build_rule_regex_cache(folders);
  EXPECT_EQ(entry_count(cache), 6u);
  EXPECT_EQ(cache.byKind[static_cast<size_t>(PatternKind::Regex)].size(), 2u);

  // One entry serves name, url and comments, and its pattern ignores case.
  const auto* shared = cache.find(PatternKind::Regex, "o+");
  ASSERT_NE(shared, nullptr);
  ASSERT_TRUE(shared->has_value());
  EXPECT_TRUE((*shared)->found_in("fOO"));
  ASSERT_NE(cache.find(PatternKind::StartWith, "o+"), nullptr);

  // A pattern that does not compile is still stored, as an entry holding no pattern.
  const auto* refused = cache.find(PatternKind::Regex, "(");
  ASSERT_NE(refused, nullptr);
  EXPECT_FALSE(refused->has_value());

  // The startWith pattern is anchored at the start: "312" fails.
  const auto* digits = cache.find(PatternKind::StartWith, "12");
  ASSERT_NE(digits, nullptr);
  ASSERT_TRUE(digits->has_value());
  EXPECT_TRUE((*digits)->found_in("123"));
  EXPECT_FALSE((*digits)->found_in("312"));

  // The joined text matches at the end, ignoring case.
  const auto* joined = cache.find(PatternKind::EndWith, "a,b");
  ASSERT_NE(joined, nullptr);
  ASSERT_TRUE(joined->has_value());
  EXPECT_TRUE((*joined)->found_in("x A,B"));

  EXPECT_NE(cache.find(PatternKind::EndWith, "child"), nullptr);
  EXPECT_EQ(cache.find(PatternKind::StartWith, "t"), nullptr);
  EXPECT_EQ(cache.find(PatternKind::Regex, "N"), nullptr);
  EXPECT_EQ(cache.find(PatternKind::Regex, "c"), nullptr);
  EXPECT_EQ(cache.find(PatternKind::Regex, "R"), nullptr);
  EXPECT_EQ(cache.find(PatternKind::Regex, ""), nullptr);
  EXPECT_EQ(cache.find(PatternKind::StartWith, "("), nullptr);  // kinds do not share entries
}

// Each rule is matched twice, once with the built cache and once with an empty one, and both must
// give the same answer. The cases include ẞ folding to ß, anchors against line breaks, a dot
// before a line break, patterns that do not compile and a numeric value read as text.
TEST(RulePatternCache, HitAndMissAgree) {
  struct Case {
    const char* method;
    const char* value;
    std::string_view text;
    bool match;
  };
  const Case cases[] = {
      {"startWith", R"("a")", "Abc", true},
      {"startWith", R"("A")", "abc", true},
      {"startWith", R"("foo")", "FOOBAR", true},
      {"startWith", R"("a.b")", "AXB", true},
      {"startWith", R"("b")", "ab", false},
      {"endWith", R"("É")", "café", true},
      {"endWith", R"("c")", "abc\n", false},
      {"regex", R"("straße")", "STRAẞE", true},
      {"regex", R"("^x$")", "X", true},
      {"regex", R"("^x$")", "a\nx", false},
      {"regex", R"("a.c")", "A\nC", false},
      {"regex", R"("[")", "[", false},
      {"regex", R"("\\1")", "a", false},
      {"endWith", "7", "v1.7", true},
  };
  std::unordered_map<std::string, records::SmartFolder> folders;
  std::vector<records::Rule> rules;
  for (const auto& c : cases) rules.push_back(make_rule("name", c.method, c.value));
  folders["F"] = folder_with("F", rules);
  const RulePatternCache built = build_rule_regex_cache(folders);
  const RulePatternCache empty;
  for (const auto& c : cases) {
    const records::Rule rule = make_rule("name", c.method, c.value);
    const auto kind = pattern_kind_of(c.method);
    ASSERT_TRUE(kind);
    // Makes sure the built cache really holds the entry, so the first match takes the cached path.
    ASSERT_NE(built.find(*kind, rule_value_text(rule)), nullptr) << c.value;
    EXPECT_EQ(match_text_rule(rule, c.text, built), c.match) << c.method << " " << c.value << " on " << c.text;
    EXPECT_EQ(match_text_rule(rule, c.text, empty), c.match) << c.method << " " << c.value << " on " << c.text;
  }
}

TEST(RulePatternCache, EntriesAreTrustedOverCompiling) {
  // The evaluator reads the cache as the last word: an entry without a
  // pattern never matches, and a stored pattern is used as it is.
  RulePatternCache cache;
  // Both entries are placed by hand: regex "a" with no pattern, and startWith "x" holding a
  // pattern compiled from plain "y".
  cache.byKind[static_cast<size_t>(PatternKind::Regex)].emplace("a", std::nullopt);
  cache.byKind[static_cast<size_t>(PatternKind::StartWith)].emplace("x", CompiledPattern::compile("y"));
  EXPECT_FALSE(match_text_rule(make_rule("name", "regex", R"("a")"), "a", cache));
  // The stored "y" is used without anchoring, so "zy" matches while "x" does not.
  EXPECT_TRUE(match_text_rule(make_rule("name", "startWith", R"("x")"), "zy", cache));
  EXPECT_FALSE(match_text_rule(make_rule("name", "startWith", R"("x")"), "x", cache));
  // Other kinds are compiled on the spot.
  EXPECT_TRUE(match_text_rule(make_rule("name", "endWith", R"("a")"), "ba", cache));
}

// Each build returns a new cache from the folders as they are now: the edited value shows only in
// the second cache, and the first keeps "old". An empty map gives no entries.
TEST(RulePatternCache, RebuildDropsOldPatterns) {
  std::unordered_map<std::string, records::SmartFolder> folders;
  folders["F"] = folder_with("F", {make_rule("name", "regex", R"("old")")});
  const RulePatternCache before = build_rule_regex_cache(folders);
  folders["F"].conditions[0].rules[0].value = json::Value("new");
  const RulePatternCache after = build_rule_regex_cache(folders);
  EXPECT_NE(before.find(PatternKind::Regex, "old"), nullptr);
  EXPECT_EQ(after.find(PatternKind::Regex, "old"), nullptr);
  EXPECT_NE(after.find(PatternKind::Regex, "new"), nullptr);
  EXPECT_EQ(entry_count(build_rule_regex_cache({})), 0u);
}

// startWith compiles its value as a pattern too, so "(" is refused. A trailing backslash, bytes
// that are not UTF-8 and a back-reference are refused as well, while a single a{1000} stays within
// bounds.
TEST(RulePatternCache, RefusedPatterns) {
  EXPECT_FALSE(rule_regex_pattern(PatternKind::StartWith, "(").has_value());
  EXPECT_FALSE(rule_regex_pattern(PatternKind::Regex, "a\\").has_value());
  EXPECT_FALSE(rule_regex_pattern(PatternKind::Regex, "\xff").has_value());  // not UTF-8
  EXPECT_FALSE(rule_regex_pattern(PatternKind::Regex, "(a)\\1").has_value());
  // Far past the engine's memory budget: refused, not thrown or logged.
  EXPECT_FALSE(rule_regex_pattern(PatternKind::Regex, "((a{1000}){1000}){1000}").has_value());
  EXPECT_TRUE(rule_regex_pattern(PatternKind::Regex, "a{1000}").has_value());
}

// Four threads run 200 matches each on the same cache, alternating "abd" (no match) and "aBBc"
// (match), so each counts exactly 100.
TEST(RulePatternCache, SharedAcrossThreads) {
  std::unordered_map<std::string, records::SmartFolder> folders;
  folders["F"] = folder_with("F", {make_rule("name", "regex", R"("b+c")")});
  const RulePatternCache cache = build_rule_regex_cache(folders);
  const records::Rule rule = make_rule("name", "regex", R"("b+c")");
  std::vector<int> hits(4, 0);
  {
    // Each jthread joins when the block ends, so the counts are final before they are checked;
    // each thread writes only its own slot of hits.
    std::vector<std::jthread> threads;
    for (size_t t = 0; t < hits.size(); ++t) {
      // t is captured by value so each thread keeps its own index.
      threads.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) hits[t] += match_text_rule(rule, i % 2 ? "aBBc" : "abd", cache) ? 1 : 0;
      });
    }
  }
  for (int h : hits) EXPECT_EQ(h, 100);
}

}  // namespace
}  // namespace kavix::rules
