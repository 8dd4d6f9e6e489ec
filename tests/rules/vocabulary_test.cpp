/*
 * Tests rule validation and normalization. is_valid_rule decides which property, method and value
 * combinations are accepted, and normalize_rule rewrites a value into its stored form, which the
 * tests read back through json::to_json. Smaller tests cover the rating and tag value checks,
 * Unicode white-space trimming, decimal float parsing and converting numeric texts in an array to
 * numbers.
 */
#include "rules/vocabulary.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "json/writer.hpp"
#include "rule_builders.hpp"

namespace kavix::rules {
namespace {

using test::parse;

// One validity row; valid is the expected result of is_valid_rule.
struct ValidCase {
  const char* property;
  const char* method;
  const char* value;  // JSON text
  // Becomes the rule's unit; the rows show that only fileSize rules are judged on it.
  std::optional<std::string> unit;
  bool valid;
};

// Property and method must match case exactly. Text properties need non-blank text for contain and
// equal, empty and not-empty take any value, and other methods are refused. A type value needs a
// text with more than dots and spaces, and only equal and unequal are allowed.
TEST(RuleVocabulary, ValidRules) {
  // Tags need one text, or a non-empty list of non-blank texts. Measures take one non-negative
  // finite number, a numeric text, or a list of one or two values whose first is numeric; between
  // needs two values in ascending order. fileSize units must be lower-case. A rating is 1 to 5 or
  // exactly "none", and contain takes a non-empty list of these. Properties stored only by other
  // programs are always refused.
  const ValidCase cases[] = {
      // No case folding of property or method.
      {"Name", "contain", R"("x")", {}, false},
      {"name", "Contain", R"("x")", {}, false},
      {"name", "contain", R"("x")", {}, true},
      // Text properties.
      {"name", "contain", R"("  \t\u3000")", {}, false},
      {"name", "equal", R"("")", {}, false},
      {"url", "uncontain", "5", {}, false},
      {"name", "empty", "42", {}, true},
      {"folderName", "not-empty", "null", {}, true},
      {"comments", "equal", R"(" a ")", {}, true},
      {"annotation", "contain", R"("x")", {}, true},
      {"name", "startWith", R"("a")", {}, false},
      {"name", "endWith", R"("a")", {}, false},
      {"name", "regex", R"("a")", {}, false},
      {"camera", "contain", R"("a")", {}, false},
      // type
      {"type", "equal", R"("...")", {}, false},
      {"type", "equal", R"(" . ")", {}, false},
      {"type", "equal", R"(" .JPG ")", {}, true},
      {"type", "unequal", R"("png")", {}, true},
      {"type", "equal", R"(["png"])", {}, false},
      {"type", "contain", R"("png")", {}, false},
      // tags
      {"tags", "union", R"("a")", {}, true},
      {"tags", "union", "[]", {}, false},
      {"tags", "union", R"(["a", ""])", {}, false},
      {"tags", "union", R"(["a", " "])", {}, false},
      {"tags", "union", R"(["a", 1])", {}, false},
      {"tags", "intersection", R"([" a", "a", "b "])", {}, true},
      {"tags", "identity", R"(["x"])", {}, true},
      {"tags", "equal", R"(["x"])", {}, true},
      {"tags", "empty", "7", {}, true},
      {"tags", "contain", R"(["x"])", {}, false},
      // Comparisons on measures.
      {"width", "<", "100", {}, true},
      {"width", "<", R"("100")", {}, true},
      {"width", "<", "[100]", {}, true},
      {"width", "<", R"([100, "anything"])", {}, true},
      {"width", "<", "[100, 2, 3]", {}, false},
      {"width", "<", "[]", {}, false},
      {"width", "<", "-1", {}, false},
      {"width", "<", R"("1e2")", {}, true},
      {"width", "<", R"(" 7.5 ")", {}, true},
      {"width", "<", R"("-0")", {}, true},
      {"width", "<", "-0.0", {}, true},
      {"width", "<", R"("inf")", {}, false},
      {"width", "<", R"("NaN")", {}, false},
      {"width", "<", R"("1e400")", {}, false},
      {"width", "<", R"("abc")", {}, false},
      {"width", "<", "true", {}, false},
      {"height", ">=", "0", {}, true},
      {"height", "!=", "1", {}, false},
      // between
      {"width", "between", "[10, 20]", {}, true},
      {"width", "between", R"(["10", "20"])", {}, true},
      {"width", "between", "[20, 10]", {}, false},
      {"width", "between", "[10]", {}, false},
      {"width", "between", "[3, 3]", {}, true},
      {"width", "between", "[1, 2, 3]", {}, false},
      {"width", "between", "10", {}, false},
      {"width", "between", "[-1, 2]", {}, false},
      // Units: only fileSize looks at them.
      {"fileSize", "<", "1", std::string("KB"), false},
      {"fileSize", "<", "1", std::string("gb"), false},
      {"fileSize", "<", "1", std::string("kb"), true},
      {"fileSize", "between", "[1, 2]", std::string("mb"), true},
      {"fileSize", "<", "1", {}, true},
      {"width", "<", "1", std::string("KB"), true},
      // rating
      {"rating", "equal", "5", {}, true},
      {"rating", "equal", R"("5")", {}, true},
      {"rating", "unequal", R"("none")", {}, true},
      {"rating", "equal", "0", {}, false},
      {"rating", "equal", "6", {}, false},
      {"rating", "equal", "-1", {}, false},
      {"rating", "equal", "5.0", {}, false},
      {"rating", "equal", R"("05")", {}, false},
      {"rating", "equal", R"(" 3")", {}, false},
      {"rating", "equal", R"("None")", {}, false},
      {"rating", "equal", "[3]", {}, false},
      {"rating", "contain", R"([1, "+2", "none"])", {}, false},
      {"rating", "contain", R"(["1", "2", "none"])", {}, true},
      {"rating", "contain", "3", {}, true},
      {"rating", "contain", "[]", {}, false},
      {"rating", "between", "[1, 2]", {}, false},
      // Stored by other programs only.
      {"color", "equal", R"("#ffffff")", {}, false},
      {"shape", "equal", R"("square")", {}, false},
      {"mtime", "after", "1", {}, false},
      {"btime", "on", "1", {}, false},
      {"camera", "empty", "null", {}, false},
      {"folders", "union", R"(["a"])", {}, false},
  };
  // Prints (none) for a missing unit.
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_rule(test::rule(c.property, c.method, c.value, c.unit)), c.valid)
        << c.property << " " << c.method << " " << c.value << " unit " << c.unit.value_or("(none)");
  }
}

struct NormalizeCase {
  const char* property;
  const char* method;
  const char* value;
  const char* stored;  // the value as the JSON writer prints it
};

// Tags become a trimmed list of texts without duplicates, dropping non-texts; empty and not-empty
// keep their value. Type text is trimmed, loses leading dots and is lower-cased in ASCII only, so
// Ä stays. A measure becomes two doubles, with 0 for a negative, infinite, missing or unreadable
// number and for the second value outside between. Rating contain turns digit texts into numbers.
TEST(RuleVocabulary, NormalizeValues) {
  const NormalizeCase cases[] = {
      {"tags", "union", R"("a")", R"(["a"])"},
      {"tags", "union", R"([" a", "a", "b\u00a0"])", R"(["a","b"])"},
      {"tags", "union", R"(["A", "a", 3, null, "A"])", R"(["A","a"])"},
      {"tags", "union", "5", "[]"},
      {"tags", "empty", "5", "5"},
      {"tags", "not-empty", R"([" a"])", R"([" a"])"},
      {"type", "equal", R"(" .JPG ")", R"("jpg")"},
      {"type", "equal", R"("..Png")", R"("png")"},
      {"type", "equal", R"("ÄBC")", R"("Äbc")"},
      {"type", "equal", "[1]", "[1]"},
      {"width", "<", "100", "[100.0,0.0]"},
      {"width", "<", R"("100")", "[100.0,0.0]"},
      {"width", "<", R"(" 1e2 ")", "[100.0,0.0]"},
      {"width", "<", "[100, 200]", "[100.0,0.0]"},
      {"width", "<", R"("-5")", "[0.0,0.0]"},
      {"width", "<", "[]", "[0.0,0.0]"},
      {"width", "<", R"("-0")", "[0.0,0.0]"},
      {"width", "<", R"("inf")", "[0.0,0.0]"},
      {"height", "between", "[10, 20]", "[10.0,20.0]"},
      {"height", "between", R"(["10", "20"])", "[10.0,20.0]"},
      {"height", "between", R"([10, "x"])", "[10.0,0.0]"},
      {"height", "between", "[10]", "[10.0,0.0]"},
      {"fileSize", "between", "7", "[7.0,0.0]"},
      {"fileSize", "=", "2.5", "[2.5,0.0]"},
      {"rating", "contain", R"(["1", "2", "none"])", R"([1,2,"none"])"},
      {"rating", "contain", "3", "[3]"},
      {"rating", "contain", R"("+4")", "[4]"},
      {"rating", "contain", R"([" 1", "-1", "+", "", "18446744073709551616", "3.0"])",
       R"([" 1","-1","+","","18446744073709551616","3.0"])"},
      {"rating", "equal", R"("3")", R"("3")"},
      {"name", "contain", R"("  Foo ")", R"("  Foo ")"},
  };
  for (const auto& c : cases) {
    // Every row carries the unit kb, so the checks below show that property, method and unit come
    // through unchanged.
    const records::Rule before = test::rule(c.property, c.method, c.value, std::string("kb"));
    const records::Rule after = normalize_rule(before);
    EXPECT_EQ(json::to_json(after.value), c.stored) << c.property << " " << c.method << " " << c.value;
    EXPECT_EQ(after.property, before.property);
    EXPECT_EQ(after.method, before.method);
    EXPECT_EQ(after.unit, before.unit);
  }
}

// The width and height fields pass through untouched even when the rule's own property is width.
TEST(RuleVocabulary, NormalizeKeepsSizeFields) {
  records::Rule r = test::rule("width", "<", "100");
  r.width = 3.5;
  r.height = 4.0;
  const records::Rule out = normalize_rule(r);
  EXPECT_EQ(out.width, 3.5);
  EXPECT_EQ(out.height, 4.0);
}

// Both checks must agree on single values: integers 1 to 5, their exact one-digit texts, and
// "none" pass; 3.0, padded or zero-led texts, None, null and true fail.
TEST(RuleVocabulary, RatingValues) {
  const std::pair<const char*, bool> values[] = {
      {"1", true},       {"5", true},        {"0", false},       {"6", false},      {"3.0", false},
      {"-3", false},     {R"("3")", true},   {R"("0")", false},  {R"("6")", false}, {R"("05")", false},
      {R"(" 3")", false}, {R"("none")", true}, {R"("None")", false}, {"null", false}, {"true", false},
  };
  for (const auto& [text, ok] : values) {
    EXPECT_EQ(is_rating_value(parse(text)), ok) << text;
    EXPECT_EQ(is_rating_list_value(parse(text)), ok) << text;
  }
  // A list passes only if every element is a rating value; a nested list does not count.
  EXPECT_TRUE(is_rating_list_value(parse(R"([1, "none", "5"])")));
  EXPECT_FALSE(is_rating_list_value(parse(R"([1, 0])")));
  EXPECT_FALSE(is_rating_list_value(parse("[[1]]")));
}

// A blank text, an empty list or a list containing a non-text fails; spaces around a tag inside a
// list are accepted.
TEST(RuleVocabulary, TagValues) {
  EXPECT_TRUE(is_tag_rule_value(parse(R"("a")")));
  EXPECT_TRUE(is_tag_rule_value(parse(R"(["a", " b "])")));
  EXPECT_FALSE(is_tag_rule_value(parse(R"("\u2003")")));
  EXPECT_FALSE(is_tag_rule_value(parse("[]")));
  EXPECT_FALSE(is_tag_rule_value(parse(R"(["a", null])")));
  EXPECT_FALSE(is_tag_rule_value(parse("1")));
}

// Only Unicode White_Space code points are removed, and only at the two ends; an incomplete UTF-8
// sequence passes through unchanged.
TEST(RuleVocabulary, TrimUnicodeWhiteSpace) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {" \t\r\n\v\fa b\t", "a b"},
      {"\u00a0\u3000x\u2028\u2029", "x"},
      {"\u0085\u1680\u2000\u200a\u202f\u205fy\u205f", "y"},
      {"\u200bz\u200b", "\u200bz\u200b"},  // zero-width space is not White_Space
      {"\u2007\u00e4", "\u00e4"},
      {"\u3000", ""},
      {"", ""},
      {"\xe2\x80", "\xe2\x80"},  // a cut sequence is left alone
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_white_space(in), out) << in;
}

