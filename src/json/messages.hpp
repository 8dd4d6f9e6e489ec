/*
 * Fixed texts and builders for the messages the JSON reader reports. Expected texts name the
 * wanted type, syntax messages name what went wrong in the input, and found parts name what stood
 * there instead. When the reader fails through fail or fail_peek, it appends a line and column to
 * the message.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kavix::json {

// Expected texts used in type and value errors, the same everywhere.
inline constexpr std::string_view kExpectU8 = "an unsigned 8-bit integer";
inline constexpr std::string_view kExpectU32 = "an unsigned 32-bit integer";
inline constexpr std::string_view kExpectU64 = "an unsigned 64-bit integer";
inline constexpr std::string_view kExpectI64 = "a signed 64-bit integer";
inline constexpr std::string_view kExpectF64 = "a 64-bit float";
inline constexpr std::string_view kExpectBool = "a boolean";
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectSeq = "a sequence";
inline constexpr std::string_view kExpectFewerElements = "fewer elements in array";

// Syntax messages.
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidUnicode = "invalid unicode code point";
// Raised for a raw byte below 0x20 inside a string; such bytes must appear as escapes.
inline constexpr std::string_view kControlChar = "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
// Used when a high surrogate escape is not directly followed by a backslash and 'u'.
inline constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
// Raised when nested arrays and objects use up the reader's depth budget.
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// Found parts: what stood where something else was expected.
inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundSeq = "sequence";
inline constexpr std::string_view kFoundMap = "map";
std::string found_bool(bool b);
std::string found_u64(uint64_t u);
std::string found_i64(int64_t i);
std::string found_f64(double d);
std::string found_string(std::string_view s);

// Both give "invalid <type|value>: <found>, expected <expected>". For example,
// invalid_type(found_bool(true), kExpectString) gives "invalid type: boolean `true`, expected a
// string". The reader uses the value form for an integer out of range and the type form for a
// wrong kind of value.
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
// Gives "invalid length N, expected <expected>" with N in decimal.
std::string invalid_length(size_t len, std::string_view expected);
// The key is inserted as is, without escaping.
std::string duplicate_field(std::string_view key);

}  // namespace kavix::json
