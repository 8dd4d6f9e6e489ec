#include "platform/ascii_json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "json/parse.hpp"

namespace kavix::platform {
namespace {

std::string ascii_form(std::string_view json) {
  // Pre-filled with '?', so any byte the writer leaves unwritten shows up in the comparison.
  std::string out(ascii_json_size(json), '?');
  write_ascii_json(json, out.data());
  return out;
}

std::string parallel_form(std::string_view json) {
  std::string out;
  // The callback receives the total output size and returns where to write it.
  const bool ok = write_ascii_json_parallel(json, [&](std::size_t size) {
    out.assign(size, '?');
    return out.data();
  });
  EXPECT_TRUE(ok);
  return out;
}

TEST(AsciiJson, EscapesEveryCharacterOutsideAscii) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {R"(["plain",1,{"k":null}])", R"(["plain",1,{"k":null}])"},
      {"\"caf\xC3\xA9\"", R"("caf\u00e9")"},
      {"\"\xE5\x9B\xBE\xE7\x89\x87\"", R"("\u56fe\u7247")"},
      {"\"\xEF\xBF\xBF\"", R"("\uffff")"},
      {"\"\xF0\x9F\x98\x80\"", R"("\ud83d\ude00")"},
      {"\"\xF4\x8F\xBF\xBF\"", R"("\udbff\udfff")"},
      // Not UTF-8: each offending byte becomes U+FFFD.
      {"\"\x80\"", R"("\ufffd")"},
      {"\"\xC0\xAF\"", R"("\ufffd\ufffd")"},
      {"\"\xE0\x80\xAF\"", R"("\ufffd\ufffd\ufffd")"},
      {"\"\xED\xA0\x80\"", R"("\ufffd\ufffd\ufffd")"},
      {"\"\xF5\x80\x80\x80\"", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"\"\xE5\x9B\"", R"("\ufffd\ufffd")"},
      {"\"a\xE5\x9B", R"("a\ufffd\ufffd)"},
  };
  // Every case is checked through both writers.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ascii_form(c.in), c.out);
    EXPECT_EQ(parallel_form(c.in), c.out);
  }
}

TEST(AsciiJson, SameValueAsTheOriginal) {
  const std::string json =
      "[{\"name\":\"\xE5\x9B\xBE\xE7\x89\x87 \xCE\xA3\xCF\x82\",\"tags\":[\"\xF0\x9F\x98\x80\",\"\\\\u00e9\",\"\\n\"],"
      "\"annotation\":\"caf\xC3\xA9 \\\"q\\\"\"},3.5,true]";
  // Parsing both texts must give equal values; the text already holds an escaped backslash before
  // u00e9, which has to stay literal text and not become a character.
  auto original = json::parse_value_text(json);
  auto ascii = json::parse_value_text(ascii_form(json));
  ASSERT_TRUE(original.has_value());
  ASSERT_TRUE(ascii.has_value()) << ascii.error().display();
  EXPECT_EQ(*ascii, *original);
}

// Large texts are cut into pieces at arbitrary places: mostly inside
// characters, and inside runs of stray continuation bytes.
TEST(AsciiJson, PiecesWrittenInParallelMatchOneWriter) {
  // Fixed seed, so the random texts are the same on every run.
  std::mt19937 random(7);
  const std::vector<std::string> atoms = {"a", "\"", "\\\\", "\xC3\xA9", "\xE5\x9B\xBE", "\xF0\x9F\x98\x80",
                                          "\x80", "\x80\x80\x80\x80\x80", "\xE5\x9B", "\xF0\x9F"};
  for (const std::size_t megabytes : {1, 9, 33}) {
    std::string text;
    while (text.size() < megabytes << 20) text += atoms[random() % atoms.size()];
    const std::string one = ascii_form(text);
    ASSERT_TRUE(std::all_of(one.begin(), one.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    // Compared with == so a mismatch does not print megabytes of text.
    EXPECT_TRUE(parallel_form(text) == one) << megabytes << " MB";
  }
}

TEST(AsciiJson, NoPlaceToWriteGivesUp) {
  // A 10 MiB text, with a callback that offers no buffer, makes the writer return false.
  const std::string text(10 << 20, 'x');
  EXPECT_FALSE(write_ascii_json_parallel(text, [](std::size_t) -> char* { return nullptr; }));
}

}  // namespace
}  // namespace kavix::platform
