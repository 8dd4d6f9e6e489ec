/*
 * Calls synchronous commands on a TestApp through testing::call and compares the JSON text they
 * return. initial_library reports the startup library from the command line and ignores the
 * request's own path. The two base commands return fixed strings whatever arguments or label are
 * passed.
 */
#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "json/parse.hpp"

namespace kavix::app {
namespace {

using testing::call;
using testing::object;
using testing::TestApp;

TEST(SyncCommands, InitialLibraryAnswersTheStartupValueAsItIs) {
  // Rows show null when no flag was given, an empty value kept as "", quotes and backslashes
  // escaped, and the last flag winning.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{}, "null"},
      {{"--library="}, R"("")"},
      {{"--library", "/a \"b\"\\c"}, R"("/a \"b\"\\c")"},
      {{"--library", "/one", "--library=/two"}, R"("/two")"},
  };
  for (const auto& [args, want] : cases) {
    SCOPED_TRACE(want);
    TestApp t(args);
    EXPECT_EQ(call(t.app, "initial_library", object({{"path", json::Value("/ignored")}})).value(), want);
  }
}

TEST(SyncCommands, SchemeBasesAreFixedStrings) {
  TestApp t;
  const auto plugin = call(t.app, "plugin_base", object({}));
  const auto media = call(t.app, "protocol_base", object({{"x", json::Value(1)}}));
  ASSERT_TRUE(plugin && media);
  EXPECT_EQ(*plugin, R"("kavixplugin://localhost")");
  EXPECT_EQ(*media, R"("veduvazi://localhost")");
  // The extra "preview-X" argument changes nothing; the answer is the same string.
  EXPECT_EQ(call(t.app, "plugin_base", object({}), "preview-X").value(), *plugin);
  EXPECT_EQ(call(t.app, "protocol_base", json::Value(), "preview-X").value(), *media);
}

}  // namespace
}  // namespace kavix::app
