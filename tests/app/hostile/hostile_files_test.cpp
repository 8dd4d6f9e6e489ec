/*
 * Runs every case from the library, edit and media tables as one parameterized test. Each case
 * runs in a child process under its own limits, and it passes when it returns an empty string.
 */
#include <gtest/gtest.h>

#include "fixtures/library_builder.hpp"
#include "hostile_case.hpp"

namespace kavix::app::hostile {
namespace {

std::vector<HostileCase> all_cases() {
  std::vector<HostileCase> all;
  for (auto part : {library_cases, edit_cases, media_cases}) {
    for (auto& c : part()) all.push_back(std::move(c));
  }
  return all;
}

class HostileFiles : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileFiles, AnswersSoundlyWithinLimits) {
  const HostileCase& c = GetParam();
  fixtures::TempDir tmp;
  // The child holds the case's crashes, hangs and memory use. The reason string comes back, and
  // the case name is added to any failure.
  const std::string outcome = fixtures::run_in_child([&] { return c.run(tmp.path()); }, c.limits);
  EXPECT_EQ(outcome, "") << c.name;
}

// Test names are the case names, so each must be unique and made only of characters that gtest
// accepts in a name.
INSTANTIATE_TEST_SUITE_P(Table, HostileFiles, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kavix::app::hostile
