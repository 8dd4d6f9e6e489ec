/*
 * Decides which smart-folder rules may be stored and rewrites their values into a single stored
 * form. is_valid_rule dispatches on the property to text, type, tag, measure and rating checks,
 * each limiting the methods and value shapes; measures read their numbers through numeric_value,
 * which accepts JSON numbers or text parsed by the strict parse_decimal_float. normalize_rule
 * works per property without validating: tags are trimmed and deduplicated, a type is lowercased
 * without leading dots, a measure becomes a two-number array, and a rating list has its digit
 * texts turned into numbers.
 */
#include "rules/vocabulary.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kavix::rules {

namespace {

using namespace std::string_view_literals;

// Only a is folded to lower case; b is compared as given, and every caller passes a lowercase
// literal.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of a literal that from_chars found out of range: an infinity when
// its decimal magnitude is above 1, else a zero.
double out_of_range_value(std::string_view mantissa, int64_t exponent, bool negative) {
  // Locates the first non-zero digit relative to the point: "123" has order 3, "0.0012" has order
  // -2, and a mantissa of zeros stays 0. The value is at least 1 when order plus exponent is
  // positive, so "123e400" gives infinity and "0.0012e-400" gives zero.
  int64_t order = 0;  // position of the first non-zero digit relative to the point
  const size_t point = mantissa.find('.');
  const std::string_view int_part = mantissa.substr(0, point);
  const size_t first_int = int_part.find_first_not_of('0');
  if (first_int != std::string_view::npos) {
    order = static_cast<int64_t>(int_part.size() - first_int);
  } else if (point != std::string_view::npos) {
    const std::string_view frac = mantissa.substr(point + 1);
    const size_t first_frac = frac.find_first_not_of('0');
    order = -static_cast<int64_t>(first_frac == std::string_view::npos ? frac.size() : first_frac);
  }
  const double magnitude = order + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -magnitude : magnitude;
}

std::optional<double> numeric_value(const json::Value& v) {
  switch (v.kind()) {
    // Integers are converted to double, so a very large U64 may lose its low digits; text is
    // trimmed and must then be a whole decimal literal.
    case json::Kind::U64: return static_cast<double>(v.as_u64());
    case json::Kind::I64: return static_cast<double>(v.as_i64());
    case json::Kind::F64: return v.as_f64();
    case json::Kind::String: return parse_decimal_float(trim_white_space(v.as_string()));
    default: return std::nullopt;
  }
}

// Rejects a missing number, NaN, infinities and negatives; zero is accepted.
bool acceptable(const std::optional<double>& d) { return d && std::isfinite(*d) && *d >= 0; }

// The items of a value: an array's elements, or the value itself.
std::span<const json::Value> items_of(const json::Value& v) {
  // A non-array is viewed as a one-element span over v itself, so the span is usable only while v
  // lives.
  if (v.is_array()) return v.as_array();
  return std::span<const json::Value>(&v, 1);
}

bool is_non_blank_text(const json::Value& v) { return v.is_string() && !trim_white_space(v.as_string()).empty(); }

std::string_view strip_leading_dots(std::string_view s) {
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  return s;
}

bool is_text_property(std::string_view p) {
  return p == "url"sv || p == "name"sv || p == "comments"sv || p == "annotation"sv || p == "folderName"sv;
}

bool is_measure_property(std::string_view p) { return p == "width"sv || p == "height"sv || p == "fileSize"sv; }

bool is_comparison(std::string_view m) { return m == "<"sv || m == "="sv || m == ">"sv || m == ">="sv || m == "<="sv; }

bool valid_measure(const records::Rule& rule) {
  // A fileSize unit is optional but, when present, must be kb or mb; other measures ignore it.
  if (rule.property == "fileSize"sv && rule.unit && *rule.unit != "kb"sv && *rule.unit != "mb"sv) return false;
  if (is_comparison(rule.method)) {
    const auto items = items_of(rule.value);
    // Comparisons take one value or a pair and check only the first, so "10", 10 and [10, 99] all
    // pass for ">".
    return !items.empty() && items.size() <= 2 && acceptable(numeric_value(items[0]));
  }
  if (rule.method == "between"sv) {
    // Between needs exactly two acceptable numbers in order: [5, 10] and [5, 5] pass, [10, 5]
    // fails.
    if (!rule.value.is_array() || rule.value.as_array().size() != 2) return false;
    const auto low = numeric_value(rule.value.as_array()[0]);
    const auto high = numeric_value(rule.value.as_array()[1]);
    return acceptable(low) && acceptable(high) && *high >= *low;
  }
  return false;
}

// Anything that would fail acceptable is stored as 0.
double acceptable_or_zero(const json::Value& v) {
  const auto d = numeric_value(v);
  // + 0.0 turns a negative zero into zero, so it is stored as 0.0.
  return acceptable(d) ? *d + 0.0 : 0.0;
}

}  // namespace

