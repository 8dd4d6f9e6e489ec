/*
 * Checks the JSON writers for item list entries, list and update results, and the summary key
 * writers by comparing what they write with golden text. `entry_text` renders one entry into a
 * fresh string, and `kDefaultEntry` is the text of a default entry, which several tests reuse as a
 * baseline. The key writers are run inside an `OpenObject` over a `StringOut`, with the braces put
 * in by the caller, to show how they join members already written.
 */
#include "records/result_writers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kavix::records {
namespace {

// The string starts empty, so the result is exactly one entry's text, with nothing else around it.
std::string entry_text(const ItemListEntry& e) {
  std::string out;
  ser_item_list_entry_json(e, out);
  return out;
}

// Optional members of a default entry are written as null, numbers as 0 and lists as []. The
// member order here is the order every entry is written in.
constexpr std::string_view kDefaultEntry =
    R"({"id":"","name":"","ext":"","width":0,"height":0,"size":0,"tags":[],"folders":[],"isDeleted":false,)"
    R"("url":"","sourceImageUrl":null,"annotation":"","modificationTime":0,"lastModified":0,"duration":null,)"
    R"("noThumbnail":null,"star":0,"pinned":false,"btime":null,"mtime":null,"bpm":null,"commentCount":0,)"
    R"("medium":null,"palettes":[]})";

TEST(ItemListEntry, DefaultEntryIsItsGoldenText) {
  // The length check catches an accidental edit to the golden literal, which would otherwise
  // change both sides of later comparisons.
  EXPECT_EQ(kDefaultEntry.size(), 325u);
  EXPECT_EQ(entry_text(ItemListEntry{}), kDefaultEntry);
}

TEST(ItemListEntry, EveryMemberInOrder) {
  ItemListEntry e;
  e.id = "I";
  e.name = "a\"b\\c\td\x01\xe5\x90\x8d/";
  e.ext = "png";
  // Both values are the largest of their type (2^32-1 and 2^64-1). They must come out exactly,
  // with no rounding through a double.
  e.width = 4294967295u;
  e.height = 2;
  e.size = 18446744073709551615ull;
  e.tags = {"t1", ""};
  e.folders = {"F"};
  e.isDeleted = true;
  e.url = "u";
  e.sourceImageUrl = "s";
  e.annotation = "n";
  e.modificationTime = -5;
  e.lastModified = 6;
  // Whole doubles keep a fraction when written: duration 3 becomes 3.0 and ratio 50 becomes 50.0,
  // while bpm 0.5 stays 0.5.
  e.duration = 3;
  e.noThumbnail = false;
  e.star = 5;
  e.pinned = true;
  e.btime = -1;
  e.mtime = 0;
  e.bpm = 0.5;
  e.commentCount = 3;
  e.medium = "m";
  e.palettes = {PaletteColor{{1, 2, 3}, 50}, PaletteColor{{}, 0.25}};
  EXPECT_EQ(entry_text(e),
            R"({"id":"I","name":"a\"b\\c\td\u0001名/","ext":"png","width":4294967295,"height":2,)"
            R"("size":18446744073709551615,"tags":["t1",""],"folders":["F"],"isDeleted":true,"url":"u",)"
            R"("sourceImageUrl":"s","annotation":"n","modificationTime":-5,"lastModified":6,"duration":3.0,)"
            R"("noThumbnail":false,"star":5,"pinned":true,"btime":-1,"mtime":0,"bpm":0.5,"commentCount":3,)"
            R"("medium":"m","palettes":[{"color":[1,2,3],"ratio":50.0},{"color":[],"ratio":0.25}]})");
}

// NaN and both infinities in the optional doubles are written as null, the same as an absent
// value, so the whole text matches the default entry.
TEST(ItemListEntry, NonFiniteNumbersAreNull) {
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    ItemListEntry e;
    e.duration = bad;
    e.bpm = bad;
    EXPECT_EQ(entry_text(e), kDefaultEntry);
  }
}

