/*
 * Implements the value matchers and the readings of a rule's JSON value they share. Each matcher
 * handles the emptiness methods first, then reads rule.value through rule_value_text,
 * rule_number_text or rule_bounds and compares it with the item value the evaluator passes. Text
 * methods lower both sides with rule_lower_case, an ASCII loop or ICU's root locale; pattern
 * methods look in the RulePatternCache and compile on the spot on a miss. Date arithmetic
 * saturates at the int64 limits, and calendar tests use the process's local time zone through
 * localtime_r.
 */
#include "rules/matchers.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <unordered_set>

#include "json/writer.hpp"
#include "rules/vocabulary.hpp"

namespace kavix::rules {

namespace {

using namespace std::string_view_literals;

constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();

// On overflow the sign of b decides the direction, since only b can push a sum past a limit in its
// own direction.
int64_t add_sat(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kI64Max : kI64Min;
  return r;
}

// An overflowing product takes its sign from the operands, so a huge day count times kDayMs
// becomes kI64Max.
int64_t mul_sat(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? kI64Min : kI64Max;
  return r;
}

// Numbers are printed with the JSON writer, so a rule's number reads as the same text the JSON
// output holds.
std::string number_text(const json::Value& v) {
  std::string out;
  json::StringOut sink{out};
  json::write_value(sink, v);
  return out;
}

// Strings are trimmed of white space and parsed as decimals; booleans, null, arrays and objects
// give none.
std::optional<double> number_of(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::U64: return static_cast<double>(v.as_u64());
    case json::Kind::I64: return static_cast<double>(v.as_i64());
    case json::Kind::F64: return v.as_f64();
    case json::Kind::String: return parse_decimal_float(trim_white_space(v.as_string()));
    default: return std::nullopt;
  }
}

// The local calendar date of an instant; none when it cannot be represented.
std::optional<std::tm> local_date(int64_t ms) {
  int64_t secs = ms / 1000;
  if (ms % 1000 < 0) --secs;  // floor, so the millisecond before the epoch is on 31 December
  const auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  // An instant localtime_r cannot convert gives none, and same_local_date then fails.
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return tm;
}

// Only year, month and day are compared, so 00:00 and 23:59 of one local day match.
bool same_local_date(int64_t a, int64_t b) {
  const auto da = local_date(a);
  const auto db = local_date(b);
  return da && db && da->tm_year == db->tm_year && da->tm_mon == db->tm_mon && da->tm_mday == db->tm_mday;
}

// Decimal digits only, at most one leading "+", within 32 bits.
std::optional<uint32_t> parse_u32(std::string_view s) {
  // A lone "+" is empty after stripping and fails. The limit is checked after every digit, so
  // "4294967296" fails at its last digit and n never overflows 64 bits.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    if (n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(n);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Full Unicode lower case (context-sensitive final sigma included); plain
// ASCII, by far the common case, skips ICU.
std::string rule_lower_case(std::string_view s) {
  // Every byte is checked; a single byte at or above 0x80 sends the whole text through ICU.
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(s);
    // Only A to Z change on the fast path, the same as ICU does for ASCII.
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // ICU takes an int32 length, so the input is clamped to INT32_MAX bytes.
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(std::min<size_t>(
                                                                   s.size(), std::numeric_limits<int32_t>::max()))));
  // The root locale applies no language-specific rules such as the Turkish dotted i.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Array elements that are not strings are skipped, so ["a", 1, "b"] reads as "a,b".
std::string rule_value_text(const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::String: return value.as_string();
    case json::Kind::U64:
    case json::Kind::I64:
    case json::Kind::F64: return number_text(value);
    case json::Kind::Bool: return value.as_bool() ? "true" : "false";
    case json::Kind::Array: {
      std::string out;
      bool first = true;
      for (const auto& e : value.as_array()) {
        if (!e.is_string()) continue;
        if (!first) out.push_back(',');
        out += e.as_string();
        first = false;
      }
      return out;
    }
    default: return {};
  }
}

// Booleans, null and nested values are dropped, so ["x", 5, true] gives "x" and the printed 5.
std::vector<std::string> rule_number_text(const json::Value& value) {
  std::vector<std::string> out;
  auto add = [&](const json::Value& v) {
    if (v.is_string()) out.push_back(v.as_string());
    else if (v.is_number()) out.push_back(number_text(v));
  };
  if (value.is_array()) {
    for (const auto& e : value.as_array()) add(e);
  } else {
    add(value);
  }
  return out;
}