std::optional<double> parse_decimal_float(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  // The sign is taken off by hand, so "-nan" gives a plain NaN and the text handed to from_chars
  // never carries a sign.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (equals_ignoring_ascii_case(s, "inf"sv) || equals_ignoring_ascii_case(s, "infinity"sv))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (equals_ignoring_ascii_case(s, "nan"sv)) return std::numeric_limits<double>::quiet_NaN();

  size_t i = 0;
  size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  const std::string_view mantissa = s.substr(0, i);
  int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    const size_t exp_start = i;
    while (i < s.size() && is_digit(s[i])) {
      // Capped far beyond any double's range; only the side of 1 matters then.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    // An exponent marker must be followed by at least one digit: "1e" and "1e+" give none.
    if (i == exp_start) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  // Anything left over, such as trailing blanks or the "x" of "0x1", gives none.
  if (i != s.size()) return std::nullopt;

  double value = 0;
  // from_chars takes a leading "-" but no "+"; s has neither here.
  const auto res = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  // from_chars reports magnitudes beyond double as out of range, so the exponent decides: "1e999"
  // gives infinity and "1e-999" gives zero.
  if (res.ec == std::errc::result_out_of_range) return out_of_range_value(mantissa, exponent, negative);
  if (res.ec != std::errc{} || res.ptr != s.data() + s.size()) return std::nullopt;
  return negative ? -value : value;
}

bool is_tag_rule_value(const json::Value& value) {
  // A single tag must be non-blank text; a list must be non-empty with every element non-blank
  // text.
  if (value.is_string()) return is_non_blank_text(value);
  if (!value.is_array() || value.as_array().empty()) return false;
  for (const auto& e : value.as_array())
    if (!is_non_blank_text(e)) return false;
  return true;
}

bool is_rating_value(const json::Value& value) {
  // Ratings are unsigned whole numbers 1 to 5, a one-character text "1" to "5", or "none"; numbers
  // of other kinds, such as -1, are refused.
  if (value.kind() == json::Kind::U64) return value.as_u64() >= 1 && value.as_u64() <= 5;
  if (!value.is_string()) return false;
  const std::string& s = value.as_string();
  return (s.size() == 1 && s[0] >= '1' && s[0] <= '5') || s == "none"sv;
}

bool is_rating_list_value(const json::Value& value) {
  // A single rating also counts as a list; an empty array does not.
  if (!value.is_array()) return is_rating_value(value);
  if (value.as_array().empty()) return false;
  for (const auto& e : value.as_array())
    if (!is_rating_value(e)) return false;
  return true;
}

bool is_valid_rule(const records::Rule& rule) {
  const std::string_view p = rule.property;
  const std::string_view m = rule.method;
  // Each property family admits its own methods; an unknown property or method is refused.
  if (is_text_property(p)) {
    if (m == "empty"sv || m == "not-empty"sv) return true;
    if (m == "equal"sv || m == "contain"sv || m == "uncontain"sv) return is_non_blank_text(rule.value);
    return false;
  }
  if (p == "type"sv) {
    if (m != "equal"sv && m != "unequal"sv) return false;
    // The type must still have text after trimming and dropping leading dots, so " .." is refused
    // while ".JPG" passes.
    return rule.value.is_string() && !strip_leading_dots(trim_white_space(rule.value.as_string())).empty();
  }
  if (p == "tags"sv) {
    if (m == "empty"sv || m == "not-empty"sv) return true;
    if (m == "union"sv || m == "equal"sv || m == "identity"sv || m == "intersection"sv)
      return is_tag_rule_value(rule.value);
    return false;
  }
  if (is_measure_property(p)) return valid_measure(rule);
  if (p == "rating"sv) {
    if (m == "equal"sv || m == "unequal"sv) return is_rating_value(rule.value);
    if (m == "contain"sv) return is_rating_list_value(rule.value);
    return false;
  }
  return false;
}

records::Rule normalize_rule(records::Rule rule) {
  const std::string_view p = rule.property;
  const std::string_view m = rule.method;
  // Only the value is rewritten, so the views p and m into property and method stay valid
  // throughout.
  if (p == "tags"sv) {
    if (m == "empty"sv || m == "not-empty"sv) return rule;
    json::Array out;
    // seen holds views into the strings of the old value, which lives until it is replaced after
    // the loop; non-text entries are dropped and duplicates after trimming keep their first
    // position, so [" a", "b", "a "] becomes ["a", "b"].
    std::unordered_set<std::string_view> seen;
    for (const auto& item : items_of(rule.value)) {
      if (!item.is_string()) continue;
      const std::string_view t = trim_white_space(item.as_string());
      if (seen.insert(t).second) out.emplace_back(t);
    }
    rule.value = json::Value(std::move(out));
  } else if (p == "type"sv) {
    // A non-text type is returned unchanged; otherwise " .JPG " becomes "jpg".
    if (!rule.value.is_string()) return rule;
    std::string t(strip_leading_dots(trim_white_space(rule.value.as_string())));
    for (char& c : t)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    rule.value = json::Value(std::move(t));
  } else if (is_measure_property(p)) {
    const auto items = items_of(rule.value);
    // Measures are always stored as two numbers, the second used only by between: ">" with 100
    // becomes [100, 0], between with ["5", "10"] becomes [5, 10], and a missing or unacceptable
    // number becomes 0.
    const double first = items.empty() ? 0.0 : acceptable_or_zero(items[0]);
    const double second = m == "between"sv && items.size() >= 2 ? acceptable_or_zero(items[1]) : 0.0;
    rule.value = json::Value(json::Array{json::Value(first), json::Value(second)});
  } else if (p == "rating"sv && m == "contain"sv) {
    const auto items = items_of(rule.value);
    // Copies the elements, or the single value, then turns digit texts into numbers: ["3", "+4",
    // "none"] becomes [3, 4, "none"].
    rule.value = json::Value(numeric_texts_to_numbers(json::Array(items.begin(), items.end())));
  }
  return rule;
}

json::Array numeric_texts_to_numbers(const json::Array& values) {
  json::Array out;
  out.reserve(values.size());
  for (const auto& v : values) {
    if (v.is_string()) {
      std::string_view s = v.as_string();
      // At most one "+" is removed, so "++4" stays text.
      if (!s.empty() && s.front() == '+') s.remove_prefix(1);
      uint64_t n = 0;
      // An empty text is not a number and is copied as is.
      bool only_digits = !s.empty();
      for (char c : s) only_digits = only_digits && is_digit(c);
      if (only_digits) {
        const auto res = std::from_chars(s.data(), s.data() + s.size(), n);
        // A digit run too large for 64 bits fails from_chars and falls through to be copied
        // unchanged.
        if (res.ec == std::errc{} && res.ptr == s.data() + s.size()) {
          out.emplace_back(n);
          continue;
        }
      }
    }
    out.push_back(v);
  }
  return out;
}

}  // namespace kavix::rules