// `item_list_entry` gives an absent star or pinned flag the values 0 and false, turns the comments
// into a count only, and leaves out orientation.
TEST(ItemListEntry, BuiltFromAnItem) {
  ItemMeta item;
  item.id = "I";
  item.tags = {"a"};
  item.comments.resize(3);
  item.comments[0].annotation = "secret comment";
  item.palettes = {PaletteColor{{9}, 1}, PaletteColor{{8}, 2}};
  item.orientation = json::Value(1);
  item.duration = 1.5;
  item.deletedTime = 5;

  ItemListEntry e = item_list_entry(item);
  EXPECT_EQ(e.star, 0u);        // no rating: 0
  EXPECT_FALSE(e.pinned);       // no flag: false
  EXPECT_FALSE(e.noThumbnail);  // stays absent, written null
  EXPECT_EQ(e.commentCount, 3u);
  EXPECT_EQ(e.palettes, item.palettes);
  const std::string text = entry_text(e);
  // The comment text must not leak into the entry; only the number of comments is carried over.
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_EQ(text.find("orientation"), std::string::npos);
  EXPECT_NE(text.find(R"("noThumbnail":null,"star":0,"pinned":false)"), std::string::npos);
  EXPECT_NE(text.find(R"("duration":1.5)"), std::string::npos);

  // A second pass with the flags set shows that present values are copied, not replaced by the
  // defaults.
  item.star = 4;
  item.pinned = true;
  item.noThumbnail = true;
  e = item_list_entry(item);
  EXPECT_EQ(e.star, 4u);
  EXPECT_TRUE(e.pinned);
  EXPECT_EQ(e.noThumbnail, true);
}

TEST(ResultWriters, ListAndUpdateResults) {
  // An empty list writes as []. Entries are joined by a bare comma, with no spaces.
  EXPECT_EQ(write_item_list({}), "[]");
  ItemListEntry a;
  a.id = "a";
  const std::string one = entry_text(a);
  EXPECT_EQ(write_item_list({a, ItemListEntry{}}), "[" + one + "," + std::string(kDefaultEntry) + "]");

  std::string failure;
  ser_item_error_json(ItemFailure{}, failure);
  EXPECT_EQ(failure, R"({"id":"","error":""})");

  UpdateItemsResult r;
  EXPECT_EQ(write_update_items_result(r), R"({"updated":[],"failed":[]})");
  r.updated = {"x", "y"};
  // The quote in the id is escaped, while the non-ASCII error text is written as raw UTF-8.
  r.failed = {ItemFailure{"z\"", "无法写入: disk full"}};
  EXPECT_EQ(write_update_items_result(r),
            R"({"updated":["x","y"],"failed":[{"id":"z\"","error":"无法写入: disk full"}]})");
}

TEST(ResultWriters, SummaryKeyWritersJoinAnOpenObject) {
  // The lambda opens the brace itself, then lets the key writers add members through `OpenObject`.
  // With `lead_member` set, a member is written first, so the writers must put a comma before
  // their own key.
  auto summary = [](const StarCounts& stars, const std::vector<TagGroup>& groups,
                    const std::vector<QuickAccess>& quick, bool lead_member) {
    std::string out;
    json::StringOut o{out};
    o.put('{');
    OpenObject<json::StringOut> obj{o};
    if (lead_member) json::write_u64(obj.key("tagCounts"), 0);
    ser_star_counts_key(obj, stars);
    ser_tags_groups_key(obj, groups);
    ser_quick_access_key(obj, quick);
    o.put('}');
    return out;
  };
  // Default star counts write as six zeros, and empty groups and quick access lists write as [].
  EXPECT_EQ(summary({}, {}, {}, false), R"({"starCounts":[0,0,0,0,0,0],"tagsGroups":[],"quickAccess":[]})");
  TagGroup g;
  g.id = "g";
  // An empty color writes as "", while a default `TagGroup` writes its color as null, so the two
  // are told apart.
  g.color = "";
  EXPECT_EQ(summary({1, 2, 3, 4, 5, 18446744073709551615ull}, {g, TagGroup{}}, {{"folder", "F"}}, true),
            R"({"tagCounts":0,"starCounts":[1,2,3,4,5,18446744073709551615],)"
            R"("tagsGroups":[{"id":"g","name":"","color":"","tags":[],"description":""},)"
            R"({"id":"","name":"","color":null,"tags":[],"description":""}],)"
            R"("quickAccess":[{"type":"folder","id":"F"}]})");

  // Used with no brace and no earlier member, a key writer emits just "key":value, with no leading
  // comma.
  std::string palettes;
  json::StringOut p{palettes};
  OpenObject<json::StringOut> obj{p};
  ser_palettes_key(obj, {PaletteColor{{255}, 0.1}});
  EXPECT_EQ(palettes, R"("palettes":[{"color":[255],"ratio":0.1}])");
}

}  // namespace
}  // namespace kavix::records
