/*
 * Tests the file-related error helpers. errno_error and system_error turn a system code into an
 * Error holding the system's text. Each path helper wraps an Error under a fixed message naming
 * the path, keeping the inner chain as causes. Paths are shown as UTF-8, with bad bytes replaced
 * by U+FFFD. fixed_context wraps under a message from fixed_message, and require_value turns an
 * empty optional into an error holding only a message from absent_message.
 */
#include "base/file_error.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

namespace kavix {
namespace {

namespace fs = std::filesystem;

TEST(FileError, MissingFileRendersOperationPathAndSystemText) {
  // mkdtemp replaces the trailing XXXXXX in place, so tmpl then names a new unique folder.
  std::string tmpl = (fs::temp_directory_path() / "kavix-file-error-XXXXXX").native();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  // None of these levels exist inside the new folder, so open must fail with ENOENT.
  const fs::path missing = fs::path(tmpl) / "images" / "x.info" / "metadata.json";
  ASSERT_EQ(::open(missing.c_str(), O_RDONLY | O_CLOEXEC), -1);
  // errno is read straight after the failed open, before another call can change it.
  const Error e = cannot_read(errno_error(errno), missing);
  // The display is the helper's fixed text, a space, the full path, then the system text after ":
  // ".
  EXPECT_EQ(e.display(), "无法读取 " + missing.native() + ": No such file or directory");
  fs::remove_all(tmpl);
}

TEST(FileError, SystemErrorTakesTheTextOfAFilesystemErrorCode) {
  std::error_code ec;
  (void)fs::file_size("/nonexistent-kavix-dir/file", ec);
  ASSERT_TRUE(ec);
  EXPECT_EQ(system_error(ec).display(), "No such file or directory");
  // Both forms give the bare system text with no prefix.
  EXPECT_EQ(errno_error(ENOSPC).display(), "No space left on device");
}

// wrap applies one helper; expected_message is the message it must produce at the top of the
// chain.
struct ContextCase {
  const char* label;
  std::function<Error(Error)> wrap;
  std::string expected_message;
};

// The value shown contains a byte that is not UTF-8; it must come out as U+FFFD.
const std::string kBad = "/lib/a\xff" "b";
// kBad with its 0xff byte replaced by EF BF BD, the UTF-8 form of U+FFFD.
const std::string kShown = "/lib/a\xEF\xBF\xBD" "b";

class PathContexts : public ::testing::TestWithParam<ContextCase> {};

TEST_P(PathContexts, MessageIsExactAndCauseChainIsKept) {
  const ContextCase& c = GetParam();
  // The inner error already has one cause, so display must end in "middle: inner", showing the
  // wrapper keeps the whole chain.
  const Error e = c.wrap(Error("inner").context("middle"));
  EXPECT_EQ(e.message(), c.expected_message);
  EXPECT_EQ(e.display(), c.expected_message + ": middle: inner");
}

// Each helper gets the path with the bad byte. rename also names its target. extract,
// plugin_folder and plugin_resource take a name rather than a path, and extract's bad byte is
// replaced the same way.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, PathContexts,
    ::testing::Values(
        ContextCase{"read", [](Error e) { return cannot_read(std::move(e), kBad); }, "无法读取 " + kShown},
        ContextCase{"parse", [](Error e) { return cannot_parse(std::move(e), kBad); }, "无法解析 " + kShown},
        ContextCase{"recheck", [](Error e) { return cannot_recheck(std::move(e), kBad); }, "无法复核 " + kShown},
        ContextCase{"write_temp", [](Error e) { return cannot_write_temp_file(std::move(e), kBad); },
                    "无法写入临时文件 " + kShown},
        ContextCase{"replace", [](Error e) { return cannot_replace(std::move(e), kBad); }, "无法替换 " + kShown},
        ContextCase{"target_name", [](Error e) { return cannot_use_target_name(std::move(e), kBad); },
                    "无法使用目标文件名 " + kShown},
        ContextCase{"rename", [](Error e) { return cannot_rename(std::move(e), kBad, "/lib/c"); },
                    "无法把 " + kShown + " 重命名为 /lib/c"},
        ContextCase{"create", [](Error e) { return cannot_create(std::move(e), kBad); }, "无法创建 " + kShown},
        ContextCase{"create_output", [](Error e) { return cannot_create_output_dir(std::move(e), kBad); },
                    "无法创建输出目录 " + kShown},
        ContextCase{"open", [](Error e) { return cannot_open(std::move(e), kBad); }, "无法打开 " + kShown},
        ContextCase{"commit_import", [](Error e) { return cannot_commit_import_dir(std::move(e), kBad); },
                    "无法提交导入目录 " + kShown},
        ContextCase{"read_image", [](Error e) { return cannot_read_image(std::move(e), kBad); },
                    "无法读取图像 " + kShown},
        ContextCase{"extract", [](Error e) { return cannot_extract(std::move(e), "dir/\xff.png"); },
                    "无法解压 dir/\xEF\xBF\xBD.png，请检查是否存在重复路径或目录冲突"},
        ContextCase{"plugin_folder", [](Error e) { return plugin_folder_missing(std::move(e), "demo"); },
                    "插件 demo 目录不存在"},
        ContextCase{"plugin_resource", [](Error e) { return plugin_resource_missing(std::move(e), "a/b.js"); },
                    "插件资源不存在：a/b.js"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(FileError, FixedContextOverSystemError) {
  // A fixed message works as the outer text over a system error.
  const Error e = fixed_context(errno_error(ENOSPC), fixed_message::kPackSyncFailed);
  EXPECT_EQ(e.display(), "同步 Kavix 包失败: No space left on device");
}

TEST(FileError, AbsentValueIsTheMessageAlone) {
  // An empty optional gives an error with the message and no causes; a present value passes
  // through unchanged.
  const Result<int> missing = require_value(std::optional<int>{}, absent_message::kNoLibraryOpen);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "尚未打开素材库");
  EXPECT_TRUE(missing.error().causes().empty());

  const Result<int> present = require_value(std::optional<int>{7}, absent_message::kNoLibraryOpen);
  ASSERT_TRUE(present.has_value());
  EXPECT_EQ(*present, 7);
}

}  // namespace
}  // namespace kavix
