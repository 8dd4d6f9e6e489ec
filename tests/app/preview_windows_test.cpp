/*
 * Checks how a preview window is built for an item id and a library path. It covers the window
 * spec with its start-up script and focusing the open window instead of making a second one for
 * the same id. It also covers the escaping of both values in the script and errors when the window
 * shell refuses. Last, it checks the open_preview_window command, which answers before the window
 * is made on another thread.
 */
#include <gtest/gtest.h>

#include "app/preview_windows.hpp"
#include "app_fixture.hpp"
#include "json/parse.hpp"

namespace kavix::app {
namespace {

using testing::call;
using testing::FakeWindows;
using testing::object;
using testing::TestApp;

TEST(PreviewWindows, BuildsTheWindowOnceAndFocusesItOnRepeat) {
  FakeWindows windows;
  ASSERT_TRUE(build_preview_window(windows, "K1", "/libs/a.library"));
  ASSERT_EQ(windows.created.size(), 1u);
  // The label is "preview-" followed by the item id, and the start-up script assigns the id and
  // the library as a JSON object.
  const WindowSpec want{"preview-K1",
                        "index.html",
                        "Kavix Preview",
                        1280,
                        860,
                        720,
                        480,
                        R"(window.__KAVIX_PREVIEW__ = {"id":"K1","library":"/libs/a.library"};)"};
  EXPECT_EQ(windows.created[0], want);
  EXPECT_TRUE(windows.focused.empty());

  // Another library for the same item: focus only, the first window unchanged.
  ASSERT_TRUE(build_preview_window(windows, "K1", "/libs/other.library"));
  EXPECT_EQ(windows.created.size(), 1u);
  EXPECT_EQ(windows.focused, std::vector<std::string>{"preview-K1"});

  // Closed, then asked again: a new window with a fresh script.
  windows.close("preview-K1");
  ASSERT_TRUE(build_preview_window(windows, "K1", "/libs/other.library"));
  ASSERT_EQ(windows.created.size(), 2u);
  EXPECT_EQ(windows.created[1].init_script,
            R"(window.__KAVIX_PREVIEW__ = {"id":"K1","library":"/libs/other.library"};)");
}

TEST(PreviewWindows, SpecialCharactersAreEscapedInTheScriptAndKeptInTheLabel) {
  const std::string id = "a\"b\\c</script>\n";
  const std::string library = "C:\\libs\\x\"y.library";
  const WindowSpec spec = preview_window_spec(id, library);
  EXPECT_EQ(spec.label, "preview-" + id);
  // The quote, backslash and newline get JSON escapes in the script, while the label keeps the raw
  // id.
  EXPECT_EQ(spec.init_script,
            R"(window.__KAVIX_PREVIEW__ = {"id":"a\"b\\c</script>\n","library":"C:\\libs\\x\"y.library"};)");
  // The object parses back to the same texts.
  const std::string_view prefix = "window.__KAVIX_PREVIEW__ = ";
  std::string_view body = spec.init_script;
  // Dropping the assignment prefix and the trailing semicolon leaves the bare object text.
  body.remove_prefix(prefix.size());
  body.remove_suffix(1);
  auto v = json::parse_value_text(body);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->as_object().find("id")->as_string(), id);
  EXPECT_EQ(v->as_object().find("library")->as_string(), library);
}

TEST(PreviewWindows, ShellRefusalsAreErrors) {
  FakeWindows windows;
  ASSERT_TRUE(build_preview_window(windows, "K1", "/l"));
  // The window now exists, so the second call goes to focus, and the shell's refusal comes back as
  // the error.
  windows.refuse_focus = true;
  auto r = build_preview_window(windows, "K1", "/l");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "focus refused");
}

TEST(PreviewWindows, CommandAnswersNullAndBuildsOnItsOwnThread) {
  TestApp t;
  auto& windows = t.services->fake_windows();
  // The command answers null at once and the window is built on another thread, so the test waits
  // for the fake to record it.
  EXPECT_EQ(call(t.app, "open_preview_window", object({{"id", json::Value("K9")}, {"library", json::Value("/l")}}))
                .value(),
            "null");
  ASSERT_TRUE(windows.wait_until([&] { return windows.created.size() == 1; }));
  EXPECT_EQ(windows.created[0].label, "preview-K9");
  // A second request for K9 focuses the window the first one built and creates none.
  EXPECT_EQ(call(t.app, "open_preview_window", object({{"id", json::Value("K9")}, {"library", json::Value("/m")}}))
                .value(),
            "null");
  ASSERT_TRUE(windows.wait_until([&] { return windows.focused.size() == 1; }));
  EXPECT_EQ(windows.created.size(), 1u);
}

}  // namespace
}  // namespace kavix::app
