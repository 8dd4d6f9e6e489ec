#pragma once

// The value matchers of smart-folder rules: the evaluator picks the item data
// a rule's property names and hands it here with the rule. Every matcher
// answers true or false; a value it cannot use means no match. All are pure
// and safe to call from any number of threads.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "records/item_meta.hpp"
#include "records/smart_folder.hpp"
#include "rules/pattern_cache.hpp"

namespace kavix::rules {

inline constexpr int64_t kDayMs = 86'400'000;

// ---- readings of a rule's value

// A string as is; a number as the JSON writer prints it; true/false; the
// string elements of an array joined with ","; null and objects give "".
std::string rule_value_text(const json::Value& value);
inline std::string rule_value_text(const records::Rule& rule) { return rule_value_text(rule.value); }

// A string or number as a one-element list; an array's string and number
// elements in order; anything else an empty list.
std::vector<std::string> rule_number_text(const json::Value& value);

struct RuleBounds {
  double low = 0;
  double high = 0;
};
// (low, high) from a number, a decimal text, or an array of one or two of
// them; (0, 0) for what cannot be read. No sign or finiteness test.
RuleBounds rule_bounds(const json::Value& value);

// A float as a 64-bit integer: NaN gives 0, out-of-range values saturate,
// fractions are cut towards zero.
int64_t saturating_i64(double v);

// Full Unicode lower case, as the text methods compare.
std::string rule_lower_case(std::string_view s);

// ---- matchers

// name, url, annotation, camera, comments, folderName: "empty", "not-empty",
// "equal", "contain", "uncontain" (full Unicode lower case), and the pattern
// methods "regex", "startWith", "endWith" through the cache.
bool match_text_rule(const records::Rule& rule, std::string_view text, const RulePatternCache& cache);

// tags and folders: "empty", "not-empty", "intersection", "union",
// "identity", "equal". refuse_empty_rule_list is set for tags, clear for
// folders.
bool match_tags_rule(const records::Rule& rule, std::span<const std::string> values, bool refuse_empty_rule_list);

// width, height, fileSize, duration, bpm and the camera numbers: "between",
// ">=", "<=", ">", "=", "<". An item value of 0 never matches.
bool match_number_rule(const records::Rule& rule, double x);

// Dates in milliseconds since the Unix epoch: "on" (local calendar date),
// "after", "before", "within" (days before now), "between". A time of 0
// never matches.
bool match_date_rule(const records::Rule& rule, int64_t t_ms);
// The same with "now" given, for callers that hold one clock reading.
bool match_date_rule_at(const records::Rule& rule, int64_t t_ms, int64_t now_ms);
// The current time in milliseconds since the Unix epoch; 0 before the epoch.
int64_t current_time_ms();

// rating: "equal", "unequal", "contain"; "none" stands for no star (or 0).
bool match_rating_rule(const records::Rule& rule, std::optional<uint32_t> star);

// A camera number from rawMetas[key] ("shutter" 1/250 gives 250, "aperture"
// f/2.8 gives 2.8); none when absent or holding no number.
std::optional<double> exif_field(const records::ItemMeta& item, std::string_view key);

}  // namespace kavix::rules
