/*
 * Tests read_regular_file and the ASCII-only case helpers. read_regular_file reads a whole file
 * only when it is a regular file no larger than a given cap. The case helpers compare, lower or
 * match the end of a string while changing only A–Z.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "fixtures/library_builder.hpp"

namespace kavix {
namespace {

namespace fs = std::filesystem;

// Every kind of name a library folder can hold where a file is expected.
TEST(ReadRegularFile, RefusesWhatIsNotAFileAndCapsTheSize) {
  fixtures::TempDir tmp;
  const fs::path fifo = tmp.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A symlink whose target is a character device; it is refused with the same text as the fifo and
  // the folder.
  fs::create_symlink("/dev/zero", tmp.path() / "zero");
  fs::create_directory(tmp.path() / "dir");
  // One byte over the 4096 cap used below.
  fixtures::write_file(tmp.path() / "big", std::string(4097, 'x'));
  fixtures::write_file(tmp.path() / "ok", "{}");
  fixtures::write_file(tmp.path() / "empty", "");

  struct Case {
    const char* name;
    const char* want;  // text the error holds, or nullptr for success
  };
  const Case cases[] = {
      {"fifo", "不是普通文件"}, {"zero", "不是普通文件"}, {"dir", "不是普通文件"},
      {"big", "文件超过读取上限 4096 字节"}, {"missing", "No such file"}, {"ok", nullptr}, {"empty", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The missing file fails with the system's text; an empty regular file reads as an empty
    // string.
    auto r = read_regular_file(tmp.path() / c.name, 4096);
    if (c.want) {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().display().find(c.want), std::string::npos) << r.error().display();
    } else {
      ASSERT_TRUE(r) << r.error().display();
      // Only "ok" and "empty" reach this branch.
      EXPECT_EQ(*r, std::string(c.name) == "ok" ? "{}" : "");
    }
  }
}

// A size equal to the cap is read, so the limit is inclusive.
TEST(ReadRegularFile, ReadsAFileOfExactlyTheCap) {
  fixtures::TempDir tmp;
  fixtures::write_file(tmp.path() / "f", std::string(4096, 'y'));
  auto r = read_regular_file(tmp.path() / "f", 4096);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->size(), 4096u);
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(ascii_iequals("MetaData.JSON", "metadata.json"));
  EXPECT_FALSE(ascii_iequals("metadata.jso", "metadata.json"));
  // UTF-8 bytes are not letters: "É" and "é" differ.
  EXPECT_FALSE(ascii_iequals("\xc3\x89", "\xc3\xa9"));
  // Only A–Z are lowered; the two-byte É is left as it is.
  EXPECT_EQ(ascii_lowered("AbC-\xc3\x89"), "abc-\xc3\x89");
  EXPECT_TRUE(ascii_iends_with("photo_THUMBNAIL", "_thumbnail"));
  EXPECT_FALSE(ascii_iends_with("nail", "_thumbnail"));
}

}  // namespace
}  // namespace kavix
