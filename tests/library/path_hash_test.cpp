#include "library/path_hash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kavix::library {
namespace {

// Golden values come from an independent SipHash-1-3 (zero keys) over the fed
// byte strings; they must never change, or every cache name on disk goes stale.

std::string pattern_bytes(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
  return s;
}

struct RawCase {
  size_t length;
  uint64_t expected;
};

TEST(PathHasher, MatchesSipHash13AcrossBlockBoundariesAndSplits) {
  const RawCase cases[] = {
      {1, 0x26144e6cff3ac45cULL},  {7, 0xdf736fc88c20792aULL},  {8, 0x13c8df4ec019b503ULL},
      {9, 0xdfb5eb7cc3223b49ULL},  {16, 0x610125500b21b982ULL}, {23, 0x531d14b303e627fdULL},
      {64, 0x1e7822224874b116ULL},
  };
  for (const auto& c : cases) {
    const std::string bytes = pattern_bytes(c.length);
    PathHasher whole;
    whole.write_bytes(bytes);
    EXPECT_EQ(whole.finish(), c.expected) << "length " << c.length;
    // Every two-way split, and byte by byte, gives the same value.
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
      PathHasher split;
      split.write_bytes(std::string_view(bytes).substr(0, cut));
      split.write_bytes(std::string_view(bytes).substr(cut));
      EXPECT_EQ(split.finish(), c.expected) << "length " << c.length << " cut " << cut;
    }
    PathHasher bytewise;
    for (char ch : bytes) bytewise.write_u8(static_cast<uint8_t>(ch));
    EXPECT_EQ(bytewise.finish(), c.expected) << "length " << c.length;
  }
}

TEST(PathHash, GoldenValuesOfEveryUser) {
  EXPECT_EQ(index_file_name("/home/u/Lib.library"), "e9fe81ccfee6c5d2.json");
  EXPECT_EQ(library_media_folder_name("lib/"), "76a7489858f7483a");
  EXPECT_EQ(viewer_media_folder_name("/tmp/pic.png"), "local-8658d5456df6477f");

  const uint64_t preview_time = windows_file_time(1700000000, 123456789);
  EXPECT_EQ(preview_time, 133444736001234567ULL);  // truncated to 100 ns ticks
  EXPECT_EQ(scaled_preview_stamp("/data/a b/\xe5\x9b\xbe.jpg", preview_time, 1234), 0x011ba40899cc99daULL);

  EXPECT_EQ(windows_file_time(1600000000, 0), 132444736000000000ULL);
  EXPECT_EQ(mesh_cache_file_name("/m/model.fbx", 987654321, windows_file_time(1600000000, 0)),
            "107e25c06f712465.mesh");

  // A long component crosses many blocks; the empty path feeds only its count.
  EXPECT_EQ(path_hash("/" + std::string(100, 'x') + "/y"), 0x2a2528a911e3296eULL);
  EXPECT_EQ(path_hash(""), 0xbd60acb658c79e45ULL);
  // A relative path with a leading ".": the "." is fed.
  EXPECT_EQ(path_hash("./a"), 0xd9127419e9f03fd2ULL);
  EXPECT_EQ(path_hash("a"), 0x5efaa56e1b6d9df7ULL);
}

TEST(PathHash, SpellingsOfOnePathCompareAndHashAlike) {
  struct Case {
    const char* a;
    const char* b;
    bool same_path;
    bool same_hash;
  };
  const Case cases[] = {
      {"/home/u/lib", "/home/u/lib/", true, true},
      {"/home/u/lib", "/home//u///lib", true, true},
      {"/home/u/lib", "/home/./u/lib/.", true, true},
      // Only a "." after a separator is dropped; a leading one is fed like any component.
      {"lib/images", "./lib/images", true, false},
      {"lib/images", "lib/./images/.", true, true},
      // The root is not fed, so these collide in the hash but stay different paths.
      {"/lib", "lib", false, true},
      // The component boundary is fed through the count, so moving a separator matters.
      {"/ab/c", "/a/bc", false, false},
      {"/home/u/lib", "/home/u/Lib", false, false},
      // "\" is an ordinary byte on this platform, not a separator.
      {"a\\b", "a/b", false, false},
      {"/a/../b", "/b", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(comparable_path(c.a) == comparable_path(c.b), c.same_path) << c.a << " vs " << c.b;
    EXPECT_EQ(path_hash(c.a) == path_hash(c.b), c.same_hash) << c.a << " vs " << c.b;
  }
  EXPECT_EQ(comparable_path("//home/./u//lib/"), "/home/u/lib");
  EXPECT_EQ(comparable_path("/"), "/");
  EXPECT_EQ(comparable_path("./"), "");
  EXPECT_EQ(path_hash("a\\b"), 0x95ebaa7fb22a5a5eULL);
}

TEST(PathHash, FedValuesAreDelimited) {
  // Text carries a terminator and length-prefixed bytes carry their length,
  // so the same bytes split differently give different hashes.
  PathHasher a, b, c, d;
  a.write_text("ab");
  a.write_text("c");
  b.write_text("a");
  b.write_text("bc");
  EXPECT_NE(a.finish(), b.finish());
  c.write_len_bytes("ab");
  c.write_len_bytes("c");
  d.write_len_bytes("a");
  d.write_len_bytes("bc");
  EXPECT_NE(c.finish(), d.finish());
}

TEST(HashHex, SixteenLowerCaseDigitsZeroPadded) {
  EXPECT_EQ(hash_hex(0), "0000000000000000");
  EXPECT_EQ(hash_hex(0xABCULL), "0000000000000abc");
  EXPECT_EQ(hash_hex(~0ULL), "ffffffffffffffff");
}

}  // namespace
}  // namespace kavix::library
