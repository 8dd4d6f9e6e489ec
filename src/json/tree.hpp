#pragma once

// Typed reads from value-tree nodes, with the same messages as the text
// readers but no position. Each takes the node over where that saves a copy.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "json/value.hpp"

namespace kavix::json {

// The found part describing a node in type errors.
std::string found_value(const Value& v);

Error type_error(const Value& found, std::string_view expected);

Result<uint8_t> tree_u8(const Value& v);
Result<uint32_t> tree_u32(const Value& v);
Result<uint64_t> tree_u64(const Value& v);
Result<int64_t> tree_i64(const Value& v);
Result<double> tree_f64(const Value& v);
Result<bool> tree_bool(const Value& v);
Result<std::string> tree_string(Value&& v);

// A record read from an object knows its fields: the first of `fields` that
// stood twice in the object is the duplicate-field error. Keys the record does
// not know are not looked at, however often they stood.
Result<void> tree_fields_once(const Object& object, std::initializer_list<std::string_view> fields);

}  // namespace kavix::json
