/*
 * Checks the item-name rules, the path helpers and the no-replace rename and move in
 * edits/file_names. Names are refused for being empty, for a trailing dot, for a _thumbnail suffix
 * in any case, for a device name before the first dot, for forbidden punctuation or control
 * characters, and for invalid UTF-8. The rename tests run once for each NoReplaceMethod, so Auto,
 * Link and Placeholder must agree on success, refusal, error text and the files left behind.
 * move_no_replace reports an existing target as a value, not as an error.
 */
#include "edits/file_names.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_error.hpp"
#include "fixtures/library_builder.hpp"

namespace kavix::edits {
namespace {

namespace fs = std::filesystem;
using fixtures::read_file;
using fixtures::write_file;

// Sorted so that ElementsAre comparisons do not depend on the order of directory iteration.
std::vector<std::string> list_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ItemNameRule, AcceptsAndRefuses) {
  struct Case {
    std::string name;
    bool valid;
  };
  // The superscript digits ¹ and ³ count as device numbers, but COM0 and COM10 do not; ".con" is
  // allowed because nothing comes before its dot.
  const Case cases[] = {
      {"", false},
      {"a.", false},
      {"a_Thumbnail", false},
      {"b_THUMBNAIL", false},
      {"AUX", false},
      {"com2.x", false},
      {"con.txt", false},
      {"nul", false},
      {"LPT3 .png", false},
      {"COM\u00B9", false},
      {"lpt\u00B3.a", false},
      {"conin$", false},
      {"CONOUT$.log", false},
      {"a:b", false},
      {"a\tb", false},
      {"a\u0085b", false},  // C1 control
      {"a\u007Fb", false},
      {"a\"b", false},
      {"a*b", false},
      {"a/b", false},
      {"a<b", false},
      {"a>b", false},
      {"a?b", false},
      {"a\\b", false},
      {"a|b", false},
      {"bad\xFFutf8", false},
      {"COM0", true},
      {"COM10", true},
      {"CON_1", true},
      {".con", true},
      {"a.b", true},
      {"thumbnail", true},
      {"a_thumbnails", true},
      {"中文 名字", true},
      {"\u00A0", true},  // trimming is the caller's business
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_item_name(c.name), c.valid) << '"' << c.name << '"';
}

TEST(ItemNameRule, DeviceNamesLookOnlyBeforeTheFirstDot) {
  struct Case {
    std::string name;
    bool reserved;
  };
  const Case cases[] = {
      {"CON", true},        {"con ", true},      {"Prn\u3000.txt", true},  // trailing Unicode space ignored
      {" CON", false},      {"CON_1", false},    {"COM0", false},
      {"LPT10", false},     {".con", false},     {"  .x", false},
      {"COM\u00B2", true},  {"COM\u00B4", false}, {"CONOUT$", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_reserved_device_name(c.name), c.reserved) << '"' << c.name << '"';
}

TEST(FileNameWithExtension, KeepsTheLastExtension) {
  struct Case {
    fs::path path;
    std::string stem;
    fs::path expected;
  };
  // The new stem takes the existing file's last extension: photo.final.JPG with "cover" gives
  // cover.JPG; README and .hidden have no extension, so only the stem remains.
  const Case cases[] = {
      {"/lib/x.info/photo.final.JPG", "cover", "/lib/x.info/cover.JPG"},
      {"/lib/x.info/README", "x", "/lib/x.info/x"},
      {"/lib/x.info/.hidden", "y", "/lib/x.info/y"},
      {"/lib/a.b/item_thumbnail.webp", "新_thumbnail", "/lib/a.b/新_thumbnail.webp"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_name_with_extension(c.path, c.stem), c.expected) << c.path;
}

// The comparison is lexical: empty and "." components are skipped, but ".." is kept, case matters,
// and a relative path never equals an absolute one.
TEST(SamePathComponents, IgnoresEmptyAndDotComponents) {
  EXPECT_TRUE(same_path_components("/a//b/./c.png", "/a/b/c.png"));
  EXPECT_TRUE(same_path_components("/a/b/", "/a/b"));
  EXPECT_FALSE(same_path_components("/a/b/c.png", "a/b/c.png"));
  EXPECT_FALSE(same_path_components("/a/b/c.png", "/a/b/C.png"));
  EXPECT_FALSE(same_path_components("/a/../a/c.png", "/a/c.png"));  // ".." is not resolved
}

// Every way of keeping the target must behave the same.
class RenameItemFile : public ::testing::TestWithParam<NoReplaceMethod> {
 protected:
  // Sends every rename through the method under test, so each TEST_P checks all three methods.
  Result<void> rename(const fs::path& from, const fs::path& to) { return rename_item_file_using(from, to, GetParam()); }
  fixtures::TempDir tmp_;
  // The fixture does not create this folder; MissingSourceIsTheSystemErrorAlone creates it
  // explicitly.
  fs::path dir_ = tmp_.path() / "K000000000001.info";
};

TEST_P(RenameItemFile, MovesTheFile) {
  write_file(dir_ / "a.png", "A");
  ASSERT_TRUE(rename(dir_ / "a.png", dir_ / "b.png").has_value());
  EXPECT_THAT(list_names(dir_), ::testing::ElementsAre("b.png"));
  EXPECT_EQ(read_file(dir_ / "b.png"), "A");
}

TEST_P(RenameItemFile, NeverReplacesAnotherFile) {
  write_file(dir_ / "a.png", "A");
  write_file(dir_ / "b.png", "B");
  // The refusal names the target with the system cause, and both files keep their contents.
  auto r = rename(dir_ / "a.png", dir_ / "b.png");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "无法使用目标文件名 " + (dir_ / "b.png").string() + ": File exists");
  EXPECT_THAT(list_names(dir_), ::testing::ElementsAre("a.png", "b.png"));
  EXPECT_EQ(read_file(dir_ / "a.png"), "A");
  EXPECT_EQ(read_file(dir_ / "b.png"), "B");
}

TEST_P(RenameItemFile, CaseOnlyRename) {
  write_file(dir_ / "a.png", "A");
  ASSERT_TRUE(rename(dir_ / "a.png", dir_ / "A.png").has_value());
  EXPECT_THAT(list_names(dir_), ::testing::ElementsAre("A.png"));
}

TEST_P(RenameItemFile, CaseOnlyRenameOntoAnotherFileIsRefused) {
  // On a file system that keeps case, A.png is a different file, not the same one.
  write_file(dir_ / "a.png", "A");
  write_file(dir_ / "A.png", "other");
  // Only message() is compared here, so the cause is left open.
  auto r = rename(dir_ / "a.png", dir_ / "A.png");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "无法使用目标文件名 " + (dir_ / "A.png").string());
  EXPECT_EQ(read_file(dir_ / "a.png"), "A");
  EXPECT_EQ(read_file(dir_ / "A.png"), "other");
}

TEST_P(RenameItemFile, SamePathDoesNothing) {
  write_file(dir_ / "a.png", "A");
  // Paths that match component by component return success before the source is examined, which is
  // why a missing file renamed onto itself also succeeds.
  EXPECT_TRUE(rename(dir_ / "a.png", dir_ / "." / "a.png").has_value());
  // Not even looked at: a missing file renamed onto itself is no error either.
  EXPECT_TRUE(rename(dir_ / "gone.png", dir_ / "gone.png").has_value());
  EXPECT_THAT(list_names(dir_), ::testing::ElementsAre("a.png"));
}

TEST_P(RenameItemFile, RefusesFoldersAndLinks) {
  fs::create_directories(dir_ / "sub.png");
  write_file(dir_ / "real.png", "R");
  fs::create_symlink(dir_ / "real.png", dir_ / "link.png");
  // A folder and a symlink are both refused, even though the link points at a regular file.
  for (const char* source : {"sub.png", "link.png"}) {
    auto r = rename(dir_ / source, dir_ / "new.png");
    ASSERT_FALSE(r.has_value()) << source;
    EXPECT_EQ(r.error().display(), "无法重命名非普通文件 " + (dir_ / source).string());
  }
  EXPECT_THAT(list_names(dir_), ::testing::ElementsAre("link.png", "real.png", "sub.png"));
}

TEST_P(RenameItemFile, MissingSourceIsTheSystemErrorAlone) {
  fs::create_directories(dir_);
  auto r = rename(dir_ / "none.png", dir_ / "new.png");
  ASSERT_FALSE(r.has_value());
  // The error is the system text alone, with no message of its own around it.
  EXPECT_EQ(r.error().display(), "No such file or directory");
  EXPECT_TRUE(list_names(dir_).empty());
}

TEST_P(RenameItemFile, UnreachableTargetLeavesNothingBehind) {
  write_file(dir_ / "a.png", "A");
  write_file(dir_ / "blocker", "a file where a folder should be");
  // The target's parent is a regular file, so the move fails and the source stays where it was.
  auto r = rename(dir_ / "a.png", dir_ / "blocker" / "b.png");
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().display(), ::testing::EndsWith(": Not a directory"));
  EXPECT_THAT(list_names(dir_), ::testing::ElementsAre("a.png", "blocker"));
  EXPECT_EQ(read_file(dir_ / "a.png"), "A");
}

