#pragma once

#include <string_view>

#include "base/error.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"

namespace kavix::json {

// Whole-input parses into a value tree: one value, then only white space.
Result<Value> parse_value_bytes(std::string_view bytes);
Result<Value> parse_value_text(std::string_view text);

// Runs `read(reader)` over a whole input and requires the end after it.
template <class T, class F>
Result<T> read_whole(Reader reader, F&& read) {
  T out{};
  if (!read(reader, out) || !reader.finish()) return std::unexpected(reader.take_error());
  return out;
}

}  // namespace kavix::json
