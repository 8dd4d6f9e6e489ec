/*
 * Checks the library state that build_library_state assembles from item records: statistics and
 * their exact removal, the newest-first order with its id index, lower-case search keys and their
 * store, and folder-name and smart-folder maps with counts. It also checks the parallel build
 * against an item-by-item rebuild, release in the background, and the reading of tags.json. Most
 * cases pass a library root that does not exist, so no tags file is found; only the tags cases
 * write one, inside a TempDir. The helpers item and dated turn a few fields into shared const
 * records, and build and counts keep each case short.
 */
#include "library/library_state.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kavix::library {
namespace {

namespace fs = std::filesystem;

// Scoped scratch directory, created unique on construction and removed with everything in it on
// destruction, so each case starts from an empty library root.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp rewrites the trailing XXXXXX of its buffer in place, which is why the template lives
    // in a mutable string and data() is passed.
    std::string tmpl = (fs::temp_directory_path() / "kavix-state-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path, ec);
  }
  // Writes bytes to a path relative to the directory, creating missing parent directories first;
  // binary mode keeps the bytes unchanged.
  void write(const std::string& rel, const std::string& bytes) const {
    fs::create_directories((path / rel).parent_path());
    std::ofstream(path / rel, std::ios::binary) << bytes;
  }
};

// Fields left out take their defaults: an item given only an id is active, has no tags, folders or
// star, and has size zero. An unset star stays distinct from 0 here, though both land in the first
// star bucket.
struct ItemShape {
  std::string id;
  std::vector<std::string> tags = {};
  std::vector<std::string> folders = {};
  bool deleted = false;
  std::optional<uint32_t> star = std::nullopt;
  uint64_t size = 0;
};

// Copies the shape into a record whose infoDir is /lib/images/<id>.info; the record is shared as
// const, so several states can hold the same pointer.
ItemPtr item(const ItemShape& s) {
  ItemRecord r;
  r.meta.id = s.id;
  r.meta.tags = s.tags;
  r.meta.folders = s.folders;
  r.meta.isDeleted = s.deleted;
  r.meta.star = s.star;
  r.meta.size = s.size;
  r.infoDir = "/lib/images/" + s.id + ".info";
  return std::make_shared<const ItemRecord>(std::move(r));
}

// Sets only the id and the two sort keys, for the order checks.
ItemPtr dated(std::string id, int64_t last_modified, int64_t modification_time) {
  ItemRecord r;
  r.meta.id = std::move(id);
  r.meta.lastModified = last_modified;
  r.meta.modificationTime = modification_time;
  return std::make_shared<const ItemRecord>(std::move(r));
}

// Passes a root path that does not exist and false for restored-from-backup, so the state always
// carries empty tag lists.
LibraryState build(std::vector<ItemPtr> items, records::RootMetadata root = {}) {
  return build_library_state("/nonexistent/kavix-library", std::move(root), false, std::move(items));
}

std::vector<std::string> ids_of(const LibraryState& s) {
  std::vector<std::string> out;
  for (const auto& i : s.items) out.push_back(i->meta.id);
  return out;
}

// Lets expected count maps be written as brace lists.
CountMap counts(std::initializer_list<std::pair<const std::string, uint64_t>> l) { return CountMap(l); }

// Declared here because the statistics cases use it before its definition further down.
records::Folder folder(std::string id, std::string name, std::vector<records::Folder> children = {});

// ---- statistics

struct StatsCase {
  const char* name;
  std::vector<ItemShape> items;
  // want covers the counters in LibraryStats; totalSize is a separate field of the state, checked
  // against total_size.
  LibraryStats want;
  uint64_t total_size;
};

