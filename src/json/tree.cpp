/*
 * Turns value-tree nodes into typed results, or into an Error whose text names what was found and
 * what was expected. found_value describes a node, and type_error builds on it. The unsigned
 * readers share tree_unsigned and differ only in their upper bound. Signed and float readers
 * accept any integer kind, and tree_fields_once asks the Object for repeated record fields.
 */
#include "json/tree.hpp"

#include <limits>

#include "base/try.hpp"
#include "json/messages.hpp"

namespace kavix::json {

// Scalars are described with their value; arrays and objects get a fixed word and no contents.
std::string found_value(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return std::string(kFoundNull);
    case Kind::Bool: return found_bool(v.as_bool());
    case Kind::U64: return found_u64(v.as_u64());
    case Kind::I64: return found_i64(v.as_i64());
    case Kind::F64: return found_f64(v.as_f64());
    case Kind::String: return found_string(v.as_string());
    case Kind::Array: return std::string(kFoundSeq);
    case Kind::Object: return std::string(kFoundMap);
  }
  // Reached only if kind() gives a value outside the enumerators; the description is then empty.
  return {};
}

Error type_error(const Value& found, std::string_view expected) {
  return Error(invalid_type(found_value(found), expected));
}

namespace {
// A U64 above `max` is an invalid value, not a type error: 300 for tree_u8 fails against 255. An
// I64 node is negative, so it always fails. Every float fails as a type error, even 3.0.
Result<uint64_t> tree_unsigned(const Value& v, uint64_t max, std::string_view expected) {
  switch (v.kind()) {
    case Kind::U64:
      if (v.as_u64() > max) return std::unexpected(Error(invalid_value(found_u64(v.as_u64()), expected)));
      return v.as_u64();
    case Kind::I64: return std::unexpected(Error(invalid_value(found_i64(v.as_i64()), expected)));
    default: return std::unexpected(type_error(v, expected));
  }
}
}  // namespace

Result<uint8_t> tree_u8(const Value& v) {
  // The cast cannot cut anything off, since tree_unsigned already refused values above 255.
  return static_cast<uint8_t>(KAVIX_TRY(tree_unsigned(v, 255, kExpectU8)));
}

Result<uint32_t> tree_u32(const Value& v) {
  return static_cast<uint32_t>(KAVIX_TRY(tree_unsigned(v, 0xFFFFFFFFu, kExpectU32)));
}

Result<uint64_t> tree_u64(const Value& v) {
  return tree_unsigned(v, std::numeric_limits<uint64_t>::max(), kExpectU64);
}

// A U64 above the int64 maximum, such as 9223372036854775808, is an invalid value; floats and
// non-numbers are type errors.
Result<int64_t> tree_i64(const Value& v) {
  switch (v.kind()) {
    case Kind::U64:
      if (v.as_u64() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return std::unexpected(Error(invalid_value(found_u64(v.as_u64()), kExpectI64)));
      return static_cast<int64_t>(v.as_u64());
    case Kind::I64: return v.as_i64();
    default: return std::unexpected(type_error(v, kExpectI64));
  }
}

Result<double> tree_f64(const Value& v) {
  switch (v.kind()) {
    // Above 2^53 the conversion rounds; 2^53+1 becomes 2^53.
    case Kind::U64: return static_cast<double>(v.as_u64());
    case Kind::I64: return static_cast<double>(v.as_i64());
    case Kind::F64: return v.as_f64();
    default: return std::unexpected(type_error(v, kExpectF64));
  }
}

Result<bool> tree_bool(const Value& v) {
  if (v.is_bool()) return v.as_bool();
  return std::unexpected(type_error(v, kExpectBool));
}

Result<std::string> tree_string(Value&& v) {
  // The node is taken as an rvalue so its string moves out without a copy.
  if (v.is_string()) return std::move(v.as_string());
  return std::unexpected(type_error(v, kExpectString));
}

Result<void> tree_fields_once(const Object& object, std::initializer_list<std::string_view> fields) {
  // Fields are tried in the order given, so the error names the first listed repeated field, not
  // the first one in the input.
  for (std::string_view field : fields) {
    if (object.repeated(field)) return std::unexpected(Error(duplicate_field(field)));
  }
  return {};
}

}  // namespace kavix::json