// An unreadable single value or first element gives 0, and an unreadable second element repeats
// low: [10, "abc"] gives (10, 10) and ["abc", 5] gives (0, 5).
RuleBounds rule_bounds(const json::Value& value) {
  if (value.is_number() || value.is_string()) {
    const double v = number_of(value).value_or(0.0);
    return {v, v};
  }
  if (!value.is_array() || value.as_array().empty()) return {};
  const json::Array& a = value.as_array();
  const double low = number_of(a[0]).value_or(0.0);
  const double high = a.size() >= 2 ? number_of(a[1]).value_or(low) : low;
  return {low, high};
}

// NaN is the only value unequal to itself. 2^63 is the first double above the int64 range; values
// inside it are cut towards zero.
int64_t saturating_i64(double v) {
  if (v != v) return 0;
  if (v >= 9223372036854775808.0) return kI64Max;
  if (v <= -9223372036854775808.0) return kI64Min;
  return static_cast<int64_t>(v);
}

// The emptiness methods work whatever the value holds; for every other method an empty value text
// fails, "uncontain" included. Both sides are lowered afresh on each call.
bool match_text_rule(const records::Rule& rule, std::string_view text, const RulePatternCache& cache) {
  const std::string_view m = rule.method;
  if (m == "not-empty"sv) return !text.empty();
  if (m == "empty"sv) return text.empty();
  const std::string v = rule_value_text(rule.value);
  if (v.empty()) return false;
  if (m == "equal"sv) return rule_lower_case(text) == rule_lower_case(v);
  if (m == "contain"sv) return rule_lower_case(text).find(rule_lower_case(v)) != std::string::npos;
  if (m == "uncontain"sv) return rule_lower_case(text).find(rule_lower_case(v)) == std::string::npos;
  const auto kind = pattern_kind_of(m);
  if (!kind) return false;
  // A cached entry that failed to compile fails the rule without compiling again; a value absent
  // from the cache is compiled anew on every call.
  if (const auto* entry = cache.find(*kind, v)) return *entry && (*entry)->found_in(text);
  const auto pattern = rule_regex_pattern(*kind, v);
  return pattern && pattern->found_in(text);
}

// With rule ["a","b"] and item ["a","b","c"]: intersection passes (every rule text present), union
// passes (some item value listed), identity fails (it needs no item value listed), and equal fails
// because 3 values differ from 2 texts. An empty rule list fails intersection and equal for tags
// but passes them for folders.
bool match_tags_rule(const records::Rule& rule, std::span<const std::string> values, bool refuse_empty_rule_list) {
  const std::string_view m = rule.method;
  if (m == "not-empty"sv) return !values.empty();
  if (m == "empty"sv) return values.empty();
  const bool known = m == "intersection"sv || m == "union"sv || m == "identity"sv || m == "equal"sv;
  if (!known) return false;

  const std::vector<std::string> texts = rule_number_text(rule.value);
  const std::unordered_set<std::string_view> a(texts.begin(), texts.end());
  const std::unordered_set<std::string_view> b(values.begin(), values.end());
  // w counts the distinct rule texts that the item also has.
  size_t w = 0;
  for (std::string_view t : a) w += b.contains(t) ? 1 : 0;
  bool any = false;
  for (const auto& e : values) any = any || a.contains(e);
  const bool all = w == texts.size() && !(refuse_empty_rule_list && texts.empty());

  if (m == "intersection"sv) return all;
  if (m == "union"sv) return any;
  if (m == "identity"sv) return !any;
  return all && values.size() == texts.size();
}

bool match_number_rule(const records::Rule& rule, double x) {
  // Zero is treated as missing, so a rule such as "<" 5 never matches an item value of 0.
  if (x == 0) return false;  // an item value of zero counts as missing
  // The bounds are not reordered: "between" with (10, 5) matches nothing.
  const auto [low, high] = rule_bounds(rule.value);
  const std::string_view m = rule.method;
  if (m == "between"sv) return low <= x && x <= high;
  if (m == ">="sv) return x >= low;
  if (m == "<="sv) return x <= low;
  if (m == ">"sv) return x > low;
  if (m == "="sv) return x == low;
  if (m == "<"sv) return x < low;
  return false;
}

