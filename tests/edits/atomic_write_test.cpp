/*
 * Exercises write_json_atomically and temp_path_for: a JSON value is written compact and
 * key-sorted over a file only when the file's bytes still equal the bytes the caller read, and
 * kTargetAbsent stands for "no file was there". Every failing case also checks that the file on
 * disk is unchanged. The folder listing at the end of each test shows that no temporary file is
 * left behind. Non-regular targets run in a forked child with a wall-time limit, so a recheck that
 * blocks cannot stall the suite.
 */
#include "edits/atomic_write.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "fixtures/forked_case.hpp"
#include "fixtures/library_builder.hpp"
#include "json/parse.hpp"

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

// A parse failure is recorded as a test failure, but an empty Value is still returned so the test
// can go on.
json::Value parse(std::string_view text) {
  auto v = json::parse_value_text(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

// Each test gets a fresh temporary folder; target_ is only a path, and no file exists there until
// a test writes one.
class AtomicWrite : public ::testing::Test {
 protected:
  fixtures::TempDir tmp_;
  fs::path target_ = tmp_.path() / "metadata.json";
};

TEST_F(AtomicWrite, WritesCompactSortedUtf8AndLeavesNoTemporaryFile) {
  const std::string before = "{\n  \"b\": 1,\n  \"a\": \"旧\"\n}\n";
  write_file(target_, before);
  const json::Value value = parse(R"({"b":[1,2.50,-3],"a":"中文\"\u0001","c":{"z":null,"y":true}})");
  ASSERT_TRUE(write_json_atomically(target_, before, value).has_value());
  EXPECT_EQ(read_file(target_), "{\"a\":\"中文\\\"\\u0001\",\"b\":[1,2.5,-3],\"c\":{\"y\":true,\"z\":null}}");
  EXPECT_THAT(list_names(tmp_.path()), ::testing::ElementsAre("metadata.json"));
}

TEST_F(AtomicWrite, KeepsPermissionBits) {
  write_file(target_, "{}");
  ASSERT_EQ(::chmod(target_.c_str(), 0640), 0);
  ASSERT_TRUE(write_json_atomically(target_, "{}", parse(R"({"k":1})")).has_value());
  // Masking with 07777 also compares the setuid, setgid and sticky bits, so the mode must be
  // exactly 0640.
  struct stat st {};
  ASSERT_EQ(::stat(target_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(target_), R"({"k":1})");
}

TEST_F(AtomicWrite, RefusesWhenTheFileChangedSinceItWasRead) {
  const std::string read_bytes = R"({"name":"a"})";
  struct Case {
    const char* what;
    std::string on_disk;
  };
  // Any byte difference refuses the write, including added white space, truncation and an emptied
  // file.
  const Case cases[] = {
      {"one byte differs", R"({"name":"b"})"},
      {"white space added", R"({"name":"a"} )"},
      {"shorter", R"({"name":"a")"},
      {"emptied", ""},
  };
  for (const auto& c : cases) {
    write_file(target_, c.on_disk);
    auto r = write_json_atomically(target_, read_bytes, parse(R"({"name":"new"})"));
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().display(), target_.string() + " 已被其他程序修改，请重试") << c.what;
    EXPECT_EQ(read_file(target_), c.on_disk) << c.what;
    EXPECT_THAT(list_names(tmp_.path()), ::testing::ElementsAre("metadata.json")) << c.what;
  }
}

TEST_F(AtomicWrite, DeletedTargetFailsTheRecheck) {
  // The target was never created, so "{}" as the read bytes cannot match; the recheck's system
  // error becomes the cause, and the folder stays empty.
  auto r = write_json_atomically(target_, "{}", parse("{}"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "无法复核 " + target_.string() + ": No such file or directory");
  EXPECT_TRUE(list_names(tmp_.path()).empty());
}

TEST_F(AtomicWrite, FolderInPlaceOfTheTargetFailsCleanly) {
  // A directory sits at the target path; it must fail the recheck and keep its contents.
  fs::create_directories(target_ / "inner");
  auto r = write_json_atomically(target_, "{}", parse("{}"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "无法复核 " + target_.string() + ": Is a directory");
  EXPECT_THAT(list_names(tmp_.path()), ::testing::ElementsAre("metadata.json"));
  EXPECT_THAT(list_names(target_), ::testing::ElementsAre("inner"));
}

// A target swapped for a FIFO or an endless device after the editor read it:
// the recheck must neither wait for a writer nor read for ever.
TEST_F(AtomicWrite, FifoOrDeviceInPlaceOfTheTargetFailsWithoutWaiting) {
  // Each swap puts a non-regular file at the target: a FIFO, whose open could wait for a writer,
  // or a symlink to /dev/zero, which never ends when read.
  const std::function<bool(const fs::path&)> swaps[] = {
      [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
      [](const fs::path& p) { return ::symlink("/dev/zero", p.c_str()) == 0; },
  };
  for (const auto& swap : swaps) {
    fixtures::TempDir tmp;
    const fs::path target = tmp.path() / "metadata.json";
    ASSERT_TRUE(swap(target));
    // The child returns an empty string only for the expected kNotRegularFile error, so any other
    // outcome shows up in the EXPECT_EQ below.
    const std::string outcome = fixtures::run_in_child(
        [&]() -> std::string {
          auto r = write_json_atomically(target, "{}", parse(R"({"k":1})"));
          if (r) return "written";
          const std::string expected = "无法复核 " + target.string() + ": " + std::string(kNotRegularFile);
          return r.error().display() == expected ? "" : r.error().display();
        },
        {.wall = std::chrono::seconds(10)});
    EXPECT_EQ(outcome, "");
    EXPECT_THAT(list_names(tmp.path()), ::testing::ElementsAre("metadata.json"));
  }
}

TEST_F(AtomicWrite, UnwritableFolderFailsAtTheTemporaryFile) {
  // The item folder's path is a regular file, so creating the temporary file beside the target
  // fails with "Not a directory" before the target is looked at.
  write_file(tmp_.path() / "images", "a file where the item folder should be");
  const fs::path target = tmp_.path() / "images" / "metadata.json";
  auto r = write_json_atomically(target, "{}", parse("{}"));
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().message(), ::testing::StartsWith("无法写入临时文件 " + (tmp_.path() / "images").string() +
                                                           "/metadata."));
  EXPECT_EQ(r.error().causes(), std::vector<std::string>{"Not a directory"});
  EXPECT_THAT(list_names(tmp_.path()), ::testing::ElementsAre("images"));
}

TEST_F(AtomicWrite, AbsentTargetIsCreatedButNeverReplaced) {
  // The first call creates the file because nothing was there; the second, still claiming absence,
  // must not replace what now exists.
  ASSERT_TRUE(write_json_atomically(target_, kTargetAbsent, parse(R"({"v":1})")).has_value());
  EXPECT_EQ(read_file(target_), R"({"v":1})");

  // Someone else created the file after the editor saw none.
  auto r = write_json_atomically(target_, kTargetAbsent, parse(R"({"v":2})"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), target_.string() + " 已被其他程序修改，请重试");
  EXPECT_EQ(read_file(target_), R"({"v":1})");
  EXPECT_THAT(list_names(tmp_.path()), ::testing::ElementsAre("metadata.json"));
}

// The temporary name drops only the last extension: a.b.json becomes a.b.<uuid>.kavix-tmp, and a
// name without an extension keeps its full stem.
TEST(TempPath, StemDotUuidAndSuffixBesideTheTarget) {
  const std::string uuid = "0b7a1c2e-3d4f-4a5b-8c6d-7e8f9a0b1c2d";
  struct Case {
    fs::path target;
    fs::path expected;
  };
  const Case cases[] = {
      {"/lib/metadata.json", "/lib/metadata." + uuid + ".kavix-tmp"},
      {"/lib/data", "/lib/data." + uuid + ".kavix-tmp"},
      {"/lib/a.b.json", "/lib/a.b." + uuid + ".kavix-tmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(temp_path_for(c.target, uuid), c.expected) << c.target;
}

TEST_F(AtomicWrite, TemporaryNameCarriesAFreshUuid) {
  // A failed write shows the name it would have used; two calls never share one.
  write_file(tmp_.path() / "blocker", "x");
  // The parent is a file, so both writes fail when creating the temporary file, and each message
  // shows the name that was generated.
  const fs::path target = tmp_.path() / "blocker" / "data";
  auto first = write_json_atomically(target, "", parse("{}"));
  auto second = write_json_atomically(target, "", parse("{}"));
  ASSERT_FALSE(first.has_value());
  ASSERT_FALSE(second.has_value());
  const std::string prefix = "无法写入临时文件 " + target.string() + ".";
  const std::string& message = first.error().message();
  ASSERT_TRUE(message.starts_with(prefix) && message.ends_with(".kavix-tmp")) << message;
  // Strips the prefix and the 10-character ".kavix-tmp" suffix, which should leave 36 characters:
  // 32 hex digits and 4 hyphens.
  const std::string uuid = message.substr(prefix.size(), message.size() - prefix.size() - 10);
  ASSERT_EQ(uuid.size(), 36u) << message;
  for (size_t i = 0; i < uuid.size(); ++i) {
    // Hyphens sit at 8, 13, 18 and 23 in the 8-4-4-4-12 layout; every other character must be
    // lowercase hex.
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = uuid[i];
    EXPECT_TRUE(hyphen ? c == '-' : ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) << uuid;
  }
  // Index 14 is the version digit; '4' marks a random UUID.
  EXPECT_EQ(uuid[14], '4') << uuid;
  EXPECT_NE(first.error().message(), second.error().message());
}

}  // namespace
}  // namespace kavix::edits