TEST(LibraryStats, BuildSumsTheContributionOfEveryItem) {
  // Traced cases: a deleted item adds only to trashCount and its size to the total. Stars none and
  // 0 fall in bucket 0 and stars above 5 in bucket 5, so none, 0, 3, 5, 7 give {2,0,0,1,0,2}. A
  // folder listed twice counts 2. An item whose only folder ids are unknown to the tree is
  // unfiled, yet still counted under that id. Sizes UINT64_MAX−1, 5 and 7 saturate to UINT64_MAX.
  const StatsCase cases[] = {
      {"empty library", {}, {}, 0},
      {"deleted item counts only in the trash and the size",
       {{.id = "a", .tags = {"t"}, .folders = {"f"}, .deleted = true, .star = 3, .size = 10}},
       {.trashCount = 1},
       10},
      {"star none, 0, 3, 5 and 7",
       {{.id = "a", .tags = {"t"}, .folders = {"f"}},
        {.id = "b", .tags = {"t"}, .folders = {"f"}, .star = 0},
        {.id = "c", .tags = {"t"}, .folders = {"f"}, .star = 3},
        {.id = "d", .tags = {"t"}, .folders = {"f"}, .star = 5},
        {.id = "e", .tags = {"t"}, .folders = {"f"}, .star = 7}},
       {.folderCounts = counts({{"f", 5}}),
        .tagCounts = counts({{"t", 5}}),
        .starCounts = {2, 0, 0, 1, 0, 2},
        .activeCount = 5},
       0},
      {"folder listed twice counts twice",
       {{.id = "a", .tags = {"x", "y"}, .folders = {"f", "g", "f"}}},
       {.folderCounts = counts({{"f", 2}, {"g", 1}}),
        .tagCounts = counts({{"x", 1}, {"y", 1}}),
        .starCounts = {1, 0, 0, 0, 0, 0},
        .activeCount = 1},
       0},
      {"unfiled and untagged",
       {{.id = "a"}, {.id = "b", .tags = {"t"}}, {.id = "c", .folders = {"f"}}, {.id = "d", .deleted = true}},
       {.folderCounts = counts({{"f", 1}}),
        .tagCounts = counts({{"t", 1}}),
        .starCounts = {3, 0, 0, 0, 0, 0},
        .activeCount = 3,
        .unfiledCount = 2,
        .untaggedCount = 2,
        .trashCount = 1},
       0},
      {"ids that name no folder leave an item unfiled",
       {{.id = "a", .folders = {"gone"}}, {.id = "b", .folders = {"gone", "f"}}, {.id = "c", .folders = {"gone"}, .deleted = true}},
       {.folderCounts = counts({{"f", 1}, {"gone", 2}}),
        .starCounts = {2, 0, 0, 0, 0, 0},
        .activeCount = 2,
        .unfiledCount = 1,
        .untaggedCount = 2,
        .trashCount = 1},
       0},
      {"sizes saturate",
       {{.id = "a", .size = UINT64_MAX - 1}, {.id = "b", .size = 5}, {.id = "c", .deleted = true, .size = 7}},
       {.starCounts = {2, 0, 0, 0, 0, 0}, .activeCount = 2, .unfiledCount = 2, .untaggedCount = 2, .trashCount = 1},
       UINT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ItemPtr> items;
    for (const auto& s : c.items) items.push_back(item(s));
    records::RootMetadata root;
    // Every case sees folders f and g, so "gone" names no folder of the tree.
    root.folders = {folder("f", "F"), folder("g", "G")};
    const LibraryState state = build(items, root);
    EXPECT_EQ(state.stats, c.want);
    EXPECT_EQ(state.totalSize, c.total_size);

    // Removing every item with the record that added it leaves nothing behind.
    LibraryStats stats = state.stats;
    // Removal passes false with the same folder names; ending at the default stats shows that keys
    // whose count reaches zero are erased, not left at 0.
    for (const auto& i : items) update_library_stats(stats, state.folderNames, i->meta, false);
    EXPECT_EQ(stats, LibraryStats{});
  }
}

TEST(LibraryStats, KeysAppearAndDisappearWithTheirCounts) {
  LibraryStats stats;
  const rules::FolderNameMap names = {{"f", "F"}};
  // Listing f twice makes this item add 2 to f, but its tag t only once.
  const ItemPtr twice = item({.id = "a", .tags = {"t"}, .folders = {"f", "f"}});
  const ItemPtr once = item({.id = "b", .tags = {"t"}, .folders = {"f"}});
  update_library_stats(stats, names, twice->meta, true);
  update_library_stats(stats, names, once->meta, true);
  // 2 from the first item plus 1 from the second.
  EXPECT_EQ(stats.folderCounts, counts({{"f", 3}}));

  // Removing the first item takes f from 3 to 1 and t from 2 to 1.
  update_library_stats(stats, names, twice->meta, false);
  EXPECT_EQ(stats.folderCounts, counts({{"f", 1}}));
  EXPECT_EQ(stats.tagCounts, counts({{"t", 1}}));
  update_library_stats(stats, names, once->meta, false);
  EXPECT_TRUE(stats.folderCounts.empty());
  EXPECT_TRUE(stats.tagCounts.empty());

  // A removal of a key that is not there changes nothing.
  CountMap map = counts({{"x", 2}});
  // The missing key is neither inserted nor taken below zero.
  adjust_key_count(map, "missing", false);
  EXPECT_EQ(map, counts({{"x", 2}}));
  // Two decrements from 2 reach zero, and the key is erased.
  adjust_key_count(map, "x", false);
  adjust_key_count(map, "x", false);
  EXPECT_TRUE(map.empty());
}

// ---- order and index

TEST(LibraryState, SortsNewestFirstStablyAndIndexesTheLaterDuplicate) {
  // Sorted by lastModified descending, then modificationTime descending, keeping input order on
  // full ties: 7, 6, then the three with 5, where mtime 9 leads and the two ties keep their order,
  // then 2, 1 and −3. The mtime 50 of old does not lift it past a larger lastModified.
  LibraryState state = build({
      dated("old", 1, 50),
      dated("tie-first", 5, 1),
      dated("newer-mtime", 5, 9),
      dated("tie-second", 5, 1),
      dated("negative", -3, 0),
      dated("newest", 7, 0),
      dated("dup", 6, 0),
      dated("dup", 2, 0),
  });
  EXPECT_EQ(ids_of(state), (std::vector<std::string>{"newest", "dup", "newer-mtime", "tie-first", "tie-second",
                                                     "dup", "old", "negative"}));
  // Eight items but seven ids, since dup appears twice.
  EXPECT_EQ(state.itemIndex.size(), 7u);
  // The id index keeps the later position of a repeated id: dup sits at 1 and 5, and 5 is kept.
  EXPECT_EQ(state.itemIndex.at("dup"), 5u);
  // Each indexed position must hold an item with that id.
  for (const auto& [id, pos] : state.itemIndex) EXPECT_EQ(state.items[pos]->meta.id, id);
  // One search-key entry per item, in item order.
  EXPECT_EQ(state.searchKeys.size(), state.items.size());
}

TEST(LibraryState, FreshStateCarriesItsFlags) {
  // Wall-clock milliseconds are taken before and after the build, and scannedAt must fall between
  // them.
  const int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  records::RootMetadata root;
  root.applicationVersion = "4.0";
  // true here is the restored-from-backup flag, which the state carries unchanged.
  LibraryState state = build_library_state("/nonexistent/kavix-library", root, true, {});
  const int64_t after = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  EXPECT_TRUE(state.restoredFromBackup);
  EXPECT_FALSE(state.indexPending);
  EXPECT_FALSE(state.indexDirty);
  // A fresh state starts at revision 0 with no index work pending or dirty.
  EXPECT_EQ(state.revision, 0u);
  EXPECT_EQ(state.rootMetadata, root);
  EXPECT_GE(state.scannedAt, before);
  EXPECT_LE(state.scannedAt, after);
}

// ---- search keys

TEST(SearchKeys, LowerCaseFormOnlyWhereItDiffers) {
  struct Case {
    const char* text;
    // nullopt means lower-casing would change nothing, so no separate key is kept.
    std::optional<std::string> want;
  };
  // Besides the marked cases: text that is already lower case, or has no case, gets no key. Full
  // Unicode case mapping applies, so one character may become two. Any input that is not valid
  // UTF-8 gets no key, even when ASCII capitals sit beside the broken bytes.
  const Case cases[] = {
      {"", std::nullopt},
      {"abc123-_. ", std::nullopt},
      {"Photo", "photo"},
      {"ABC DEF", "abc def"},
      {"ΟΔΟΣ", "οδος"},                    // final sigma at the end, small sigma inside
      {"ΣΟΦΟΣ ΝΟΣ", "σοφος νος"},           // final sigma ends every word
      {"ÉCOLE Ünd Å", "école ünd å"},
      {"école", std::nullopt},             // non-ASCII, already lower case
      {"日本語", std::nullopt},
      {"İ", "i\xCC\x87"},                   // full mapping: one character to two
      {"ẞ", "ß"},
      // Chinese, kana and full-width punctuation have no case; the ASCII around them still does.
      {"森林_Final_海报。，", "森林_final_海报。，"},
      {"カタカナ（Ｘ）", "カタカナ（ｘ）"},     // full-width capitals do have case
      {"ｆｕｌｌ！［］｛｝", std::nullopt},
      {"森林_final_海报", std::nullopt},
      {"森林Σ", "森林σ"},                    // Greek among them is lower-cased in full
      {"森林ΟΔΟΣ", "森林οδος"},
      {"森\xE6\x9E" "ABC", std::nullopt},      // not valid UTF-8: left as it is
      {"ABC\xE6", std::nullopt},
      {"\xEF\xBC", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lowercase_search_key(c.text), c.want);
  }
}

// x (lastModified 1) sorts after y (2), so its keys must sit at index 1.
TEST(SearchKeys, BuiltPerItemInTheSortedOrder) {
  ItemRecord r;
  r.meta.id = "x";
  r.meta.lastModified = 1;
  r.meta.name = "Sunset";
  r.meta.annotation = "plain";
  r.meta.url = "HTTPS://Example.com";
  r.meta.tags = {"Sky", "sea"};
  ItemPtr plain = dated("y", 2, 0);
  LibraryState state = build({std::make_shared<const ItemRecord>(r), plain});
  ASSERT_EQ(ids_of(state), (std::vector<std::string>{"y", "x"}));
  // y has no texts, so every key is absent.
  EXPECT_EQ(state.searchKeys[0], ItemSearchKeys{});
  // Field order is tags, name, annotation, url. Sky becomes sky, while sea, already lower case,
  // has no key; plain has none; the URL is lower-cased in full.
  const ItemSearchKeys want{{"sky", std::nullopt}, "sunset", std::nullopt, "https://example.com"};
  EXPECT_EQ(state.searchKeys[1], want);
}

// Keys of every shape, set and replaced in turn, read back as they were
// given: none at all, keys among none, long keys, many tags, no tags.
TEST(SearchKeys, StoreGivesBackWhatWasPutIn) {
  // Builds keys in field order: tags, name, annotation, url.
  auto keys = [](std::vector<std::optional<std::string>> tags, std::optional<std::string> name,
                 std::optional<std::string> annotation, std::optional<std::string> url) {
    return ItemSearchKeys{std::move(tags), std::move(name), std::move(annotation), std::move(url)};
  };
  // The eight shapes cover no keys, absent tags only, name only, a URL of over 300 bytes, mixed
  // tags, empty strings, 40 tags, and a tag with an embedded NUL kept by its explicit length of 8.
  const std::vector<ItemSearchKeys> shapes = {
      keys({}, std::nullopt, std::nullopt, std::nullopt),
      keys({std::nullopt, std::nullopt, std::nullopt}, std::nullopt, std::nullopt, std::nullopt),
      keys({}, "name", std::nullopt, std::nullopt),
      keys({}, std::nullopt, std::nullopt, "https://example.com/" + std::string(300, 'x')),
      keys({std::nullopt, "tag", std::nullopt}, std::nullopt, "note", std::nullopt),
      keys({"", std::nullopt}, "", std::nullopt, std::nullopt),  // an empty key is still a key
      keys(std::vector<std::optional<std::string>>(40, std::string("many")), "a", "b", "c"),
      keys({std::string("with\0nul", 8)}, std::nullopt, std::nullopt, std::nullopt),
  };
  SearchKeyStore store;
  std::vector<ItemSearchKeys> want;
  // Four rounds of the eight shapes give 32 entries.
  for (size_t round = 0; round < 4; ++round) {
    for (const auto& k : shapes) {
      store.push_back(k);
      want.push_back(k);
    }
  }
  // Replacing every entry many times turns most bytes dead, which compacts the store.
  for (size_t round = 0; round < 6; ++round) {
    for (size_t i = 0; i < want.size(); ++i) {
      // Entry i takes shape (i + round) mod 8, so every entry changes in every round; after round
      // 5, entry 0 holds shape 5.
      want[i] = shapes[(i + round) % shapes.size()];
      store.set(i, want[i]);
    }
  }
  ASSERT_EQ(store.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(store[i], want[i]);
    // Slots 0, 1 and 2 read name, annotation and url; slot 3 + t reads tag t.
    EXPECT_EQ(store.key(i, 0), want[i].name);
    EXPECT_EQ(store.key(i, 1), want[i].annotation);
    EXPECT_EQ(store.key(i, 2), want[i].url);
    // Runs one past the last tag, where the slot must read as absent.
    for (size_t t = 0; t <= want[i].tags.size(); ++t) {
      const std::optional<std::string_view> tag =
          t < want[i].tags.size() && want[i].tags[t] ? std::optional<std::string_view>(*want[i].tags[t]) : std::nullopt;
      EXPECT_EQ(store.key(i, 3 + t), tag) << "tag " << t;
    }
  }
  EXPECT_EQ(store.back(), want.back());
  // A copy compares equal to its source; setting entry 0 from shape 5 to shape 2 must make them
  // differ.
  SearchKeyStore copy = store;
  EXPECT_TRUE(copy == store);
  copy.set(0, shapes[2]);
  EXPECT_FALSE(copy == store);
}

// ---- folders and smart folders

records::Folder folder(std::string id, std::string name, std::vector<records::Folder> children) {
  // Builds a folder node with id, name and children and nothing else set.
  records::Folder f;
  f.id = std::move(id);
  f.name = std::move(name);
  f.children = std::move(children);
  return f;
}

TEST(FolderNames, EveryNamedFolderOfTheTree) {
  rules::FolderNameMap names;
  // The nameless folder has an empty id and adds no entry, but its child c still does. The second
  // a comes later and replaces the first name.
  build_folder_name_map({folder("a", "A", {folder("", "nameless", {folder("c", "C")})}), folder("a", "A again")},
                        names);
  EXPECT_EQ(names, (rules::FolderNameMap{{"a", "A again"}, {"c", "C"}}));
}

// parent stays unset unless given, so nesting alone decides it.
records::SmartFolder smart(std::string id, std::string name, std::vector<records::SmartFolder> children = {},
                           std::optional<std::string> parent = std::nullopt) {
  records::SmartFolder f;
  f.id = std::move(id);
  f.name = std::move(name);
  f.children = std::move(children);
  f.parent = std::move(parent);
  f.imageCount = 99;  // never trusted: the state counts for itself
  return f;
}

TEST(SmartFolderIndex, FlattensWithParentsAndCountsEveryNode) {
  records::RootMetadata root;
  // Five distinct ids: top, kid, grandkid, moved and stored; kid appears a second time at the
  // root.
  root.smartFolders = {
      smart("top", "Top", {smart("kid", "Kid", {smart("grandkid", "Grandkid")}), smart("moved", "Moved", {}, "elsewhere")}),
      smart("stored", "Stored parent", {}, "top"),
      smart("kid", "Kid again"),
  };
  // One active and one deleted item; neither can match a smart folder without conditions.
  const LibraryState state = build({item({.id = "a"}), item({.id = "b", .deleted = true})}, root);

  const auto& map = state.smartFoldersById;
  // Five entries: the repeated kid folds into one.
  ASSERT_EQ(map.size(), 5u);
  // A root node has no parent. A nested one takes its parent from the tree, unless it stores its
  // own, as moved and stored do.
  EXPECT_EQ(map.at("top").parent, std::nullopt);
  EXPECT_EQ(map.at("grandkid").parent, "kid");
  EXPECT_EQ(map.at("moved").parent, "elsewhere");
  EXPECT_EQ(map.at("stored").parent, "top");
  // The later of two smart folders with one id wins, and keeps its own children.
  EXPECT_EQ(map.at("kid").name, "Kid again");
  // The map entry for top keeps its nested children as written.
  EXPECT_EQ(map.at("top").children.size(), 2u);

  // Every node, at every depth, carries its id's count: 0, as a smart folder
  // without conditions matches nothing.
  for (const auto& [id, f] : map) EXPECT_EQ(f.imageCount, 0u) << id;
  // The counted copy keeps all three root nodes, the repeated kid included.
  ASSERT_EQ(state.countedSmartFolders.size(), 3u);
  EXPECT_EQ(state.countedSmartFolders[0].imageCount, 0u);
  EXPECT_EQ(state.countedSmartFolders[0].children[0].children[0].imageCount, 0u);
  EXPECT_EQ(state.countedSmartFolders[2].imageCount, 0u);
  // The stored tree stays as read.
  EXPECT_EQ(state.rootMetadata.smartFolders, root.smartFolders);
  // The counted copy changes only counts; names stay as stored.
  EXPECT_EQ(state.countedSmartFolders[0].children[0].children[0].name, "Grandkid");
}

TEST(SmartFolderIndex, CountsReachEveryNodeByItsId) {
  std::vector<records::SmartFolder> tree = {
      smart("a", "A", {smart("b", "B", {smart("a", "A nested")})}),
      smart("c", "C, not counted"),
  };
  // Counts are looked up by id at every depth: both a nodes get 3, b gets 5, and c, absent from
  // the map, gets 0 in place of the stored 99.
  write_smart_folder_counts(tree, {{"a", 3}, {"b", 5}});
  EXPECT_EQ(tree[0].imageCount, 3u);
  EXPECT_EQ(tree[0].children[0].imageCount, 5u);
  EXPECT_EQ(tree[0].children[0].children[0].imageCount, 3u);
  EXPECT_EQ(tree[1].imageCount, 0u);

  rules::SmartFolderMap map;
  // Flattening folds the two a nodes into one entry.
  flatten_smart_folders(tree, std::nullopt, map);
  const LibraryState state = build({item({.id = "x"})});
  // The result has an entry for every flattened id, zero included: here a, b and c.
  const auto counted = count_smart_folder_items(map, state.items, state.rule_context());
  EXPECT_EQ(counted, (std::unordered_map<std::string, uint64_t>{{"a", 0}, {"b", 0}, {"c", 0}}));
}

// ---- the parallel build against an item-by-item one

// A library of `n` items whose texts, times and counts vary: ties in the
// sort keys, repeated ids, texts with and without lower-case keys, items in
// the trash, sizes that saturate the total.
std::vector<ItemPtr> random_items(size_t n, uint32_t seed) {
  // The seed is fixed per call, so a failing size reproduces the same items.
  std::mt19937 rng(seed);
  auto pick = [&](size_t k) { return static_cast<size_t>(rng() % k); };
  const std::vector<std::string> words = {"sky", "Sky", "ΟΔΟΣ", "森林", "海报_Final", "İstanbul", "ｆｕｌｌ", "",
                                          "poster", "ÉCOLE", "カタカナ（Ｘ）", "x\xE6Y"};
  const std::vector<std::string> folders = {"f1", "f2", "f3", "f4"};
  std::vector<ItemPtr> items;
  items.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    ItemRecord r;
    // Roughly one item in 50 reuses an earlier id. The i > 0 check also keeps pick from taking a
    // modulus by zero.
    r.meta.id = pick(50) == 0 && i > 0 ? items[pick(i)]->meta.id : "id" + std::to_string(i);
    r.meta.name = words[pick(words.size())] + std::to_string(i);
    r.meta.annotation = pick(3) == 0 ? words[pick(words.size())] : "";
    r.meta.url = pick(4) == 0 ? "HTTPS://Example.com/" + std::to_string(i) : "";
    for (size_t t = pick(4); t > 0; --t) r.meta.tags.push_back(words[pick(words.size())]);
    for (size_t f = pick(3); f > 0; --f) r.meta.folders.push_back(folders[pick(folders.size())]);
    r.meta.isDeleted = pick(10) == 0;
    if (pick(2) == 0) r.meta.star = static_cast<uint32_t>(pick(8));
    // About one item in 1000 has size UINT64_MAX / 3. Three such sizes reach UINT64_MAX exactly,
    // so any further size saturates the total.
    r.meta.size = pick(1000) == 0 ? UINT64_MAX / 3 : pick(5000);
    // lastModified in −5..34 and modificationTime in 0..2 give many full ties, which exercise the
    // stable order.
    r.meta.lastModified = static_cast<int64_t>(pick(40)) - 5;
    r.meta.modificationTime = static_cast<int64_t>(pick(3));
    r.infoDir = "/lib/images/" + r.meta.id + ".info";
    items.push_back(std::make_shared<const ItemRecord>(std::move(r)));
  }
  return items;
}

