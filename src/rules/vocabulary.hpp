#pragma once

// The rules the program itself is willing to store in a smart folder, and
// the canonical form it stores them in. The evaluator understands more (rules
// written by other programs sharing the format); those are kept, never made.

#include <optional>
#include <string_view>

#include "base/utf8.hpp"
#include "json/value.hpp"
#include "records/smart_folder.hpp"

namespace kavix::rules {

// The text without leading and trailing Unicode White_Space.
inline std::string_view trim_white_space(std::string_view text) { return trim_unicode_white_space(text); }

// A whole decimal floating-point literal: optional sign, digits with an
// optional fraction, optional exponent, or "inf", "infinity", "nan" in any
// letter case. Out-of-range magnitudes give an infinity or a zero. No
// surrounding blanks; none for anything else.
std::optional<double> parse_decimal_float(std::string_view text);

bool is_tag_rule_value(const json::Value& value);
bool is_rating_value(const json::Value& value);
bool is_rating_list_value(const json::Value& value);

// Whether the rule belongs to the storable vocabulary. Property and method are
// compared byte for byte.
bool is_valid_rule(const records::Rule& rule);

// The rule with its value in canonical stored form. Does not validate.
records::Rule normalize_rule(records::Rule rule);

// Each text of only decimal digits (at most one leading "+") that fits 64 bits
// unsigned becomes that number; everything else is copied unchanged.
json::Array numeric_texts_to_numbers(const json::Array& values);

}  // namespace kavix::rules
