/*
 * Tests the rule readers and matchers on tables of cases: how a rule's JSON value reads as text, a
 * number list, bounds and a clamped integer, and how the text, tags, number, date and rating rules
 * and the EXIF reader decide. Each case builds a rule from JSON text through make_rule, runs the
 * function under test and streams its input with the expectation, so a failing row names itself.
 * Text rules take a RulePatternCache; the tables here pass an empty one. Date cases set TZ per
 * case through ScopedTimeZone, because "on" compares local calendar days.
 */
#include "rules/matchers.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/parse.hpp"

namespace kavix::rules {
namespace {

// Ends of the int64 range, used where values saturate instead of overflowing.
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();

// A parse failure becomes a test failure that prints the text, and a default json::Value is
// returned so the remaining cases still run.
json::Value parse(std::string_view text) {
  auto v = json::parse_value_bytes(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

// Every rule here gets the property "name"; only the method and the JSON value vary between cases.
records::Rule make_rule(std::string method, std::string_view value) {
  records::Rule r;
  r.property = "name";
  r.method = std::move(method);
  r.value = parse(value);
  return r;
}

// Strings keep their spaces, and numbers print as written except exponent form (1e300 becomes
// "1e+300"). null and objects read as empty. Arrays join only their string elements with commas,
// skipping numbers, null and nested arrays, so [1, 2] is empty and ["", ""] is a lone comma.
TEST(RuleValueReadings, ValueText) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("  Foo ")", "  Foo "}, {"3", "3"},         {"3.0", "3.0"},     {"2.5", "2.5"},
      {"-4", "-4"},              {"-0.0", "-0.0"},   {"1e300", "1e+300"}, {"true", "true"},
      {"false", "false"},        {"null", ""},       {"{\"a\": \"b\"}", ""},
      {R"(["a", 1, "b", null, ["c"], "d"])", "a,b,d"}, {"[1, 2]", ""}, {"[]", ""}, {R"(["", ""])", ","},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(rule_value_text(parse(value)), text) << value;
}

// Unlike the text reading, numbers are kept here: arrays yield their strings and numbers in order
// with duplicates, and drop null and booleans. A scalar that is neither string nor number yields
// an empty list.
TEST(RuleValueReadings, NumberText) {
  using V = std::vector<std::string>;
  const std::pair<const char*, V> cases[] = {
      {R"("a")", V{"a"}},          {"3", V{"3"}},          {"3.5", V{"3.5"}},
      {R"(["a", 2, null, true, 2.0, "a"])", V{"a", "2", "2.0", "a"}},
      {"null", V{}},               {"true", V{}},          {"{}", V{}},
  };
  for (const auto& [value, texts] : cases) EXPECT_EQ(rule_number_text(parse(value)), texts) << value;
}

// A scalar gives low equal to high, with numeric strings read after trimming spaces and unreadable
// ones taken as 0. For arrays the first element is low and the second high, never swapped ([20,
// 10] stays 20, 10), and later elements are ignored. An unreadable or missing second element
// repeats low ([10, "x"] gives 10, 10), while an unreadable first becomes 0 and the second is
// still read (["x", 5] gives 0, 5).
TEST(RuleValueReadings, Bounds) {
  struct Case {
    const char* value;
    double low, high;
  };
  const Case cases[] = {
      {"7", 7, 7},
      {"-2.5", -2.5, -2.5},
      {R"(" 10 ")", 10, 10},
      {R"("x")", 0, 0},
      {"[]", 0, 0},
      {"[10]", 10, 10},
      {R"(["10"])", 10, 10},
      {"[10, 20, 30]", 10, 20},
      {"[20, 10]", 20, 10},
      {R"([10, "x"])", 10, 10},
      {"[10, null]", 10, 10},
      {R"(["x", 5])", 0, 5},
      {"[null]", 0, 0},
      {"true", 0, 0},
      {"null", 0, 0},
      {"{}", 0, 0},
  };
  for (const auto& c : cases) {
    const RuleBounds b = rule_bounds(parse(c.value));
    EXPECT_EQ(b.low, c.low) << c.value;
    EXPECT_EQ(b.high, c.high) << c.value;
  }
  // The string "-inf" is read as negative infinity, not rejected.
  EXPECT_EQ(rule_bounds(parse(R"("-inf")")).low, -std::numeric_limits<double>::infinity());
}

TEST(RuleValueReadings, SaturatingInteger) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, int64_t> cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {inf, kI64Max},
      {-inf, kI64Min},
      {9.3e18, kI64Max},
      {9223372036854775808.0, kI64Max},
      {-9223372036854775808.0, kI64Min},
      {-1e300, kI64Min},
      {1.9, 1},
      {-1.9, -1},
      {9223372036854774784.0, 9223372036854774784},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(saturating_i64(in), out) << in;
}

// text is the item's text the rule is tested against.
struct TextCase {
  const char* method;
  const char* value;
  std::string_view text;
  bool match;
};

TEST(TextRule, Methods) {
  const TextCase cases[] = {
      {"empty", "null", "", true},
      {"empty", "null", " ", false},
      {"not-empty", "null", " ", true},
      {"not-empty", R"("x")", "", false},
      // An empty value text matches nothing, not even the empty item text.
      {"contain", R"("")", "", false},
      {"contain", R"("")", "abc", false},
      {"uncontain", R"("")", "abc", false},
      {"equal", "null", "", false},
      {"equal", R"("FOO")", "foo", true},
      {"equal", R"("FOO")", "foo ", false},
      {"equal", R"(" foo")", "foo", false},
      {"equal", "12", "12", true},
      {"equal", "1.0", "1", false},
      {"equal", R"(["a", "b"])", "A,B", true},
      {"contain", R"("ÄPFEL")", "grüne äpfel", true},
      {"contain", R"("ß")", "STRASSE", false},
      {"equal", R"("ΟΔΟΣ")", "οδος", true},  // final sigma
      {"contain", R"("Ä")", "xäy", true},
      {"uncontain", R"("Ä")", "xäy", false},
      {"uncontain", R"("z")", "", true},
      {"contain", R"("z")", "", false},
      {"contain", "true", "It is TRUE", true},
      // Patterns: case ignored, value unescaped.
      {"startWith", R"("foo")", "FOOBAR", true},
      {"startWith", R"("foo")", "xfoo", false},
      {"startWith", R"("a.b")", "axb", true},
      {"endWith", R"("BAR")", "foobar", true},
      {"endWith", R"("bar")", "bar\n", false},
      {"endWith", R"("o")", "o\nx", false},
      {"startWith", R"("x")", "a\nx", false},
      {"regex", R"("a.b")", "a\nb", false},
      {"regex", R"("o+b")", "fOOBar", true},
      {"regex", R"("^ä")", "Äpfel", true},
      {"regex", R"("\\d{3}")", "ab1234", true},
      {"startWith", R"("(")", "(", false},
      {"regex", R"("(a")", "(a", false},
      {"regex", "\"(?=a)\"", "a", false},  // no look-around in the pattern language
      {"regex", R"("")", "", false},
      {"Regex", R"("a")", "a", false},
      {"startwith", R"("a")", "a", false},
      {"unknown", R"("a")", "a", false},
  };
  // Nothing is cached, so each pattern rule is compiled on the spot.
  const RulePatternCache empty_cache;
  for (const auto& c : cases) {
    EXPECT_EQ(match_text_rule(make_rule(c.method, c.value), c.text, empty_cache), c.match)
        << c.method << " " << c.value << " on " << c.text;
  }
}

// Bytes that are not UTF-8 must not crash the matcher: "ab" is still found after two invalid
// bytes, and regex still finds "b". A lone lead byte of "é" does not equal "é".
TEST(TextRule, InvalidUtf8NeverCrashes) {
  const RulePatternCache cache;
  EXPECT_TRUE(match_text_rule(make_rule("contain", R"("ab")"), "\xff\xfe" "AB", cache));
  EXPECT_FALSE(match_text_rule(make_rule("equal", R"("é")"), "\xc3", cache));
  EXPECT_TRUE(match_text_rule(make_rule("regex", R"("b")"), "\xff" "b", cache));
}

// items are the tags or folders of the item.
struct TagsCase {
  const char* method;
  const char* value;
  std::vector<std::string> items;
  bool as_tags;  // tags refuse an empty rule list, folders do not
  bool match;
};

// intersection needs every rule entry among the items, union any one, identity none, and equal the
// same entries in any order. A rule list with a repeated entry fails intersection and equal, even
// against the same repeats. An empty union never matches and an empty identity always does. With
// as_tags false, an empty or null rule list passes intersection and passes equal only for empty
// items.
TEST(TagsRule, Methods) {
  using L = std::vector<std::string>;
  const TagsCase cases[] = {
      {"empty", "null", L{}, true, true},
      {"empty", "null", L{"a"}, true, false},
      {"not-empty", "null", L{"a"}, false, true},
      {"not-empty", R"(["a"])", L{}, true, false},
      {"intersection", R"(["a", "b"])", L{"a", "b", "c"}, true, true},
      {"intersection", R"(["a", "d"])", L{"a", "b", "c"}, true, false},
      {"equal", R"(["a", "b"])", L{"a", "b", "c"}, true, false},
      {"equal", R"(["b", "a"])", L{"a", "b"}, true, true},
      {"equal", R"(["a", "a"])", L{"a"}, true, false},
      {"equal", R"(["a", "a"])", L{"a", "a"}, true, false},
      {"intersection", R"(["a", "a"])", L{"a"}, true, false},
      {"union", R"(["x", "a"])", L{"a", "b", "c"}, true, true},
      {"union", R"(["x", "y"])", L{"a"}, true, false},
      {"union", "[]", L{"a"}, true, false},
      {"identity", R"(["x", "y"])", L{"a", "b"}, true, true},
      {"identity", R"(["x", "b"])", L{"a", "b"}, true, false},
      {"identity", "[]", L{"a"}, true, true},
      // Exact bytes: no case folding, no trimming.
      {"union", R"(["A"])", L{"a"}, true, false},
      {"union", R"([" a"])", L{"a"}, true, false},
      // Numbers in the rule compare by their decimal text.
      {"union", "[12]", L{"12"}, true, true},
      {"union", "12", L{"12"}, true, true},
      {"union", "[1.0]", L{"1"}, true, false},
      {"intersection", "[]", L{"a"}, true, false},
      {"intersection", "[]", L{}, true, false},
      {"equal", "[]", L{}, true, false},
      {"intersection", "[]", L{"a"}, false, true},
      {"equal", "[]", L{}, false, true},
      {"equal", "[]", L{"a"}, false, false},
      {"intersection", "null", L{"a"}, false, true},
      {"contain", R"(["a"])", L{"a"}, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_tags_rule(make_rule(c.method, c.value), c.items, c.as_tags), c.match)
        << c.method << " " << c.value << (c.as_tags ? " tags" : " folders");
  }
}

// x is the item's number.
struct NumberCase {
  const char* method;
  const char* value;
  double x;
  bool match;
};

// Comparisons use the low bound, the first array element. An x of 0 (or -0.0) never matches, even
// "<= 0". "=" is exact, so 0.30000000000000004 - 0.2, which is not 0.1, fails. between is
// inclusive and reversed bounds match nothing. A NaN bound fails every comparison. "[]" gives low
// 0, so "> []" holds for 5. "!=" is not a method and never matches.
TEST(NumberRule, Methods) {
  const NumberCase cases[] = {
      {"<", "[100, 0]", 0.0, false},
      {"<", "[100, 0]", -0.0, false},
      {"<=", "[0, 0]", 0.0, false},
      {"<", "[100, 0]", 99.5, true},
      {"<", "[100, 0]", 100, false},
      {"<=", "[100, 0]", 100, true},
      {">", "[100, 0]", 100, false},
      {">=", "[100, 0]", 100, true},
      {"=", "[100, 0]", 100, true},
      {"=", "[0.1, 0]", 0.30000000000000004 - 0.2, false},
      {"=", R"(["2"])", 2, true},
      {"between", "[10]", 10, true},
      {"between", "[10]", 11, false},
      {"between", R"("10")", 10, true},
      {"between", "[20, 10]", 15, false},
      {"between", "[20, 10]", 20, false},
      {"between", "[10, 20]", 20, true},
      {"between", R"([10, "x"])", 10, true},
      {"between", "[-5, 5]", -1, true},
      {">", R"("-inf")", -1e308, true},
      {"<", R"("nan")", 1, false},
      {">", R"("nan")", 1, false},
      {"!=", "[1, 0]", 2, false},
      {"<", "[]", 5, false},
      {">", "[]", 5, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_number_rule(make_rule(c.method, c.value), c.x), c.match)
        << c.method << " " << c.value << " x=" << c.x;
  }
}

// Sets TZ for one test and restores the old value afterwards.
class ScopedTimeZone {
 public:
  // TZ is copied before setenv because the pointer getenv returns may not survive a later setenv;
  // tzset makes the local-time functions read the new zone.
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // The old value comes back, or TZ is removed if it was unset, and tzset is called again so later
  // tests see the restored zone.
  ~ScopedTimeZone() {
    if (old_) setenv("TZ", old_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  // Copying is deleted so the old zone is restored only once.
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  // Empty when TZ was unset before the constructor ran.
  std::optional<std::string> old_;
};

// One day in milliseconds; every time in these tests is milliseconds since the epoch.
constexpr int64_t kDay = 86'400'000;
// US Eastern rules written out, so the test needs no time-zone database.
constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";
// POSIX TZ inverts the sign, so "JST-9" is nine hours ahead of UTC.
constexpr const char* kTokyo = "JST-9";
// Local midnights in New York around the spring change of 2024: 10 March
// (EST) and 11 March (EDT), 23 hours apart; and 15 June (EDT).
constexpr int64_t kNyMar10 = 1'710'046'800'000;
// kNyMar10 + 23 hours: 1,710,129,600,000 - 1,710,046,800,000 = 82,800,000 ms.
constexpr int64_t kNyMar11 = 1'710'129'600'000;
constexpr int64_t kNyJun15 = 1'718'424'000'000;

// low is the rule's value, t the item's time.
struct DateCase {
  const char* tz;
  const char* method;
  int64_t low;
  int64_t t;
  bool match;
};

// The integer is written as decimal JSON number text for make_rule.
std::string number_value(int64_t v) { return std::to_string(v); }

// "on" matches when t falls on the local calendar day that contains low, wherever in that day low
// lies (low + 5 ms still selects 10 March). In Tokyo kNyMar10 is 14:00 on 10 March.
TEST(DateRule, LocalCalendarDay) {
  const DateCase cases[] = {
      {kNewYork, "on", kNyMar10, kNyMar10, true},
      {kNewYork, "on", kNyMar10, kNyMar11 - 1, true},  // the short day ends an hour early
      {kNewYork, "on", kNyMar10, kNyMar11, false},
      {kNewYork, "on", kNyMar10, kNyMar10 - 1, false},
      {kNewYork, "on", kNyMar10 + 5, kNyMar10 + 23 * 3'600'000 - 1, true},
      {kNewYork, "on", kNyJun15, kNyJun15 + kDay - 1, true},
      {kNewYork, "on", kNyJun15, kNyJun15 + kDay, false},
      // The same instants fall on other dates in Tokyo.
      {kTokyo, "on", kNyMar10, kNyMar11 - 1, false},
      {kTokyo, "on", kNyMar10, kNyMar10 + 9 * 3'600'000, true},   // 23:00 JST of 10 March
      {kTokyo, "on", kNyMar10, kNyMar10 + 10 * 3'600'000, false},  // midnight JST of 11 March
      // Before the epoch the day is floored, not truncated towards 1970.
      {"UTC0", "on", -kDay, -1, true},
      {"UTC0", "on", 1, -1, false},
      {"UTC0", "on", -kDay, -kDay - 1, false},
      // A time of 0 never matches; a low of 0 is an ordinary instant.
      {"UTC0", "on", 0, 0, false},
      {"UTC0", "on", 0, 1, true},
      // The ends of the range, far outside any real calendar, without overflow.
      {"UTC0", "on", kI64Min, kI64Min, true},
      {"UTC0", "on", kI64Max, kI64Max, true},
      {"UTC0", "on", 1, kI64Max, false},
      {"UTC0", "on", 1, kI64Min, false},
  };
  for (const auto& c : cases) {
    // A fresh zone is set for each case and restored when the loop body ends.
    ScopedTimeZone zone(c.tz);
    EXPECT_EQ(match_date_rule(make_rule(c.method, number_value(c.low)), c.t), c.match)
        << c.tz << " " << c.method << " low=" << c.low << " t=" << c.t;
  }
}

// after holds for t >= low. before holds up to low plus one day, inclusive (kNyMar10 + kDay
// passes, one ms later fails). between runs from low to high plus one day, and "[5]" repeats low
// as high. Values truncate towards zero (2.9 reads as 2, -2.9 as -2), NaN reads as 0, "-INF" is
// accepted in any case, and a time of 0 never matches. An unknown method matches nothing.
TEST(DateRule, Ranges) {
  struct Case {
    const char* method;
    const char* value;
    int64_t t;
    bool match;
  };
  const std::string mar10 = number_value(kNyMar10);
  const std::string between = "[" + number_value(kNyMar10) + ", " + number_value(kNyJun15) + "]";
  // High sits half a day below the maximum, so adding a day would overflow; the match at kI64Max
  // shows the sum saturates.
  const std::string max_day = "[0, " + number_value(kI64Max - kDay / 2) + "]";
  const Case cases[] = {
      {"after", mar10.c_str(), kNyMar10, true},
      {"after", mar10.c_str(), kNyMar10 - 1, false},
      {"before", mar10.c_str(), kNyMar10 + kDay - 1, true},
      {"before", mar10.c_str(), kNyMar10 + kDay, true},
      {"before", mar10.c_str(), kNyMar10 + kDay + 1, false},
      {"before", mar10.c_str(), 0, false},
      {"between", between.c_str(), kNyMar10, true},
      {"between", between.c_str(), kNyMar10 - 1, false},
      {"between", between.c_str(), kNyJun15 + kDay, true},
      {"between", between.c_str(), kNyJun15 + kDay + 1, false},
      {"between", "[5]", 5 + kDay, true},
      // Values the integer range cannot hold saturate; sums stay in range.
      {"before", "1e300", kI64Max, true},
      {"before", "-1e300", kI64Min + kDay, true},
      {"before", "-1e300", kI64Min + kDay + 1, false},
      {"after", "1e300", kI64Max, true},
      {"after", "-1e300", kI64Min, true},
      {"between", "[-1e300, 1e300]", kI64Min, true},
      {"between", "[-1e300, 1e300]", kI64Max, true},
      {"between", max_day.c_str(), kI64Max, true},
      {"between", "[1e300, -1e300]", kI64Max, false},
      {"after", R"("nan")", 1, true},
      {"after", R"("nan")", -1, false},
      {"after", R"("-INF")", kI64Min, true},
      {"after", "2.9", 2, true},
      {"after", "2.9", 1, false},
      {"after", "-2.9", -2, true},
      {"after", "-2.9", -3, false},
      {"around", "1", 5, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_date_rule(make_rule(c.method, c.value), c.t), c.match)
        << c.method << " " << c.value << " t=" << c.t;
  }
}

// within N holds when t is at or after now minus N days; there is no upper limit, so a day in the
// future passes. Day counts saturate like the other bounds, and a time of 0 never matches.
TEST(DateRule, Within) {
  constexpr int64_t now = 1'718'424'000'000;
  struct Case {
    const char* value;
    int64_t t;
    int64_t now;
    bool match;
  };
  const Case cases[] = {
      {"7", now - 6 * kDay, now, true},
      {"7", now - 7 * kDay, now, true},
      {"7", now - 7 * kDay - 1, now, false},
      {"7", now + kDay, now, true},
      {"0", now, now, true},
      {"0", now - 1, now, false},
      // The days are cut to an integer before they are scaled.
      {"1.5", now - kDay, now, true},
      {"1.5", now - kDay - 1, now, false},
      {"1e300", -1000 * kDay, now, true},
      {"-1e300", kI64Max, now, false},
      {"-1e300", kI64Max, kI64Min, true},
      {"7", kI64Max, kI64Max, true},
      {"7", 0, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_date_rule_at(make_rule("within", c.value), c.t, c.now), c.match)
        << c.value << " t=" << c.t << " now=" << c.now;
  }
  // The same through the system clock, with days of margin either way.
  const int64_t real_now = current_time_ms();
  ASSERT_GT(real_now, 1'600'000'000'000);
  EXPECT_TRUE(match_date_rule(make_rule("within", "7"), real_now - 6 * kDay));
  EXPECT_TRUE(match_date_rule(make_rule("within", "7"), real_now + kDay));
  EXPECT_FALSE(match_date_rule(make_rule("within", "7"), real_now - 8 * kDay));
}

// An absent star means the item has no rating.
struct RatingCase {
  const char* method;
  const char* value;
  std::optional<uint32_t> star;
  bool match;
};

// equal reads the value as an unsigned integer: strings may carry "+" or leading zeros but not
// spaces or "-", and a number written as 3.0 is unreadable, so equal fails and unequal passes.
// "none" matches an absent rating or 0, while "0" itself does not match 0. "4294967297" does not
// wrap to 1. contain matches a list of integers and "none"; there a string like "02" and a
// miscased "None" never match. unequal holds wherever equal fails.
TEST(RatingRule, Methods) {
  const std::optional<uint32_t> none;
  const RatingCase cases[] = {
      {"equal", "3", 3u, true},
      {"equal", "3", 4u, false},
      {"equal", "3", none, false},
      {"equal", R"("3")", 3u, true},
      {"equal", R"("+3")", 3u, true},
      {"equal", R"("03")", 3u, true},
      {"equal", R"(" 3")", 3u, false},
      {"equal", R"("-3")", 3u, false},
      {"equal", "3.0", 3u, false},
      {"unequal", "3.0", 3u, true},
      {"unequal", "3.0", none, true},
      {"equal", R"("none")", none, true},
      {"equal", R"("none")", 0u, true},
      {"equal", R"("none")", 1u, false},
      {"unequal", R"("none")", 1u, true},
      {"equal", "0", 0u, false},
      {"unequal", "0", 0u, true},
      {"equal", R"("+")", 0u, false},
      {"unequal", R"("-")", 2u, true},
      {"equal", R"("")", none, false},
      {"equal", R"("4294967295")", 4294967295u, true},
      {"equal", R"("4294967297")", 1u, false},
      {"equal", R"(["2"])", 2u, true},
      {"contain", "[1, 2]", 2u, true},
      {"contain", "[1, 2]", 3u, false},
      {"contain", R"([1, "none"])", none, true},
      {"contain", R"([1, "none"])", 0u, true},
      {"contain", "[1, 2]", none, false},
      {"contain", R"(["02"])", 2u, false},
      {"contain", R"("02")", 2u, false},
      {"contain", "2", 2u, true},
      {"contain", "[2.0]", 2u, false},
      {"contain", R"(["None"])", none, false},
      {"between", "[1, 5]", 3u, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_rating_rule(make_rule(c.method, c.value), c.star), c.match)
        << c.method << " " << c.value << " star=" << (c.star ? std::to_string(*c.star) : "absent");
  }
}

// JSON numbers are taken as they are. From strings the first number is read, with a minus only
// when it touches a digit ("- 2" gives 2, "-2.5 +3" gives -2.5) and no leading dot ("+.5" gives
// 5). shutter reads the second number when there are two or more: "1/250" gives 250, "1/3/8" gives
// 3, and "2021-05-03" gives -5. A missing key, a non-numeric string, null, an array, a boolean,
// rawMetas that is not an object or absent rawMetas give no value.
TEST(ExifField, ReadsNumbers) {
  struct Case {
    const char* raw;  // rawMetas as JSON, or nullptr for absent
    const char* key;
    std::optional<double> value;
  };
  const Case cases[] = {
      {R"({"shutter": "1/250"})", "shutter", 250},
      {R"({"shutter": "1/250 s"})", "aperture", std::nullopt},
      {R"({"shutter": "2"})", "shutter", 2},
      {R"({"shutter": "1/3/8"})", "shutter", 3},
      {R"({"aperture": "f/2.8"})", "aperture", 2.8},
      {R"({"aperture": "1/250"})", "aperture", 1},
      {R"({"focalLength": "50mm"})", "focalLength", 50},
      {R"({"isoSpeed": "ISO 400"})", "isoSpeed", 400},
      {R"({"isoSpeed": 400})", "isoSpeed", 400},
      {R"({"shutter": 0.004})", "shutter", 0.004},
      {R"({"shutter": 1e-7})", "shutter", 1e-7},
      {R"({"isoSpeed": 1e20})", "isoSpeed", 1e20},
      {R"({"aperture": -2.5})", "aperture", -2.5},
      {R"({"aperture": "-2.5 +3"})", "aperture", -2.5},
      {R"({"aperture": "- 2"})", "aperture", 2},
      {R"({"aperture": "+.5"})", "aperture", 5},
      {R"({"aperture": "7."})", "aperture", 7},
      {R"({"aperture": "a.5"})", "aperture", 5},
      {R"({"aperture": "2021-05-03"})", "aperture", 2021},
      {R"({"shutter": "2021-05-03"})", "shutter", -5},
      {R"({"aperture": "none"})", "aperture", std::nullopt},
      {R"({"aperture": ""})", "aperture", std::nullopt},
      {R"({"aperture": null})", "aperture", std::nullopt},
      {R"({"aperture": ["2"]})", "aperture", std::nullopt},
      {R"({"aperture": true})", "aperture", std::nullopt},
      {R"(["aperture"])", "aperture", std::nullopt},
      {R"("aperture 2")", "aperture", std::nullopt},
      {nullptr, "aperture", std::nullopt},
  };
  for (const auto& c : cases) {
    records::ItemMeta item;
    if (c.raw) item.rawMetas = parse(c.raw);
    EXPECT_EQ(exif_field(item, c.key), c.value) << (c.raw ? c.raw : "(absent)") << " " << c.key;
  }
  // Four hundred nines overflow a double and read as infinity rather than failing.
  records::ItemMeta huge;
  huge.rawMetas = parse(R"({"iso": ")" + std::string(400, '9') + R"("})");
  EXPECT_EQ(exif_field(huge, "iso"), std::numeric_limits<double>::infinity());
}

// 1/250 reads as 250, so "> 200" holds and "< 200" does not.
TEST(ExifField, ShutterRule) {
  records::ItemMeta item;
  item.rawMetas = parse(R"({"shutter": "1/250"})");
  const auto shutter = exif_field(item, "shutter");
  ASSERT_TRUE(shutter);
  EXPECT_TRUE(match_number_rule(make_rule(">", "[200, 0]"), *shutter));
  EXPECT_FALSE(match_number_rule(make_rule("<", "[200, 0]"), *shutter));
}

}  // namespace
}  // namespace kavix::rules