TEST(RuleVocabulary, DecimalLiterals) {
  const double inf = std::numeric_limits<double>::infinity();
  // Accepts an optional sign, digits with an optional point, an optional exponent, and inf or
  // infinity in any case. Surrounding spaces, hex, underscores and non-ASCII digits are refused.
  // Overflow gives infinity and underflow gives zero, even with very long exponents.
  const std::pair<std::string_view, std::optional<double>> cases[] = {
      {"100", 100.0},  {"+1.5", 1.5},   {"-2.25", -2.25}, {"1e2", 100.0},     {"1E+2", 100.0},
      {"25e-1", 2.5},  {".5", 0.5},     {"5.", 5.0},      {"0.1", 0.1},       {"INF", inf},
      {"-Infinity", -inf}, {"+inf", inf}, {"1e400", inf}, {"-1e400", -inf},   {"1e-400", 0.0},
      {"0e999999999999999999999", 0.0}, {"123456789e999999999999", inf}, {"0.000001e-400", 0.0},
      {"", std::nullopt},   {"+", std::nullopt},    {".", std::nullopt},  {"e5", std::nullopt},
      {"1e", std::nullopt}, {"1e+", std::nullopt},  {" 1", std::nullopt}, {"1 ", std::nullopt},
      {"0x10", std::nullopt}, {"1_0", std::nullopt}, {"infin", std::nullopt}, {"nan(1)", std::nullopt},
      {"--1", std::nullopt}, {"1.2.3", std::nullopt}, {"١", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    const auto got = parse_decimal_float(text);
    ASSERT_EQ(got.has_value(), want.has_value()) << text;
    if (want) {
      EXPECT_EQ(*got, *want) << text;
    }
  }
  // NaN is checked separately because it never compares equal. Each default passed to value_or
  // would fail its check, so an empty result fails too.
  EXPECT_TRUE(std::isnan(parse_decimal_float("nAn").value_or(0)));
  EXPECT_TRUE(std::signbit(parse_decimal_float("-0").value_or(1)));
  EXPECT_TRUE(std::signbit(parse_decimal_float("-1e-400").value_or(1)));
  // Correctly rounded, not a digit-by-digit sum.
  EXPECT_EQ(parse_decimal_float("0.30000000000000004"), 0.30000000000000004);
  // The smallest subnormal must be produced exactly, so results that small are rounded correctly
  // too.
  EXPECT_EQ(parse_decimal_float("4.9406564584124654e-324"), std::numeric_limits<double>::denorm_min());
}

TEST(RuleVocabulary, NumericTextsToNumbers) {
  const json::Value in = parse(
      R"(["7", "+8", "007", "18446744073709551615", "18446744073709551616", "-1", "+", "", " 1", "1 ",
          "++1", "1.0", "none", 3, 2.5, null, true, ["1"], {"a": "1"}])");
  // Only texts made of an optional plus sign and ASCII digits that fit in an unsigned 64-bit value
  // become numbers, and leading zeros are allowed. A minus sign, spaces, a bare sign, a second
  // plus, a point or "none" keeps the element as text. Non-text elements, including nested arrays
  // and objects, are left untouched.
  EXPECT_EQ(json::to_json(json::Value(numeric_texts_to_numbers(in.as_array()))),
            R"([7,8,7,18446744073709551615,"18446744073709551616","-1","+",""," 1","1 ","++1","1.0","none",)"
            R"(3,2.5,null,true,["1"],{"a":"1"}])");
}

}  // namespace
}  // namespace kavix::rules
