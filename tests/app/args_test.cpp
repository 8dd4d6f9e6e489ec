// The program's own command line: the shell's switch, the usage request and
// the arguments left for start-up.

#include "app/args.hpp"

#include <gtest/gtest.h>

#include "app/setup.hpp"

namespace kavix::app {
namespace {

// One command line and what it should give: the two flags set by read_program_args, and the viewer
// path that choose_viewer_path picks from what is left.
struct CommandLineCase {
  std::vector<std::string> args;
  bool automation;
  bool help;
  std::optional<std::string> viewer;  // none: library mode
};

TEST(ProgramArgs, TheAutomationSwitchLeavesTheModeToTheRest) {
  const CommandLineCase cases[] = {
      {{"--automation", "photo.png"}, true, false, "photo.png"},
      {{"photo.png", "--automation"}, true, false, "photo.png"},
      {{"photo.png"}, false, false, "photo.png"},
      {{"--automation"}, true, false, std::nullopt},
      {{"--automation", "--automation", "/a/SHOT.JPG"}, true, false, "/a/SHOT.JPG"},
      {{"--automation", "a.png", "b.png"}, true, false, std::nullopt},
      {{"--automation", "notes.txt"}, true, false, std::nullopt},
      {{"--view", "--automation", "x.txt"}, true, false, "x.txt"},
      {{"--automation", "--view"}, true, false, ""},
      {{"--library", "/l.library", "--automation"}, true, false, std::nullopt},
      // Only the exact switch.
      {{"--automation=1", "photo.png"}, false, false, std::nullopt},
      {{"--help"}, false, true, std::nullopt},
      {{"--automation", "--library", "/l", "--help"}, true, true, std::nullopt},
      // The value of a switch is not a request for help.
      {{"--view", "--help"}, false, false, "--help"},
      {{"--library", "--help"}, false, false, std::nullopt},
      {{"--view", "a.png", "--help"}, false, true, "a.png"},
      {{"-help"}, false, false, std::nullopt},
  };
  // --automation is taken out wherever it stands and however often it appears. --view takes the
  // next word as its value even when that word is a switch, so "--view --help" sets no help flag
  // and a trailing --view gives an empty path.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ProgramArgs got = read_program_args(c.args);
    EXPECT_EQ(got.automation, c.automation);
    EXPECT_EQ(got.help, c.help);
    // No copy of the switch may reach the arguments used for start-up, including repeats.
    for (const auto& a : got.rest) EXPECT_NE(a, "--automation");
    const auto viewer = choose_viewer_path(got.rest);
    ASSERT_EQ(viewer.has_value(), c.viewer.has_value());
    if (viewer) {
      EXPECT_EQ(viewer->string(), *c.viewer);
    }
  }
}

// Each switch, with its placeholder, and each environment variable must appear in the usage text
// exactly as written here.
TEST(ProgramArgs, UsageNamesEverySwitchAndVariable) {
  const std::string_view usage = program_usage();
  for (std::string_view word :
       {"--library <path>", "--view <image>", "--automation", "--help", "KAVIX_LIBRARY", "KAVIX_DESKTOP_PROFILE"}) {
    SCOPED_TRACE(std::string(word));
    EXPECT_NE(usage.find(word), std::string_view::npos);
  }
}

}  // namespace
}  // namespace kavix::app
