/*
 * Tests the incremental changes to a LibraryState: replace_item, load_item and
 * apply_root_metadata, each compared with what build_library_state would compute. Most tests build
 * a state from in-memory records under "/lib", apply one change and compare revision, stats,
 * totalSize, search keys and positions with a copy taken before. load_item reads metadata.json
 * from disk, so its tests write real item folders through TempLibrary. The last test applies 300
 * random changes and, after each one, checks through expect_consistent that every derived part
 * equals a fresh build over the same shared records.
 */
#include "library/changes.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "library/listing.hpp"
#include "library/scan.hpp"

namespace kavix::library {
namespace {

namespace fs = std::filesystem;

// Owns a unique folder under the system temp directory for the test's lifetime. Items live at
// root/images/<id>.info/metadata.json, the layout that read_item_metadata and load_item read.
struct TempLibrary {
  fs::path root;
  TempLibrary() {
    std::string tmpl = (fs::temp_directory_path() / "kavix-changes-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so tmpl must be a writable buffer rather than
    // a temporary; the filled-in name becomes the root.
    root = ::mkdtemp(tmpl.data());
  }
  ~TempLibrary() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(root, ec);
  }
  fs::path folder_of(const std::string& id) const { return root / "images" / (id + ".info"); }
  void write_raw(const fs::path& folder, const std::string& bytes) const {
    fs::create_directories(folder);
    std::ofstream(folder / "metadata.json", std::ios::binary) << bytes;
  }
  // An empty folder_id writes under the item's own id. Passing another id creates a folder whose
  // name disagrees with the id inside it, or names a folder for metadata that has no id.
  void write_item(const records::ItemMeta& meta, const std::string& folder_id = {}) const {
    std::string json;
    // Serialised with the library's own writer, so the file holds exactly what the reader expects
    // to parse.
    records::ser_item_meta_json(meta, json);
    write_raw(folder_of(folder_id.empty() ? meta.id : folder_id), json);
  }
  // A failed read is reported as a test failure with the error's text before the record is wrapped
  // as a shared const ItemPtr.
  ItemPtr read(const std::string& id) const {
    auto record = read_item_metadata(folder_of(id).string());
    EXPECT_TRUE(record) << record.error().display();
    return std::make_shared<const ItemRecord>(std::move(*record));
  }
};

// 13-byte ids, as item folders are named.
std::string item_id(int n) {
  // Worked example: item_id(7) is "ITEM" followed by eight zeros and "7", 13 bytes in all. n must
  // have at most nine digits.
  std::string digits = std::to_string(n);
  return "ITEM" + std::string(9 - digits.size(), '0') + digits;
}

// Minimal metadata. Higher lastModified comes first in the built state: "new" at 5 sits before
// "old" at 1 in KeepsPositionAndChoosesTheMainFile.
records::ItemMeta meta_of(const std::string& id, int64_t last_modified) {
  records::ItemMeta m;
  m.id = id;
  m.name = "Item " + id;
  m.ext = "png";
  m.lastModified = last_modified;
  return m;
}

// A record that looks scanned: infoDir under /lib/images and a present stamp. This lets tests see
// when a change clears the stamp.
ItemPtr record_of(records::ItemMeta meta) {
  ItemRecord r;
  r.infoDir = "/lib/images/" + meta.id + ".info";
  r.meta = std::move(meta);
  ItemStamp stamp;
  // Only the directory length is set. Any present stamp is enough for the checks on stamp.
  stamp.directory.len = 1;
  r.stamp = stamp;
  return std::make_shared<const ItemRecord>(std::move(r));
}

// ---- replace_item

TEST(ReplaceItem, AnnotationOnlyRecomputesThatItemsKeys) {
  records::ItemMeta a = meta_of("a", 2);
  a.tags = {"Sky"};
  a.folders = {"f"};
  a.star = 2;
  a.size = 10;
  // a (lastModified 2) is placed before b (1), so a is at position 0 and b at position 1 in items
  // and searchKeys.
  LibraryState state = build_library_state("/lib", {}, false, {record_of(a), record_of(meta_of("b", 1))});
  // A value copy that shares the same ItemPtr records. The test can then prove that replace_item
  // swaps in a new record instead of mutating the shared one.
  const LibraryState before = state;

  records::ItemMeta changed = a;
  changed.annotation = "Seen AT Dusk";
  ASSERT_TRUE(replace_item(state, "a", changed));

  // Only the annotation changed, so stats and totalSize stay the same. Each successful replace
  // advances the revision by exactly one.
  EXPECT_EQ(state.revision, before.revision + 1);
  EXPECT_EQ(state.stats, before.stats);
  EXPECT_EQ(state.totalSize, 10u);
  // Search keys are lower-cased, so "Seen AT Dusk" becomes "seen at dusk". Only a's keys are
  // recomputed; b's at position 1 stay equal.
  EXPECT_EQ(state.searchKeys[0].annotation, "seen at dusk");
  EXPECT_EQ(state.searchKeys[0].tags, before.searchKeys[0].tags);
  EXPECT_EQ(state.searchKeys[1], before.searchKeys[1]);
  EXPECT_EQ(state.items[0]->meta, changed);
  EXPECT_FALSE(state.items[0]->stamp);  // the next rescan reads the folder again
  EXPECT_EQ(state.items[0]->infoDir, before.items[0]->infoDir);
  // The old record is untouched for whoever still shares it.
  EXPECT_EQ(before.items[0]->meta, a);
  EXPECT_TRUE(before.items[0]->stamp);
}

TEST(ReplaceItem, MovingToTheTrashMovesItsContribution) {
  records::ItemMeta a = meta_of("a", 1);
  a.tags = {"t"};
  // The folder is listed twice. After trashing and restoring, the stats must still equal a fresh
  // build, however that build counts the duplicate.
  a.folders = {"f", "f"};
  a.star = 4;
  a.size = 100;
  LibraryState state = build_library_state("/lib", {}, false, {record_of(a)});

  records::ItemMeta trashed = a;
  trashed.isDeleted = true;
  ASSERT_TRUE(replace_item(state, "a", trashed));
  // A trashed item counts only in trashCount, and its tag, folder and star contributions leave the
  // stats. Its size stays in totalSize, which remains 100.
  EXPECT_EQ(state.stats, (LibraryStats{.trashCount = 1}));
  EXPECT_EQ(state.totalSize, 100u);

  // Restoring the original metadata puts its contribution back exactly as a fresh build computes
  // it. Two successful replaces leave revision at 2.
  ASSERT_TRUE(replace_item(state, "a", a));
  EXPECT_EQ(state.stats, build_library_state("/lib", {}, false, {record_of(a)}).stats);
  EXPECT_EQ(state.revision, 2u);
}

// "new" (5) sorts before "old" (1), so old sits at position 1. Replacing it with lastModified 99
// must keep that position in items, itemIndex and the default listing.
TEST(ReplaceItem, KeepsPositionAndChoosesTheMainFile) {
  LibraryState state =
      build_library_state("/lib", {}, false, {record_of(meta_of("new", 5)), record_of(meta_of("old", 1))});
  records::ItemMeta newest = meta_of("old", 99);
  ASSERT_TRUE(replace_item(state, "old", newest));
  EXPECT_EQ(state.items[1]->meta.id, "old");
  EXPECT_EQ(state.itemIndex.at("old"), 1u);
  EXPECT_EQ(list_item_entries(state, {}).back().id, "old");
  // No main file path was given, and the record had none before, so filePath stays empty.
  EXPECT_EQ(state.items[1]->filePath, std::nullopt);

  // The optional fourth argument sets the main file path. A later replace without it keeps the
  // path already chosen.
  ASSERT_TRUE(replace_item(state, "old", newest, "/lib/images/old.info/renamed.png"));
  EXPECT_EQ(state.items[1]->filePath, "/lib/images/old.info/renamed.png");
  ASSERT_TRUE(replace_item(state, "old", newest));
  EXPECT_EQ(state.items[1]->filePath, "/lib/images/old.info/renamed.png");
}

// A missing id, or metadata whose id differs from the key, is refused. Revision, stats, total and
// the shared record itself all remain as they were.
TEST(ReplaceItem, RefusesAMissingItemOrAChangedId) {
  records::ItemMeta a = meta_of("a", 1);
  a.size = 5;
  LibraryState state = build_library_state("/lib", {}, false, {record_of(a)});
  const LibraryState before = state;

  records::ItemMeta other = meta_of("zzz", 1);
  other.size = 7;
  EXPECT_FALSE(replace_item(state, "zzz", other));
  EXPECT_FALSE(replace_item(state, "a", other));  // would rename the item in memory only
  EXPECT_EQ(state.revision, 0u);
  EXPECT_EQ(state.stats, before.stats);
  EXPECT_EQ(state.totalSize, before.totalSize);
  // Pointer equality: the very same record is still in place, not an equal copy.
  EXPECT_EQ(state.items[0], before.items[0]);
}

// totalSize saturates. (UINT64_MAX-1)+5 does not fit, so the build stores UINT64_MAX. Subtracting
// huge's old size from that would give 1, so after the replace the total is summed again from
// every item: 0+5 = 5.
TEST(ReplaceItem, SaturatedTotalIsSummedAgain) {
  records::ItemMeta huge = meta_of("huge", 2);
  huge.size = UINT64_MAX - 1;
  records::ItemMeta small = meta_of("small", 1);
  small.size = 5;
  LibraryState state = build_library_state("/lib", {}, false, {record_of(huge), record_of(small)});
  ASSERT_EQ(state.totalSize, UINT64_MAX);

  huge.size = 0;
  ASSERT_TRUE(replace_item(state, "huge", huge));
  EXPECT_EQ(state.totalSize, 5u);
}

// ---- load_item

TEST(LoadItem, AppendsTheNewItemLast) {
  TempLibrary lib;
  records::ItemMeta a = meta_of(item_id(1), 10);
  lib.write_item(a);
  LibraryState state = build_library_state(lib.root.string(), {}, false, {lib.read(a.id)});

  records::ItemMeta b = meta_of(item_id(2), 1);
  b.tags = {"Fresh"};
  b.size = 42;
  lib.write_item(b);
  // b was written after the state was built. load_item reads its folder from disk and appends it
  // at position 1, even though its lastModified of 1 is older than a's 10.
  ASSERT_TRUE(load_item(state, b.id));
  EXPECT_EQ(state.revision, 1u);
  EXPECT_EQ(state.itemIndex.at(b.id), 1u);
  EXPECT_EQ(state.totalSize, 42u);
  EXPECT_EQ(state.stats.tagCounts.at("Fresh"), 1u);
  EXPECT_EQ(state.searchKeys.back().tags.at(0), "fresh");
  EXPECT_EQ(state.items.back()->infoDir, lib.folder_of(b.id).string());
  // A record loaded by id carries no stamp, so the next rescan reads its folder again, as with
  // replace_item.
  EXPECT_FALSE(state.items.back()->stamp);
  const auto listed = list_item_entries(state, {});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed.back().id, b.id);

