/*
 * Builds the wording of JSON deserialization errors. Found parts describe the value that stood in
 * the input, and the message builders join a found part with an expected text. Scalars are quoted
 * in backticks. Strings go in double quotes with their special bytes escaped, so a message stays
 * on one line.
 */
#include "json/messages.hpp"

#include "json/writer.hpp"

namespace kavix::json {

std::string found_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }

std::string found_u64(uint64_t u) { return "integer `" + std::to_string(u) + "`"; }

std::string found_i64(int64_t i) { return "integer `" + std::to_string(i) + "`"; }

// The number text comes from format_f64, the same formatting the writer uses.
std::string found_f64(double d) {
  std::string s = "floating point `";
  format_f64(s, d);
  s += '`';
  return s;
}

std::string found_string(std::string_view s) {
  std::string out = "string \"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        // Other control bytes and DEL get a two-digit lowercase hex form in braces.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          static constexpr char hex[] = "0123456789abcdef";
          const auto u = static_cast<unsigned char>(c);
          out += "\\u{";
          out += hex[u >> 4];
          out += hex[u & 15];
          out += '}';
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string s = "invalid type: ";
  s += found;
  s += ", expected ";
  s += expected;
  return s;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  std::string s = "invalid value: ";
  s += found;
  s += ", expected ";
  s += expected;
  return s;
}

std::string invalid_length(size_t len, std::string_view expected) {
  return "invalid length " + std::to_string(len) + ", expected " + std::string(expected);
}

std::string duplicate_field(std::string_view key) {
  std::string s = "duplicate field `";
  s += key;
  s += '`';
  return s;
}

}  // namespace kavix::json
