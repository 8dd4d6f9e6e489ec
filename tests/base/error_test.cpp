/*
 * Tests Error's chain of a message plus causes. with_cause appends a cause. context puts new text
 * on top and moves the old message to the front of the causes. display joins all parts with ": ".
 * Equality compares the whole chain, and fail builds the error side of a Result.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavix {
namespace {

// label names the generated case; causes are added in order with with_cause, and expected is the
// display text.
struct DisplayCase {
  const char* label;
  std::string message;
  std::vector<std::string> causes;
  std::string expected;
};

class ErrorDisplay : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(ErrorDisplay, JoinsMessageAndCausesWithColonSpace) {
  const DisplayCase& c = GetParam();
  Error e(c.message);
  for (const auto& cause : c.causes) e.with_cause(cause);
  EXPECT_EQ(e.display(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorDisplay,
    ::testing::Values(DisplayCase{"bare", "disk full", {}, "disk full"},
                      DisplayCase{"one_cause", "cannot save", {"disk full"}, "cannot save: disk full"},
                      DisplayCase{"two_causes", "a", {"b", "c"}, "a: b: c"},
                      // Empty parts still keep their separator, so the chain length stays visible.
                      DisplayCase{"empty_message", "", {"x"}, ": x"},
                      DisplayCase{"utf8", "无法读取", {"metadata.json"}, "无法读取: metadata.json"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Error, ContextWrapsOutermostFirst) {
  // Each context call makes its text the message and puts the previous message first among the
  // causes, so the last call ends up outermost.
  Error e = Error("open failed").context("read item").context("load library");
  EXPECT_EQ(e.message(), "load library");
  EXPECT_EQ(e.causes(), (std::vector<std::string>{"read item", "open failed"}));
  EXPECT_EQ(e.display(), "load library: read item: open failed");
}

TEST(Error, ContextGoesAboveExistingCauses) {
  Error inner("parse");
  inner.with_cause("line 3");
  // Causes already on the inner error stay below its message.
  Error e = std::move(inner).context("index");
  EXPECT_EQ(e.display(), "index: parse: line 3");
}

TEST(Error, ContextOnConstLeavesOriginalUntouched) {
  const Error inner("missing field");
  // context on a const error returns a new one; the original keeps its message and gains no
  // causes.
  Error outer = inner.context("read metadata");
  EXPECT_EQ(inner.display(), "missing field");
  EXPECT_TRUE(inner.causes().empty());
  EXPECT_EQ(outer.display(), "read metadata: missing field");
}

TEST(Error, EqualityComparesWholeChain) {
  EXPECT_EQ(Error("a").context("b"), Error("a").context("b"));
  // The same parts in another order compare unequal, as does a chain with one more level.
  EXPECT_NE(Error("a").context("b"), Error("b").context("a"));
  EXPECT_NE(Error("a"), Error("a").context("b"));
}

TEST(Error, FailMakesAnErrorResult) {
  Result<int> r = fail("no such item");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "no such item");
}

}  // namespace
}  // namespace kavix
