// The duplicate tests' arithmetic and the merge into a replacing item.

#include <gtest/gtest.h>

#include "capture/duplicates.hpp"
#include "json/parse.hpp"
#include "json/writer.hpp"

namespace kavix::capture {
namespace {

// Tests the helpers that spot a capture duplicating a library item. They cover an aspect-ratio
// tolerance, a fingerprint distance with both a per-byte and a summed limit, reading a hex
// fingerprint stored in item metadata, and deriving a fingerprint from a decoded picture. They
// also cover folding an old item's metadata into the JSON object of the item replacing it, and the
// walk over library state that collects same-size and similar candidates. Table-driven cases wrap
// each check in SCOPED_TRACE so a failure names its case.
TEST(CaptureDuplicates, AspectTolerance) {
  struct Case {
    uint64_t w, h, nw, nh;
    bool match;
  };
  // The table pins the edge of the tolerance: against 1000x500, a height of 510 still matches but
  // 511 does not, and 2000x1000 matches as the same ratio scaled up. A zero width on the stored
  // side or a zero height on the new side gives no match.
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
  // A shift of 3 totalling 576 means the fingerprint holds 576 / 3 = 192 bytes, and 12 × 192 gives
  // the 2,304 of the next line.
  EXPECT_TRUE(fingerprints_close(base, shifted(3)));    // sum 576
  EXPECT_FALSE(fingerprints_close(base, shifted(12)));  // sum 2,304
  Fingerprint one = base;
  // Here the total is only 13, yet the check fails, so a single large byte difference is rejected
  // on its own.
  one[7] = 113;
  EXPECT_FALSE(fingerprints_close(base, one));  // a single 13
  // Raising one byte to 4 makes the total 577, one more than the accepted 576, while each byte
  // differs by at most 4; the summed limit alone rejects it.
  Fingerprint sum = shifted(3);
  sum[0] = 104;
  EXPECT_FALSE(fingerprints_close(base, sum));  // sum 577
}

TEST(CaptureDuplicates, StoredFingerprintForms) {
  // A leading plus sign and mixed-case digits are accepted, while a minus sign, a leading space or
  // a non-hex digit gives nothing.
  EXPECT_EQ(parse_hex_byte("+a"), 10);
  EXPECT_EQ(parse_hex_byte("Ff"), 255);
  EXPECT_FALSE(parse_hex_byte("-1"));
  EXPECT_FALSE(parse_hex_byte(" 1"));
  EXPECT_FALSE(parse_hex_byte("g0"));

  Fingerprint f{};
  // i * 7 wraps modulo 256 through the cast, so the first bytes are 0, 7 and 14, written as two
  // lowercase hex digits each.
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 7);
  const std::string hex = fingerprint_hex(f);
  EXPECT_EQ(hex.substr(0, 6), "00070e");
  struct Case {
    std::string name;
    json::Value value;
    bool usable;
  };
  // The written form of 192 bytes has 384 characters. Dropping one character, adding two, or
  // starting with a minus sign while keeping the length makes it unusable, as does a stored value
  // that is not a string.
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
    // Only a usable read is compared back with f, which checks the round trip through
    // fingerprint_hex.
    if (read) {
      EXPECT_EQ(*read, f);
    }
  }
}

TEST(CaptureDuplicates, FlatPicturesHaveNoFingerprint) {
  auto picture = platform::DecodedImage::blank(16, 16, platform::PixelType::Rgb8);
  // Every channel of every pixel holds 120, so the picture is flat and yields no fingerprint.
  std::fill(picture.pixels.begin(), picture.pixels.end(), 120);
  EXPECT_FALSE(capture_fingerprint(picture));
  for (uint32_t y = 0; y < 16; ++y) {
    // The offset (y*16+x)*3 addresses the first of the three Rgb8 bytes of each pixel, and x*16
    // ramps it from 0 to 240 across every row.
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
  // In each case the old item's star, pinned flag and folders survive; star 1 in the new object
  // still comes out as 4. Annotations join with a blank line unless they are equal, and an empty
  // new one takes the old text. New list entries come first, keeping their own repeats, and old
  // entries already present ("a") are not added again.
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
    // The merge edits the parsed object in place, so the serialized value read next is the merged
    // result.
    merge_duplicate_item(v->as_object(), old);
    EXPECT_EQ(json::to_json(*v), c.merged);
  }
}