TEST(LibraryState, ParallelBuildEqualsItemByItemBuild) {
  records::Folder alpha = folder("f1", "Alpha");
  records::Folder beta = folder("f2", "Beta", {folder("f3", "Alpha two")});
  // The smart folder matches by folder name through a regex rule, so its count depends on both the
  // folder-name map and the compiled rule patterns.
  records::SmartFolder by_folder = smart("by-folder", "In an Alpha folder");
  records::Rule rule;
  rule.property = "folderName";
  rule.method = "regex";
  rule.value = json::Value("^alpha");
  by_folder.conditions = {{{rule}, "AND", std::nullopt}};
  records::RootMetadata root;
  root.folders = {alpha, beta};
  root.smartFolders = {by_folder};

  // Sizes run from an empty library and a single item up to tens of thousands of items.
  for (const size_t n : {size_t{0}, size_t{1}, size_t{2047}, size_t{9001}, size_t{70001}}) {
    SCOPED_TRACE(n);
    const std::vector<ItemPtr> items = random_items(n, static_cast<uint32_t>(n) + 7);
    const LibraryState state = build(items, root);

    std::vector<ItemPtr> sorted = items;
    // The reference order uses the same two keys, stable on ties.
    std::stable_sort(sorted.begin(), sorted.end(), [](const ItemPtr& a, const ItemPtr& b) {
      if (a->meta.lastModified != b->meta.lastModified) return a->meta.lastModified > b->meta.lastModified;
      return a->meta.modificationTime > b->meta.modificationTime;
    });
    ASSERT_EQ(state.items, sorted);

    LibraryState want;
    want.items = sorted;
    build_folder_name_map(root.folders, want.folderNames);
    for (size_t i = 0; i < sorted.size(); ++i) {
      // The reference adds each item in sorted order, and insert_or_assign lets the later
      // duplicate id win, as the index requires.
      update_library_stats(want.stats, want.folderNames, sorted[i]->meta, true);
      want.totalSize = add_size_saturating(want.totalSize, sorted[i]->meta.size);
      want.itemIndex.insert_or_assign(sorted[i]->meta.id, i);
      want.searchKeys.push_back(search_keys_of(sorted[i]->meta));
    }
    // The search text is rebuilt from the reference keys, so its bytes and regions can be
    // compared.
    rebuild_search_text(want);
    rules::SmartFolderMap map;
    flatten_smart_folders(root.smartFolders, std::nullopt, map);
    // The compiled rule patterns go into the reference state before its rule context is used for
    // counting.
    want.rulePatterns = rules::build_rule_regex_cache(map);
    const auto counts = count_smart_folder_items(map, sorted, want.rule_context());
    // The larger libraries must hit the rule at all, so the count comparison below is not just
    // zero against zero.
    if (n > 1000) {
      EXPECT_GT(counts.at("by-folder"), 0u);
    }

    EXPECT_EQ(state.stats, want.stats);
    EXPECT_EQ(state.totalSize, want.totalSize);
    EXPECT_EQ(state.itemIndex, want.itemIndex);
    EXPECT_TRUE(state.searchKeys == want.searchKeys);
    EXPECT_EQ(state.searchText.text, want.searchText.text);
    ASSERT_EQ(state.searchText.regions.size(), want.searchText.regions.size());
    for (size_t r = 0; r < want.searchText.regions.size(); ++r) {
      ASSERT_EQ(state.searchText.regions[r].start, want.searchText.regions[r].start) << r;
      ASSERT_EQ(state.searchText.regions[r].item, want.searchText.regions[r].item) << r;
    }
    EXPECT_EQ(state.searchText.regionOf, want.searchText.regionOf);
    // A freshly built search text holds no dead bytes from replaced entries.
    EXPECT_EQ(state.searchText.deadBytes, 0u);
    // The count appears both in the flat map and in the counted tree.
    EXPECT_EQ(state.smartFoldersById.at("by-folder").imageCount, counts.at("by-folder"));
    EXPECT_EQ(state.countedSmartFolders.at(0).imageCount, counts.at("by-folder"));
  }
}

