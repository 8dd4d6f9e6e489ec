/*
 * Tests how the capture settings file in a data folder is loaded, written and regenerated.
 * load_capture_config keeps a readable token and otherwise writes a fresh one; in every case here
 * the loaded port is 0 and each load makes a new session. write_capture_config writes a
 * per-process temporary file with mode 0600 and renames it over capture.json. The command tests
 * use a TestApp to check regenerate_capture_token and capture_info, and they check the order in
 * which find_capture_extension searches its folders.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>


#include "app/capture_config.hpp"
#include "app_fixture.hpp"
#include "base/fd.hpp"
#include "fixtures/forked_case.hpp"
#include "json/parse.hpp"

namespace kavix::app {
namespace {

using fixtures::read_file;
using fixtures::TempDir;
using fixtures::write_file;
using testing::call;
using testing::object;
using testing::TestApp;

// A token as load_capture_config makes it: exactly 32 lowercase hex characters. Uppercase or
// shorter strings fail.
bool is_token(const std::string& s) {
  return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Masks with 07777 to keep only the permission and special bits and drop the file-type bits, so a
// private regular file compares equal to 0600.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// The exact bytes write_capture_config produces: two-space indent, port before token, and no
// trailing newline. The session never appears in the file.
std::string file_text(uint16_t port, std::string_view token) {
  return "{\n  \"port\": " + std::to_string(port) + ",\n  \"token\": \"" + std::string(token) + "\"\n}";
}

TEST(CaptureConfig, UnusableFilesAreReplacedWithFreshTokens) {
  // Each of these is refused: a missing field, a port outside 0..65535 or not a whole number, a
  // token that is not a string, a repeated key, and an array that is not exactly [port, token]. So
  // are a byte that is not valid UTF-8 and text after the value.
  const std::optional<std::string> contents[] = {
      std::nullopt,  // missing
      "",
      "not json",
      "[]",
      R"({"port": 1})",
      R"({"token": "abc"})",
      R"({"port": 65536, "token": "abc"})",
      R"({"port": -1, "token": "abc"})",
      R"({"port": 1.5, "token": "abc"})",
      R"({"port": 1, "token": 5})",
      R"({"port": 1, "token": "a", "token": "b"})",
      R"([1])",
      R"([1, "a", 3])",
      R"(["short", 1])",
      "{\"port\": 1, \"token\": \"\xff\"}",
      R"({"port": 1, "token": "abc"} x)",
  };
  for (const auto& content : contents) {
    SCOPED_TRACE(content.value_or("<missing>"));
    TempDir tmp;
    const auto file = tmp.path() / "capture.json";
    if (content) write_file(file, *content);
    const CaptureSettings s = load_capture_config(tmp.path());
    EXPECT_TRUE(is_token(s.token));
    EXPECT_TRUE(is_token(s.session));
    EXPECT_NE(s.token, s.session);
    EXPECT_EQ(s.port, 0);
    // The rewrite stores port 0 and the new token. The session stays only in memory.
    EXPECT_EQ(read_file(file), file_text(0, s.token));
    EXPECT_EQ(mode_of(file), 0600u);
    // No temporary file stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1);
  }
}

// A valid file is read but not rewritten, and its stored port is not carried over: 47830 and 47821
// both load as port 0. Both the object form and the two-element [port, token] array are accepted.
TEST(CaptureConfig, ValidFilesKeepTheirTokenAndAreNotRewritten) {
  struct Case {
    const char* content;
    const char* token;  // "": a fresh one in memory, the file untouched
  };
  const Case cases[] = {
      {R"({"port": 47830, "token": "short", "extra": [1, {"a": 2}]})", "short"},
      {R"([47821, "arr"])", "arr"},
      {R"({"token": "", "port": 0})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    TempDir tmp;
    const auto file = tmp.path() / "capture.json";
    write_file(file, c.content);
    const CaptureSettings s = load_capture_config(tmp.path());
    EXPECT_EQ(s.port, 0);
    EXPECT_TRUE(is_token(s.session));
    // When the file holds an empty token, only a well-formed fresh token in memory is required.
    // The file bytes are still checked below.
    if (*c.token) {
      EXPECT_EQ(s.token, c.token);
    } else {
      EXPECT_TRUE(is_token(s.token));
    }
    EXPECT_EQ(read_file(file), c.content);
  }
}

// The token survives between loads through the file, while the session is made anew on each load.
TEST(CaptureConfig, TwoStartsKeepTheTokenAndChangeTheSession) {
  TempDir tmp;
  const auto first = load_capture_config(tmp.path());
  const auto second = load_capture_config(tmp.path());
  EXPECT_EQ(first.token, second.token);
  EXPECT_NE(first.session, second.session);
}

// The temporary name depends only on the process id. A leftover file with that name and mode 0644
// must not pass its contents or its mode on to capture.json.
TEST(CaptureConfig, WriteReplacesAWideStaleTemporaryFileWithAPrivateOne) {
  TempDir tmp;
  const auto stale = tmp.path() / (".capture-" + std::to_string(::getpid()) + ".tmp");
  write_file(stale, "old old old old old old old");
  ::chmod(stale.c_str(), 0644);
  ASSERT_TRUE(write_capture_config(tmp.path(), {"tok\"en", "session", 47821}));
  // The double quote in the token is escaped, so the written file stays valid JSON.
  EXPECT_EQ(read_file(tmp.path() / "capture.json"), "{\n  \"port\": 47821,\n  \"token\": \"tok\\\"en\"\n}");
  EXPECT_EQ(mode_of(tmp.path() / "capture.json"), 0600u);
  EXPECT_FALSE(std::filesystem::exists(stale));
}

// A regular file where the data folder should be makes the write fail. load still returns a usable
// token, so start-up does not depend on the write succeeding.
TEST(CaptureConfig, WriteFailsWhenTheDataFolderIsAFile) {
  TempDir tmp;
  write_file(tmp.path() / "data", "a file");
  EXPECT_FALSE(write_capture_config(tmp.path() / "data", {"t", "s", 0}));
  // And load still gives settings.
  EXPECT_TRUE(is_token(load_capture_config(tmp.path() / "data").token));
}

// What happened to the names in a folder, in order: "+name" created,
// "-name" removed, "name>" moved away, ">name" moved in.
std::vector<std::string> folder_events(int inotify_fd) {
  // Reads the nonblocking inotify descriptor until read returns 0 or -1, which happens once the
  // queue is empty. Each read may hold several records of different lengths.
  std::vector<std::string> out;
  alignas(struct inotify_event) char buf[8192];
  for (;;) {
    const ssize_t n = ::read(inotify_fd, buf, sizeof buf);
    if (n <= 0) return out;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
      // Each record is the fixed header plus len bytes of padded name, so this steps to the next
      // header.
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
      // len is 0 for events on the watched folder itself, which have no name.
      const std::string name = e->len ? e->name : "";
      if (e->mask & IN_CREATE) out.push_back("+" + name);
      if (e->mask & IN_DELETE) out.push_back("-" + name);
      if (e->mask & IN_MOVED_FROM) out.push_back(name + ">");
      if (e->mask & IN_MOVED_TO) out.push_back(">" + name);
    }
  }
}

// A crash between removing the old file and renaming the new one would lose
// the token: the old file must stay until the new one replaces it.
TEST(CaptureConfig, RewriteRenamesOverTheOldFileWithoutRemovingItFirst) {
  TempDir tmp;
  const auto file = tmp.path() / "capture.json";
  ASSERT_TRUE(write_capture_config(tmp.path(), {"old", "s", 1}));
  // The watch starts after the first write, so only the rewrite's events are seen. IN_NONBLOCK
  // lets folder_events return once they are drained.
  const UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watch);
  ASSERT_GE(::inotify_add_watch(watch.get(), tmp.path().c_str(), IN_CREATE | IN_DELETE | IN_MOVE), 0);

  ASSERT_TRUE(write_capture_config(tmp.path(), {"new", "s", 2}));
  const std::string temp_name = ".capture-" + std::to_string(::getpid()) + ".tmp";
  // The temporary file is created, moved away, and arrives as capture.json, with no delete of the
  // old file anywhere in the sequence.
  EXPECT_EQ(folder_events(watch.get()),
            (std::vector<std::string>{"+" + temp_name, temp_name + ">", ">capture.json"}));
  EXPECT_EQ(read_file(file), file_text(2, "new"));
  EXPECT_EQ(mode_of(file), 0600u);
}

// The first write fails here, and it is reported on stderr with the file path but with neither the
// token nor the session.
TEST(CaptureConfig, AFailedFirstWriteIsLoggedWithoutTheToken) {
  TempDir tmp;
  write_file(tmp.path() / "data", "a file where the data folder should be");
  ::testing::internal::CaptureStderr();
  const CaptureSettings s = load_capture_config(tmp.path() / "data");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(is_token(s.token));
  EXPECT_THAT(log, ::testing::StartsWith("[kavix] "));
  EXPECT_THAT(log, ::testing::HasSubstr((tmp.path() / "data" / "capture.json").string()));
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr(s.token)));
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr(s.session)));
}

// Opening a FIFO for reading blocks until a writer appears. The load therefore runs in a child
// with a 10-second wall limit, and the child returns an empty string on success or a reason
// otherwise.
TEST(CaptureConfig, AFifoInPlaceOfTheFileGetsFreshTokensWithoutWaiting) {
  TempDir tmp;
  const auto file = tmp.path() / "capture.json";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  const std::string outcome = fixtures::run_in_child(
      [&]() -> std::string {
        const CaptureSettings s = load_capture_config(tmp.path());
        if (!is_token(s.token)) return "no fresh token";
        if (read_file(file) != file_text(0, s.token)) return "file not rewritten";
        return "";
      },
      {.wall = std::chrono::seconds(10)});
  EXPECT_EQ(outcome, "");
  EXPECT_EQ(mode_of(file), 0600u);
}

// The command answers with the new token as a JSON string, stores it with a new session in the app
// state, and rewrites the file. Afterwards capture_token_matches refuses both the old token and
// the old session.
TEST(CaptureCommands, RegenerateRewritesTheFileAndRevokesTheSession) {
  TestApp t;
  const CaptureSettings before = t.app->capture.settings;
  auto r = call(t.app, "regenerate_capture_token", object({}));
  ASSERT_TRUE(r) << r.error();
  auto token = json::parse_value_text(*r);
  ASSERT_TRUE(token && token->is_string());
  EXPECT_TRUE(is_token(token->as_string()));
  EXPECT_NE(token->as_string(), before.token);
  EXPECT_EQ(t.app->capture.settings.token, token->as_string());
  // Both old tokens stop answering; the handshake hands out the new session.
  EXPECT_TRUE(is_token(t.app->capture.settings.session));
  EXPECT_NE(t.app->capture.settings.session, before.session);
  EXPECT_FALSE(capture::capture_token_matches(t.app->capture, before.session));
  EXPECT_FALSE(capture::capture_token_matches(t.app->capture, before.token));
  EXPECT_TRUE(capture::capture_token_matches(t.app->capture, t.app->capture.settings.session));
  EXPECT_EQ(read_file(t.profile() / "capture.json"), file_text(0, token->as_string()));
  EXPECT_EQ(mode_of(t.profile() / "capture.json"), 0600u);
}

// A non-empty directory at capture.json makes the write fail. The command reports an error, yet
// the in-memory token has still been replaced.
TEST(CaptureCommands, RegenerateReportsAWriteFailureButKeepsTheNewToken) {
  TestApp t;
  const auto file = t.profile() / "capture.json";
  std::filesystem::remove(file);
  write_file(file / "blocker", "x");  // a non-empty folder where the file goes
  const std::string old_token = t.app->capture.settings.token;
  auto r = call(t.app, "regenerate_capture_token", object({}));
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_NE(t.app->capture.settings.token, old_token);
  EXPECT_TRUE(is_token(t.app->capture.settings.token));
}

TEST(CaptureCommands, CaptureInfoReportsPortLibraryAndExtension) {
  TestApp t;
  // Unknown arguments are ignored. With no library, no port and no extension folder found, the
  // reply is port 0 and two nulls.
  auto info = call(t.app, "capture_info", object({{"ignored", json::Value(1)}}));
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, R"({"port":0,"library":null,"extensionDir":null})");

  // A folder named manifest.json does not count; a file does.
  const auto resources = t.tmp.path() / "res";
  std::filesystem::create_directories(resources / "kavix-capture-extension" / "manifest.json");
  // The extra "." and the trailing separator do not matter. The reported folder is compared with
  // its canonical path below.
  t.services->resource = resources / "." / "";
  EXPECT_EQ(*call(t.app, "capture_info", object({})), R"({"port":0,"library":null,"extensionDir":null})");
  std::filesystem::remove(resources / "kavix-capture-extension" / "manifest.json");
  write_file(resources / "kavix-capture-extension" / "manifest.json", "{}");

  {
    // The library root and the port are set directly, each under the lock that guards it.
    std::unique_lock lock(t.app->library().lock);
    t.app->library().state.emplace();
    t.app->library().state->root = "/libs/demo\"\xff.library";
  }
  {
    std::unique_lock lock(t.app->capture.lock);
    t.app->capture.settings.port = 47821;
  }
  const std::string dir = std::filesystem::canonical(resources / "kavix-capture-extension").string();
  // In the reply, the root's quote is escaped and its invalid byte becomes the UTF-8 replacement
  // character, so the reply stays valid JSON.
  EXPECT_EQ(*call(t.app, "capture_info", object({})),
            R"({"port":47821,"library":"/libs/demo\")" "\xEF\xBF\xBD" R"(.library","extensionDir":")" + dir +
                R"("})");
}

// A missing resource path falls back to a browser-extension folder found from the executable
// folder a/b/c. A hit under the resource path wins over that fallback. Starting the search at tmp
// itself, where browser-extension sits directly, finds nothing.
TEST(CaptureCommands, ExtensionFolderCandidatesInOrder) {
  TempDir tmp;
  const auto exe_dir = tmp.path() / "a" / "b" / "c";
  std::filesystem::create_directories(exe_dir);
  const auto beside = tmp.path() / "browser-extension" / "kavix-capture-extension";
  write_file(beside / "manifest.json", "{}");
  const auto canonical = std::filesystem::canonical(beside).string();
  EXPECT_EQ(find_capture_extension(std::nullopt, exe_dir), canonical);
  EXPECT_EQ(find_capture_extension(tmp.path() / "missing", exe_dir), canonical);
  write_file(tmp.path() / "res" / "kavix-capture-extension" / "manifest.json", "{}");
  EXPECT_EQ(find_capture_extension(tmp.path() / "res", exe_dir),
            std::filesystem::canonical(tmp.path() / "res" / "kavix-capture-extension").string());
  EXPECT_EQ(find_capture_extension(std::nullopt, tmp.path()), std::nullopt);
}

}  // namespace
}  // namespace kavix::app