  // Present already: nothing happens, even when the folder has changed since.
  b.tags = {"Other"};
  lib.write_item(b);
  // An id already in itemIndex succeeds without rereading the folder. The revision and item count
  // stay the same, and the new tag "Other" is never picked up.
  ASSERT_TRUE(load_item(state, b.id));
  EXPECT_EQ(state.revision, 1u);
  EXPECT_EQ(state.items.size(), 2u);
}

// Metadata with an empty id, stored in folder ITEM000000003, is given the folder's id when loaded.
TEST(LoadItem, EmptyIdIsTakenFromTheFolder) {
  TempLibrary lib;
  LibraryState state = build_library_state(lib.root.string(), {}, false, {});
  records::ItemMeta nameless = meta_of("", 1);
  lib.write_item(nameless, item_id(3));
  ASSERT_TRUE(load_item(state, item_id(3)));
  EXPECT_EQ(state.items.at(0)->meta.id, item_id(3));
  EXPECT_EQ(state.itemIndex.at(item_id(3)), 0u);
}

// Every failing load must leave items, revision, itemIndex and the active count untouched. The
// final load of the 36-byte id shows the guard does not reject every id that is not 13 bytes long.
TEST(LoadItem, FailuresLeaveTheStateAsItWas) {
  TempLibrary lib;
  records::ItemMeta present = meta_of(item_id(1), 1);
  lib.write_item(present);
  LibraryState state = build_library_state(lib.root.string(), {}, false, {lib.read(present.id)});

  // A folder without metadata.json, one with a broken file, one that claims
  // the id of an item already open, and folders that a bad id would reach.
  fs::create_directories(lib.folder_of(item_id(2)));
  lib.write_raw(lib.folder_of(item_id(3)), "{\"id\":");
  // Folder ITEM000000004 holds present's metadata, whose id is ITEM000000001, so the id inside
  // disagrees with the folder name.
  lib.write_item(present, item_id(4));
  // The id contains a slash, so this creates a nested folder that such an id would reach.
  // load_item must refuse the id itself, not fail for lack of a folder.
  lib.write_item(meta_of("a/b0000000000", 1));
  lib.write_item(meta_of("short", 1));
  const std::string long_id(36, 'x');
  lib.write_item(meta_of(long_id, 1));  // 36 bytes is a valid id: the control case

  struct Case {
    std::string id;
    std::string message;
  };
  const fs::path missing = lib.folder_of(item_id(2)) / "metadata.json";
  const fs::path broken = lib.folder_of(item_id(3)) / "metadata.json";
  // The last id is 14 bytes ending in a byte that is not valid UTF-8. The error text shows it as
  // U+FFFD so the message remains valid text.
  const Case cases[] = {
      {item_id(2), "无法读取 " + missing.string()},
      {item_id(3), "无法解析 " + broken.string()},
      {item_id(4), "条目 ID 与目录不一致 " + (lib.folder_of(item_id(4)) / "metadata.json").string()},
      {"a/b0000000000", "无效的条目 ID a/b0000000000"},
      {"short", "无效的条目 ID short"},
      {std::string(13, 'x') + "\xff", "无效的条目 ID " + std::string(13, 'x') + "\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto r = load_item(state, c.id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(state.items.size(), 1u);
    EXPECT_EQ(state.revision, 0u);
    EXPECT_EQ(state.itemIndex.size(), 1u);
    EXPECT_EQ(state.stats.activeCount, 1u);
  }
  EXPECT_TRUE(load_item(state, long_id));
}

// ---- apply_root_metadata

TEST(ApplyRootMetadata, RebuildsNamesAndCountedSmartFolders) {
  // apply_root_metadata replaces the root record and rebuilds what derives from it. That covers
  // folder names, the smart-folder map (children included, with parent links) and the counted
  // smart-folder tree.
  records::RootMetadata first;
  records::Folder f;
  f.id = "f1";
  f.name = "First";
  first.folders = {f};
  LibraryState state = build_library_state("/lib", first, false, {record_of(meta_of("a", 1))});
  const LibraryStats stats = state.stats;

  records::RootMetadata second;
  f.id = "f2";
  f.name = "Second";
  second.folders = {f};
  records::SmartFolder sf;
  sf.id = "sf";
  sf.imageCount = 7;
  records::SmartFolder child;
  child.id = "child";
  child.imageCount = 3;
  sf.children = {child};
  second.smartFolders = {sf};
  second.applicationVersion = "2";
  // Only root-derived data changes here. Item stats do not depend on the root record, so they stay
  // as built.
  apply_root_metadata(state, second);

  EXPECT_EQ(state.revision, 1u);
  EXPECT_EQ(state.rootMetadata, second);
  EXPECT_EQ(state.folderNames, (rules::FolderNameMap{{"f2", "Second"}}));
  ASSERT_EQ(state.smartFoldersById.size(), 2u);
  EXPECT_EQ(state.smartFoldersById.at("child").parent, "sf");
  ASSERT_EQ(state.countedSmartFolders.size(), 1u);
  // Counts are recomputed from the items rather than copied from the record, so the stored 7 and 3
  // both become 0 here.
  EXPECT_EQ(state.countedSmartFolders[0].imageCount, 0u);
  EXPECT_EQ(state.countedSmartFolders[0].children.at(0).imageCount, 0u);
  // summarize_library reports the counted tree, not the counts stored in the root record.
  EXPECT_EQ(summarize_library(state).smartFolders, state.countedSmartFolders);
  EXPECT_EQ(state.stats, stats);
}

// ---- all changes together

void expect_consistent(const LibraryState& state) {
  // The reference state: a full rebuild over the same root record and the same shared records.
  // Every derived part of the changed state must equal it.
  const LibraryState fresh = build_library_state(state.root, state.rootMetadata, false, state.items);
  EXPECT_EQ(state.stats, fresh.stats);
  EXPECT_EQ(state.totalSize, fresh.totalSize);
  EXPECT_EQ(state.folderNames, fresh.folderNames);
  EXPECT_EQ(state.smartFoldersById, fresh.smartFoldersById);
  EXPECT_EQ(state.countedSmartFolders, fresh.countedSmartFolders);
  ASSERT_EQ(state.searchKeys.size(), state.items.size());
  ASSERT_EQ(state.itemIndex.size(), fresh.itemIndex.size());
  // Each indexed id must point at the very record the fresh build indexes under that id, and
  // within range of items.
  for (const auto& [id, pos] : state.itemIndex) {
    ASSERT_LT(pos, state.items.size());
    EXPECT_EQ(state.items[pos], fresh.items.at(fresh.itemIndex.at(id))) << id;
  }
  // The fresh build orders the same shared records; match them by identity.
  std::unordered_map<const ItemRecord*, size_t> at;
  // Position of each record by pointer, so per-position data can be compared even if the two
  // orders differ.
  for (size_t i = 0; i < state.items.size(); ++i) at[state.items[i].get()] = i;
  for (size_t j = 0; j < fresh.items.size(); ++j) {
    const size_t i = at.at(fresh.items[j].get());
    EXPECT_EQ(state.searchKeys[i], fresh.searchKeys[j]) << fresh.items[j]->meta.id;
    // searchText holds every item's text in one buffer addressed by position. of(i) is item i's
    // slice and must equal the rebuilt one.
    EXPECT_EQ(state.searchText.of(i), fresh.searchText.of(j)) << fresh.items[j]->meta.id;
  }
  // A query finds, through the search text with its dead regions, what the
  // per-item test finds.
  for (const char* query : {"red", "οδος", "x/", "ünd", "e"}) {
    // The queries cover a lower-case word, Greek, an umlaut, a slash from the URLs and a single
    // common letter. filter_items must return exactly the items item_matches accepts, in items
    // order.
    const ListParams params{.query = query};
    const PreparedListRequest request = prepare_list_request(state, params, true);
    std::vector<ItemPtr> want;
    for (size_t i = 0; i < state.items.size(); ++i)
      if (item_matches(state, request, i)) want.push_back(state.items[i]);
    EXPECT_EQ(filter_items(state, params, true), want) << query;
  }
}

TEST(LibraryChanges, AnySequenceMatchesAFreshBuild) {
  // A fixed seed makes the 300 steps repeatable. The words differ in case and script, so key
  // lower-casing is exercised.
  std::mt19937 rng(7);
  const std::vector<std::string> words = {"Red", "red", "ΟΔΟΣ", "blue", "f1", "f2", "Ünd"};
  auto pick = [&](const auto& list) { return list[rng() % list.size()]; };
  auto random_meta = [&](const std::string& id) {
    records::ItemMeta m = meta_of(id, static_cast<int64_t>(rng() % 5));
    m.name = pick(words);
    m.annotation = rng() % 2 ? pick(words) : "";
    m.url = rng() % 3 ? "" : "HTTP://X/" + pick(words);
    for (size_t n = rng() % 3; n > 0; --n) m.tags.push_back(pick(words));
    for (size_t n = rng() % 3; n > 0; --n) m.folders.push_back(pick(words));
    m.isDeleted = rng() % 4 == 0;
    if (rng() % 2) m.star = static_cast<uint32_t>(rng() % 8);
    // One size in ten lies within 2 of UINT64_MAX, so the total saturates often and must be summed
    // again after later changes.
    m.size = rng() % 10 == 0 ? UINT64_MAX - rng() % 3 : rng() % 1000;
    return m;
  };
  auto random_root = [&]() {
    records::RootMetadata root;
    for (size_t n = rng() % 3; n > 0; --n) {
      records::Folder f;
      f.id = pick(words);
      f.name = pick(words);
      root.folders.push_back(f);
    }
    for (size_t n = rng() % 3; n > 0; --n) {
      records::SmartFolder s;
      s.id = pick(words);
      if (rng() % 2) {
        records::SmartFolder c;
        c.id = pick(words);
        s.children.push_back(c);
      }
      root.smartFolders.push_back(s);
    }
    return root;
  };

  TempLibrary lib;
  constexpr int kPool = 12;
  std::vector<ItemPtr> initial;
  // All 12 folders exist on disk but only the first 6 start in the state, so load_item meets both
  // absent and present ids.
  for (int n = 0; n < kPool; ++n) {
    lib.write_item(random_meta(item_id(n)));
    if (n < kPool / 2) initial.push_back(lib.read(item_id(n)));
  }
  LibraryState state = build_library_state(lib.root.string(), random_root(), false, initial);
  expect_consistent(state);

  for (int step = 0; step < 300; ++step) {
    SCOPED_TRACE(step);
    const uint64_t revision = state.revision;
    // Replace succeeds only for present ids. Load always succeeds but bumps the revision only when
    // it adds an item. New root metadata always bumps it.
    switch (rng() % 3) {
      case 0: {
        const std::string id = item_id(static_cast<int>(rng() % kPool));
        const bool present = state.itemIndex.contains(id);
        EXPECT_EQ(replace_item(state, id, random_meta(id)), present);
        EXPECT_EQ(state.revision, revision + (present ? 1 : 0));
        break;
      }
      case 1: {
        const std::string id = item_id(static_cast<int>(rng() % kPool));
        const bool present = state.itemIndex.contains(id);
        ASSERT_TRUE(load_item(state, id));
        EXPECT_EQ(state.revision, revision + (present ? 0 : 1));
        break;
      }
      default:
        apply_root_metadata(state, random_root());
        EXPECT_EQ(state.revision, revision + 1);
    }
    expect_consistent(state);
    // Stop at the first fatal mismatch so one broken step does not cascade through the remaining
    // steps.
    if (HasFatalFailure()) return;
  }
  // None of these changes removes an item, and the test expects every pool id to have been loaded
  // by the end.
  EXPECT_EQ(state.items.size(), static_cast<size_t>(kPool));
}

}  // namespace
}  // namespace kavix::library