// A replaced state is freed behind the caller's back: the records it alone
// held go, and one it shares with the new state stays.
TEST(LibraryState, ReleasedStateIsFreedInTheBackground) {
  std::vector<ItemPtr> items = random_items(500, 3);
  // Weak pointers observe each record's lifetime without extending it.
  std::vector<std::weak_ptr<const ItemRecord>> watched;
  for (const auto& i : items) watched.emplace_back(i);
  // Holds one record, which must outlive the released state.
  const ItemPtr kept = items.front();
  LibraryState old = build(std::move(items));
  // Leaves the moved-from vector empty, so this scope keeps no other reference.
  items.clear();
  release_in_background(std::move(old));
  auto alive = [&] {
    size_t n = 0;
    for (const auto& w : watched) n += !w.expired();
    return n;
  };
  // Bounded: a release that never happens fails here instead of hanging.
  for (int i = 0; i < 10000 && alive() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Only the held record survives.
  EXPECT_EQ(alive(), 1u);
  EXPECT_FALSE(watched.front().expired());
  // A use count of 1 shows the released state also dropped its share of the kept record.
  EXPECT_EQ(kept.use_count(), 1);
}

// ---- tags.json

TEST(LibraryState, TagListsFromTheTagsFile) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::vector<std::string> history, starred;
  };
  // Every unusable file (missing, unparsable, not UTF-8 or of the wrong shape) leaves both lists
  // empty, and the build does not fail.
  const Case cases[] = {
      {"valid", R"({"historyTags":["a","b"],"starredTags":["s"]})", {"a", "b"}, {"s"}},
      {"missing", std::nullopt, {}, {}},
      {"not JSON", "{history", {}, {}},
      {"not UTF-8", "{\"historyTags\":[\"\xff\"]}", {}, {}},
      {"wrong shape", R"({"historyTags":5})", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The missing case writes nothing.
    if (c.file) dir.write("tags.json", *c.file);
    const LibraryState state = build_library_state(dir.path.string(), {}, false, {});
    EXPECT_EQ(state.historyTags, c.history);
    EXPECT_EQ(state.starredTags, c.starred);
  }
  // A folder in place of the file is no file.
  TempDir dir;
  // A directory named tags.json.
  fs::create_directories(dir.path / "tags.json");
  const LibraryState state = build_library_state(dir.path.string(), {}, false, {});
  EXPECT_TRUE(state.historyTags.empty());
}

