// The duplicate tests' arithmetic and the merge into a replacing item.

#include <gtest/gtest.h>

#include "capture/duplicates.hpp"
#include "json/parse.hpp"
#include "json/writer.hpp"

namespace kavix::capture {
namespace {

TEST(CaptureDuplicates, AspectTolerance) {
  struct Case {
    uint64_t w, h, nw, nh;
    bool match;
  };
  for (const auto& c : std::vector<Case>{{1000, 500, 1000, 510, true},
                                         {1000, 500, 1000, 511, false},
                                         {1000, 500, 2000, 1000, true},
                                         {0, 500, 1000, 500, false},
                                         {1000, 500, 1000, 0, false}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " vs " + std::to_string(c.nw) + "x" + std::to_string(c.nh));
    EXPECT_EQ(aspect_matches(c.w, c.h, c.nw, c.nh), c.match);
  }
}

TEST(CaptureDuplicates, FingerprintCloseness) {
  Fingerprint base{};
  base.fill(100);
  auto shifted = [&](int by) {
    Fingerprint f = base;
    for (auto& b : f) b = static_cast<uint8_t>(b + by);
    return f;
  };
  EXPECT_TRUE(fingerprints_close(base, shifted(3)));    // sum 576
  EXPECT_FALSE(fingerprints_close(base, shifted(12)));  // sum 2,304
  Fingerprint one = base;
  one[7] = 113;
  EXPECT_FALSE(fingerprints_close(base, one));  // a single 13
  Fingerprint sum = shifted(3);
  sum[0] = 104;
  EXPECT_FALSE(fingerprints_close(base, sum));  // sum 577
}

TEST(CaptureDuplicates, StoredFingerprintForms) {
  EXPECT_EQ(parse_hex_byte("+a"), 10);
  EXPECT_EQ(parse_hex_byte("Ff"), 255);
  EXPECT_FALSE(parse_hex_byte("-1"));
  EXPECT_FALSE(parse_hex_byte(" 1"));
  EXPECT_FALSE(parse_hex_byte("g0"));

  Fingerprint f{};
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 7);
  const std::string hex = fingerprint_hex(f);
  EXPECT_EQ(hex.substr(0, 6), "00070e");
  struct Case {
    std::string name;
    json::Value value;
    bool usable;
  };
  const std::vector<Case> cases = {
      {"written form", hex, true},
      {"383 characters", hex.substr(1), false},
      {"386 characters", hex + "00", false},
      {"a minus sign", "-1" + hex.substr(2), false},
      {"not a string", json::Value(uint64_t{5}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    records::ItemMeta meta;
    ASSERT_TRUE(meta.set_extra(std::string(kFingerprintKey), c.value));
    const auto read = stored_fingerprint(meta);
    EXPECT_EQ(read.has_value(), c.usable);
    if (read) {
      EXPECT_EQ(*read, f);
    }
  }
}

TEST(CaptureDuplicates, FlatPicturesHaveNoFingerprint) {
  auto picture = platform::DecodedImage::blank(16, 16, platform::PixelType::Rgb8);
  std::fill(picture.pixels.begin(), picture.pixels.end(), 120);
  EXPECT_FALSE(capture_fingerprint(picture));
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) picture.pixels[(y * 16 + x) * 3] = static_cast<uint8_t>(x * 16);
  }
  EXPECT_TRUE(capture_fingerprint(picture));
}

TEST(CaptureDuplicates, MergeIntoReplacingItem) {
  records::ItemMeta old;
  old.tags = {"a", "old"};
  old.folders = {"F1"};
  old.annotation = "before";
  old.star = 4;
  old.pinned = false;
  struct Case {
    std::string name;
    std::string object;
    std::string merged;
  };
  const std::vector<Case> cases = {
      {"no tags key", R"({"annotation":""})",
       R"({"annotation":"before","folders":["F1"],"pinned":false,"star":4,"tags":["a","old"]})"},
      {"lists joined, repeats kept", R"({"annotation":"new","folders":["F2"],"tags":["b","a","b"]})",
       R"({"annotation":"before\n\nnew","folders":["F2","F1"],"pinned":false,"star":4,"tags":["b","a","b","old"]})"},
      {"same annotation stays single", R"({"annotation":"before","star":1})",
       R"({"annotation":"before","folders":["F1"],"pinned":false,"star":4,"tags":["a","old"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = json::parse_value_text(c.object);
    ASSERT_TRUE(v);
    merge_duplicate_item(v->as_object(), old);
    EXPECT_EQ(json::to_json(*v), c.merged);
  }
}

}  // namespace
}  // namespace kavix::capture
