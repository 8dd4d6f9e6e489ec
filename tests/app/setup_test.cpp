/*
 * Checks the startup layer. choose_viewer_path and startup_library are run over tables of
 * command-line arguments, the latter with an environment value too. builder_steps is compared
 * between viewer and library mode. setup_app is run against temporary profile folders with
 * FakeServices to see what it creates, refuses or cleans up. Each setup call takes an
 * args/viewer/mode triple, an Environment (mostly built by profile_env) and, in one test,
 * SetupHooks. The tests then inspect the returned AppState or the display text of its error.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "app/setup.hpp"
#include "app_fixture.hpp"

namespace kavix::app {
namespace {

using testing::FakeServices;
using testing::profile_env;

// One row: the arguments passed and the path expected back, or nullopt when no viewer path should
// be chosen.
struct ViewerCase {
  std::vector<std::string> args;
  std::optional<std::string> viewer;
};

TEST(ChooseViewerPath, Table) {
  // The rows pin the rules. The first "--view" wins and takes the next argument, or an empty
  // string when none follows. Without the flag, a lone argument is taken only if its extension, in
  // any case, is an image one such as png, JPG, Tif or farbfeld. Two arguments, a text file, no
  // extension or a trailing slash all give nullopt. A byte that is not UTF-8 does not stop a
  // match.
  const ViewerCase cases[] = {
      {{}, std::nullopt},
      {{"--view", "notes.txt"}, "notes.txt"},
      {{"--library", "/l", "--view", "/a/b.png", "extra"}, "/a/b.png"},
      {{"--view"}, ""},
      {{"x", "--view"}, ""},
      {{"--view", "/first.png", "--view", "/second.png"}, "/first.png"},
      // Not the flag; as the only argument it is judged by its extension alone.
      {{"--view=/a.png"}, "--view=/a.png"},
      {{"--view=/a.png", "/b.png"}, std::nullopt},
      {{"/photos/SHOT.JPG"}, "/photos/SHOT.JPG"},
      {{"relative/pic.Tif"}, "relative/pic.Tif"},
      {{"/notes.txt"}, std::nullopt},
      {{"/a.png", "/b.png"}, std::nullopt},
      {{"/noextension"}, std::nullopt},
      {{"/dir.png/"}, std::nullopt},
      {{"/a.farbfeld"}, "/a.farbfeld"},
      {{std::string("/bad\xff.png")}, std::string("/bad\xff.png")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto got = choose_viewer_path(c.args);
    // Presence is asserted first, so the dereference below runs only when both sides hold a value.
    ASSERT_EQ(got.has_value(), c.viewer.has_value());
    if (got) {
      // Compared through string(), so a path built from raw bytes must come back byte for byte, as
      // the "\xff" row checks.
      EXPECT_EQ(got->string(), *c.viewer);
    }
  }
}

TEST(BuilderSteps, ViewerScriptComesFirstInViewerModeOnly) {
  using S = BuilderStep;
  // Library mode runs exactly these six steps in this order; viewer mode must run the same six
  // after a single leading ViewerScript step.
  const std::vector<S> library_mode = {S::DialogPlugin, S::OpenerPlugin, S::SetupHook,
                                       S::MediaScheme,  S::PluginScheme, S::CommandHandler};
  EXPECT_EQ(builder_steps(false), library_mode);
  auto viewer = builder_steps(true);
  ASSERT_FALSE(viewer.empty());
  EXPECT_EQ(viewer.front(), S::ViewerScript);
  EXPECT_EQ(std::vector<S>(viewer.begin() + 1, viewer.end()), library_mode);
  // The byte length of kViewerScriptLine is pinned at 38, so any edit to that line shows up here.
  EXPECT_EQ(kViewerScriptLine.size(), 38u);
}

// env is the environment's library value (nullopt when unset), args the command line, and want the
// library setup should start with.
struct LibraryCase {
  std::optional<std::string> env;
  std::vector<std::string> args;
  std::optional<std::string> want;
};

TEST(StartupLibrary, Table) {
  // Rows show the precedence. The last "--library" on the line wins, in spaced or "=" form, an
  // empty value included. A bare trailing "--library" is skipped, leaving an earlier flag or the
  // environment. The environment value is used as is, even when empty, but dropped if it is not
  // UTF-8. A bad byte in an argument is kept with U+FFFD in its place. Different case or extra
  // letters do not make the flag.
  const LibraryCase cases[] = {
      {std::nullopt, {}, std::nullopt},
      {"/env.library", {}, "/env.library"},
      {"", {}, ""},
      {std::string("/bad\xff"), {}, std::nullopt},
      {"/env", {"--library", "/arg"}, "/arg"},
      {"/env", {"--library", "/one", "--library", "/two"}, "/two"},
      {"/env", {"--library=/eq", "--library", "/sp"}, "/sp"},
      {"/env", {"--library", "/sp", "--library=/eq"}, "/eq"},
      {"/env", {"--library="}, ""},
      {"/env", {"--library"}, "/env"},
      {std::nullopt, {"--library=/a", "--library"}, "/a"},
      // The value after "--library" is itself looked at.
      {std::nullopt, {"--library", "--library=/x"}, "/x"},
      {std::nullopt, {"--Library", "/x", "--libraryX"}, std::nullopt},
      {std::nullopt, {"--library", std::string("/bad\xff")}, "/bad\xEF\xBF\xBD"},
      {std::nullopt, {std::string("--library=/b\xff")}, "/b\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(startup_library(c.env, c.args), c.want);
  }
}

// True only for an existing folder with no entries; used to show that a refused setup wrote
// nothing.
bool is_empty_dir(const std::filesystem::path& p) {
  return std::filesystem::is_directory(p) && std::filesystem::is_empty(p);
}

TEST(Setup, RelativeOrEmptyProfileIsRefusedBeforeAnythingIsCreated) {
  fixtures::TempDir tmp;
  const auto cwd = std::filesystem::current_path();
  // The working directory is moved into the temporary folder, so a relative profile that got
  // through would create its folders there and fail the emptiness check.
  std::filesystem::current_path(tmp.path());
  // An empty value, a bare name, a dot-relative path and a tilde path are all refused; the tilde
  // is not treated as home.
  for (const char* value : {"", "profile", "./profile", "~/profile"}) {
    SCOPED_TRACE(value);
    Environment env;
    env.desktop_profile = value;
    auto r = setup_app({}, env, std::make_shared<FakeServices>());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "KAVIX_DESKTOP_PROFILE must be an absolute path");
    EXPECT_TRUE(is_empty_dir(tmp.path()));
  }
  // Puts the original working directory back for the tests that follow.
  std::filesystem::current_path(cwd);
}

TEST(Setup, ProfileFoldersAreCreatedUnderTheProfile) {
  fixtures::TempDir tmp;
  // Two levels that do not exist yet, so setup must create the whole chain.
  const auto profile = tmp.path() / "new" / "profile";
  // The braces give the arguments, no viewer path and library mode; the "=" form of the flag
  // becomes the startup library.
  auto r = setup_app({{"--library=/x.library"}, std::nullopt, false}, profile_env(profile),
                     std::make_shared<FakeServices>());
  ASSERT_TRUE(r) << r.error().display();
  // The result holds a pointer to the state, hence the double dereference.
  const AppState& s = **r;
  EXPECT_EQ(s.data_dir, profile);
  // cache_dir is a method, and with a profile set it resolves inside the profile. The thumbs and
  // plugins folders are created empty, and capture.json is written as a regular file.
  EXPECT_EQ(s.cache_dir(), profile / "cache");
  EXPECT_EQ(s.plugins_dir, profile / "plugins");
  EXPECT_TRUE(is_empty_dir(profile / "cache" / "thumbs"));
  EXPECT_TRUE(is_empty_dir(profile / "plugins"));
  EXPECT_TRUE(std::filesystem::is_regular_file(profile / "capture.json"));
  EXPECT_EQ(s.startup_library, std::optional<std::string>("/x.library"));
  EXPECT_TRUE(std::holds_alternative<NotViewerMode>(s.local_viewer));
  // A fresh state starts with open_generation at zero.
  EXPECT_EQ(s.open_generation.load(), 0u);
}

// Index files half-written by runs that were killed are removed at start,
// off the main thread; those of a run that may still be writing stay.
TEST(Setup, StaleIndexTemporariesAreRemovedAtStart) {
  fixtures::TempDir tmp;
  const auto index_dir = tmp.path() / "cache" / "library-index";
  // Two temporaries and one finished index, all written with "{}".
  const auto stale = index_dir / "0b1c2d3e-0000-4000-8000-000000000000.tmp";
  const auto fresh = index_dir / "1b1c2d3e-0000-4000-8000-000000000000.tmp";
  const auto index = index_dir / "0123456789abcdef.json";
  for (const auto& p : {stale, fresh, index}) fixtures::write_file(p, "{}");
  // Sets both access and modification time two hours back; only stale and index get them, so fresh
  // keeps the current time.
  const timespec two_hours_ago[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
  for (const auto& p : {stale, index}) ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), two_hours_ago, 0), 0);

  auto r = setup_app({}, profile_env(tmp.path()), std::make_shared<FakeServices>());
  ASSERT_TRUE(r) << r.error().display();
  // Dropping the state joins its pools, which first run what was queued.
  r->reset();
  // Only an old .tmp file goes: the recent temporary and the old but finished .json index both
  // remain.
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(fresh));
  EXPECT_TRUE(std::filesystem::exists(index));
}

TEST(Setup, XdgFoldersCarryTheApplicationId) {
  Environment env;
  env.xdg_data_home = "/xdg/data";
  env.home = "/home/u";
  // With no profile set, data goes under xdg_data_home and cache falls back to home's .cache, each
  // with the application id appended.
  auto dirs = profile_dirs(env);
  ASSERT_TRUE(dirs);
  EXPECT_EQ(dirs->data_dir, "/xdg/data/com.kavix.app");
  EXPECT_EQ(dirs->cache_dir, "/home/u/.cache/com.kavix.app");
  env.xdg_cache_home = "relative";  // ignored, as XDG says
  EXPECT_EQ(profile_dirs(env)->cache_dir, "/home/u/.cache/com.kavix.app");
  // With neither home nor any XDG value set, profile_dirs gives an empty result.
  EXPECT_FALSE(profile_dirs(Environment{}));
}

TEST(Setup, AFileInPlaceOfAFolderFailsSetup) {
  // A regular file where either folder must go makes setup fail rather than being replaced.
  for (const char* blocked : {"cache", "plugins"}) {
    SCOPED_TRACE(blocked);
    fixtures::TempDir tmp;
    fixtures::write_file(tmp.path() / blocked, "not a folder");
    auto r = setup_app({}, profile_env(tmp.path()), std::make_shared<FakeServices>());
    EXPECT_FALSE(r);
  }
}

TEST(Setup, ViewerModeStoresTheViewerSelection) {
  fixtures::TempDir tmp;
  // Viewer mode with a path that does not exist. The first hook gets the path and returns a
  // ViewerError; the second, which starts the capture server, must not run in viewer mode.
  auto r = setup_app({{"--view", "/nope.png"}, std::filesystem::path("/nope.png"), true},
                     profile_env(tmp.path()), std::make_shared<FakeServices>(),
                     SetupHooks{[](std::filesystem::path p) -> LocalViewerSelection {
                                  return ViewerError{"cannot view " + p.string()};
                                },
                                [](AppHandle) { ADD_FAILURE() << "capture server started in viewer mode"; }});
  ASSERT_TRUE(r);
  // Setup still succeeds: the hook's result, error included, is stored as the state's
  // local_viewer.
  const auto* err = std::get_if<ViewerError>(&(*r)->local_viewer);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->text, "cannot view /nope.png");
}

}  // namespace
}  // namespace kavix::app
