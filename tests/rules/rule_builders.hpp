/*
 * Builds records::Rule values for the rule tests from JSON text. A text that fails to parse fails
 * the current test but still yields a default json::Value, so the rest of the table runs.
 */
#pragma once

// Rule records for the rule tests, values given as JSON text.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "json/parse.hpp"
#include "records/smart_folder.hpp"

namespace kavix::rules::test {

inline json::Value parse(std::string_view text) {
  auto v = json::parse_value_bytes(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

inline records::Rule rule(std::string property, std::string method, std::string_view value = "null",
                          std::optional<std::string> unit = std::nullopt) {
  records::Rule r;
  r.property = std::move(property);
  r.method = std::move(method);
  r.value = parse(value);
  r.unit = std::move(unit);
  return r;
}

}  // namespace kavix::rules::test