// A clock failure or a time before the epoch gives 0; nanoseconds are cut to whole milliseconds.
int64_t current_time_ms() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return add_sat(mul_sat(static_cast<int64_t>(ts.tv_sec), 1000), ts.tv_nsec / 1'000'000);
}

// "before" at midnight of day D still passes 23:00 on D and exactly low plus one day. "within" 7
// passes an item from 6 days ago, since its time plus 7 days is at or after now.
bool match_date_rule_at(const records::Rule& rule, int64_t t_ms, int64_t now_ms) {
  if (t_ms == 0) return false;
  const auto bounds = rule_bounds(rule.value);
  const int64_t low = saturating_i64(bounds.low);
  const int64_t high = saturating_i64(bounds.high);
  const std::string_view m = rule.method;
  if (m == "on"sv) return same_local_date(t_ms, low);
  if (m == "after"sv) return t_ms >= low;
  // The whole day that begins at low still counts as before.
  if (m == "before"sv) return t_ms <= add_sat(low, kDayMs);
  if (m == "within"sv) return add_sat(t_ms, mul_sat(low, kDayMs)) >= now_ms;
  // Like "before", the whole day beginning at high still counts.
  if (m == "between"sv) return low <= t_ms && t_ms <= add_sat(high, kDayMs);
  return false;
}

// Only "within" reads the clock, so every other method gives the same answer at any time.
bool match_date_rule(const records::Rule& rule, int64_t t_ms) {
  if (rule.method == "within"sv) return match_date_rule_at(rule, t_ms, current_time_ms());
  return match_date_rule_at(rule, t_ms, 0);
}

// "none" selects unstarred items, a star of 0 included. Values "+", "-" and empty never hit, so
// "equal" fails and "unequal" passes. Star 3 hits "3" or the number 3; "3.0" fails to parse.
bool match_rating_rule(const records::Rule& rule, std::optional<uint32_t> star) {
  const bool starred = star && *star != 0;
  const std::string_view m = rule.method;
  if (m == "equal"sv || m == "unequal"sv) {
    const std::string v = rule_value_text(rule.value);
    bool hit = false;
    if (v == "none"sv) {
      hit = !starred;
    } else if (!v.empty() && v != "+"sv && v != "-"sv) {
      const auto n = parse_u32(v);
      hit = n && starred && *star == *n;
    }
    return m == "equal"sv ? hit : !hit;
  }
  if (m == "contain"sv) {
    // With rule ["none", "5"], unstarred items and 5-star items pass.
    const std::string want = starred ? std::to_string(*star) : std::string("none");
    for (const auto& t : rule_number_text(rule.value))
      if (t == want) return true;
    return false;
  }
  return false;
}

// Text is scanned for up to two decimal runs; a sign counts only when a digit follows, and no
// exponent is read. "1/250" gives 1 then 250, "f/2.8" gives 2.8, and a third number ends the scan.
std::optional<double> exif_field(const records::ItemMeta& item, std::string_view key) {
  if (!item.rawMetas || !item.rawMetas->is_object()) return std::nullopt;
  const json::Value* entry = item.rawMetas->as_object().find(key);
  if (entry == nullptr) return std::nullopt;
  // A number is its own value: scanning its printed form would read 1e-7 as 1.
  if (entry->is_number()) return number_of(*entry);
  if (!entry->is_string()) return std::nullopt;
  const std::string& text = entry->as_string();

  std::optional<double> first;
  std::optional<double> second;
  size_t i = 0;
  while (i < text.size()) {
    const bool signed_start = (text[i] == '+' || text[i] == '-') && i + 1 < text.size() && is_digit(text[i + 1]);
    if (!signed_start && !is_digit(text[i])) {
      ++i;
      continue;
    }
    const size_t start = i;
    if (signed_start) ++i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i < text.size() && text[i] == '.') {
      ++i;
      while (i < text.size() && is_digit(text[i])) ++i;
    }
    const auto n = parse_decimal_float(std::string_view(text).substr(start, i - start));
    // A run that does not parse leaves first empty, so the next run takes its place.
    if (!first) first = n;
    else if (!second) second = n;
    else break;
  }
  // A shutter text with one number, such as "0.5", falls back to that number.
  if (key == "shutter"sv && second) return second;
  return first;
}

}  // namespace kavix::rules