// The library still opens with empty tag lists, but a tags.json that is there
// and cannot be used is not dropped without a word; a missing one is.
TEST(LibraryState, AnUnusableTagsFileIsLogged) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* reason;  // in the log line; nullptr: no line at all
  };
  // Missing and valid files log nothing. A directory and each unparsable file give one line with
  // its own reason text.
  const Case cases[] = {
      {"missing", [](const fs::path&) {}, nullptr},
      {"valid", [](const fs::path& p) { std::ofstream(p) << R"({"historyTags":["a"]})"; }, nullptr},
      {"folder", [](const fs::path& p) { fs::create_directories(p); }, "不是普通文件"},
      {"not JSON", [](const fs::path& p) { std::ofstream(p) << "{history"; }, "无法解析 "},
      {"not UTF-8", [](const fs::path& p) { std::ofstream(p) << "{\"historyTags\":[\"\xff\"]}"; }, "无法解析 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path tags = dir.path / "tags.json";
    c.make(tags);
    ::testing::internal::CaptureStderr();
    const LibraryState state = build_library_state(dir.path.string(), {}, false, {});
    // Everything written to standard error during the build.
    const std::string log = ::testing::internal::GetCapturedStderr();
    if (!c.reason) {
      EXPECT_EQ(log, "");
      continue;
    }
    EXPECT_TRUE(state.historyTags.empty());
    const std::string head = "[kavix] 标签文件不可用，已按无标签打开：";
    // The line must start with the fixed heading, name the file path and the reason, and hold the
    // only newline.
    EXPECT_EQ(log.substr(0, head.size()), head) << log;
    EXPECT_NE(log.find(tags.native()), std::string::npos) << log;
    EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  }
}

}  // namespace
}  // namespace kavix::library
