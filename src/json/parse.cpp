/*
 * Parses a whole input into one value tree; the bytes entry checks strings' UTF-8, the text entry
 * skips that check.
 */
#include "json/parse.hpp"

namespace kavix::json {

Result<Value> parse_value_bytes(std::string_view bytes) {
  return read_whole<Value>(Reader::bytes(bytes), [](Reader& r, Value& v) { return r.read_value(v); });
}

Result<Value> parse_value_text(std::string_view text) {
  return read_whole<Value>(Reader::text(text), [](Reader& r, Value& v) { return r.read_value(v); });
}

}  // namespace kavix::json