// The walk goes from the newest item back; it passes over what cannot be a
// duplicate and keeps at most 32 pictures whose thumbnails would be decoded.
TEST(CaptureDuplicates, SimilarSearchWalkOrderCapAndExclusions) {
  Fingerprint wanted{};
  wanted.fill(100);
  auto hex = [](uint8_t v) {
    Fingerprint f{};
    f.fill(v);
    return fingerprint_hex(f);
  };
  library::LibraryState state;
  auto add = [&](std::string name, auto&& change) {
    records::ItemMeta m;
    // Ids follow insertion order, ID0 to ID49, so the end of state.items is the newest item.
    m.id = "ID" + std::to_string(state.items.size());
    m.name = std::move(name);
    m.ext = "png";
    m.size = 100;
    m.width = 40;
    m.height = 20;
    m.noThumbnail = false;
    library::ItemRecord r;
    r.infoDir = "/lib/images/" + m.id + ".info";
    r.filePath = r.infoDir + "/" + m.name + ".png";
    // The change runs before meta is moved into the record, so a case can alter either one.
    change(m, r);
    r.meta = std::move(m);
    state.items.push_back(std::make_shared<const library::ItemRecord>(std::move(r)));
  };
  auto plain = [](records::ItemMeta&, library::ItemRecord&) {};
  for (int i = 0; i < 40; ++i) add("c" + std::to_string(i), plain);
  add("close-old", [&](records::ItemMeta& m, auto&) { (void)m.set_extra(std::string(kFingerprintKey), hex(103)); });
  add("close-new", [&](records::ItemMeta& m, auto&) { (void)m.set_extra(std::string(kFingerprintKey), hex(98)); });
  add("far", [&](records::ItemMeta& m, auto&) { (void)m.set_extra(std::string(kFingerprintKey), hex(140)); });
  add("trashed", [](records::ItemMeta& m, auto&) { m.isDeleted = true; });
  add("bookmark", [](records::ItemMeta& m, auto&) { m.ext = "url"; });
  add("no-file", [](auto&, library::ItemRecord& r) { r.filePath.reset(); });
  add("square", [](records::ItemMeta& m, auto&) { m.width = 30; m.height = 30; });
  add("no-thumb", [](records::ItemMeta& m, auto&) { m.noThumbnail = true; });
  add("bigger", [](records::ItemMeta& m, auto&) { m.size = 101; });
  // The \xFF byte is not valid UTF-8. This item is counted among same-size matches but never
  // appears among thumbnail candidates.
  add("bad\xFFstem", plain);

  // A size of 100 with 80x40, the same 2:1 ratio as the 40x20 items.
  const DuplicateCandidates found = find_similar_capture(state, 100, 80, 40, wanted);
  std::vector<std::string> same_size;
  for (const auto& c : found.same_size) same_size.push_back(c.conflict.name);
  const std::vector<std::string> newest_first_specials = {"bad\xFFstem", "no-thumb", "square", "far", "close-new",
                                                          "close-old"};
  // Of the 50 items, "trashed", "bookmark", "no-file" and "bigger" are left out, leaving 46. The
  // differing aspect of "square" and the thumbnail flag do not matter for the byte test.
  ASSERT_EQ(same_size.size(), 46u);
  EXPECT_EQ(std::vector<std::string>(same_size.begin(), same_size.begin() + 6), newest_first_specials);
  EXPECT_EQ(same_size[6], "c39");
  EXPECT_EQ(same_size.back(), "c0");
  for (const auto& c : found.same_size) EXPECT_EQ(c.conflict.reason, "bytes");

  // Another size may still be the same picture: "bigger" is a candidate.
  ASSERT_EQ(found.thumbnail_candidates.size(), 32u);
  // k = 0 is "bigger", the newest eligible item. k = 1..31 run from c39 down to c9, reaching the
  // cap before c8. Items with a stored fingerprint are compared directly rather than queued, and
  // "far" fails that comparison.
  for (size_t k = 0; k < 32; ++k) {
    const auto& c = found.thumbnail_candidates[k];
    const std::string name = k == 0 ? "bigger" : "c" + std::to_string(40 - k);
    EXPECT_EQ(c.conflict.name, name);
    EXPECT_EQ(c.conflict.reason, "similar");
    EXPECT_EQ(c.path, "/lib/images/" + c.conflict.id + ".info/" + name + "_thumbnail.png");
  }
  ASSERT_TRUE(found.similar);
  EXPECT_EQ(found.similar->name, "close-new");

  // Without a fingerprint only the byte test has candidates.
  const DuplicateCandidates plain_found = find_similar_capture(state, 100, 80, 40, std::nullopt);
  EXPECT_EQ(plain_found.same_size.size(), 46u);
  EXPECT_TRUE(plain_found.thumbnail_candidates.empty());
  EXPECT_FALSE(plain_found.similar);
}

}  // namespace
}  // namespace kavix::capture