// Names each instantiation after its enumerator; the return after the switch is reached only for a
// value outside the three listed.
INSTANTIATE_TEST_SUITE_P(Methods, RenameItemFile,
                         ::testing::Values(NoReplaceMethod::Auto, NoReplaceMethod::Link, NoReplaceMethod::Placeholder),
                         [](const auto& info) {
                           switch (info.param) {
                             case NoReplaceMethod::Auto: return std::string("Auto");
                             case NoReplaceMethod::Link: return std::string("Link");
                             case NoReplaceMethod::Placeholder: return std::string("Placeholder");
                           }
                           return std::string();
                         });

TEST(MoveNoReplace, PublishesOrReportsTheExistingTarget) {
  fixtures::TempDir tmp;
  write_file(tmp.path() / "new", "N");
  auto moved = move_no_replace(tmp.path() / "new", tmp.path() / "target");
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(*moved, NoReplaceOutcome::Moved);

  write_file(tmp.path() / "second", "S");
  // An existing target comes back as TargetExists inside a successful result, and both the source
  // and the target keep their bytes.
  auto refused = move_no_replace(tmp.path() / "second", tmp.path() / "target");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused, NoReplaceOutcome::TargetExists);
  EXPECT_EQ(read_file(tmp.path() / "target"), "N");
  EXPECT_EQ(read_file(tmp.path() / "second"), "S");
}

}  // namespace
}  // namespace kavix::edits
