/*
 * Checks how listing requests select, order and write items from a LibraryState: the precedence
 * among smart folder, folder, tag and view, and the trimmed, lower-cased query. It checks that
 * list_item_entries and filter_items agree with the per-item item_matches test, and how unfiled
 * items change with the folder tree. It also compares the JSON writer with write_item_list and
 * covers item detail lookup and the written library summary. The library helper gives each shape a
 * descending lastModified, so the built state keeps the given order and expected id lists follow
 * input order.
 */
#include "library/listing.hpp"
#include "library/changes.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

namespace kavix::library {
namespace {

// Text fields default to empty, so an item given only an id has nothing to search.
struct ItemShape {
  std::string id;
  std::vector<std::string> tags = {};
  std::vector<std::string> folders = {};
  bool deleted = false;
  std::string name = {};
  std::string annotation = {};
  std::string url = {};
};

// lastModified comes from the caller, which decides the item's place in the state.
ItemPtr make_item(const ItemShape& s, int64_t last_modified) {
  ItemRecord r;
  r.meta.id = s.id;
  r.meta.tags = s.tags;
  r.meta.folders = s.folders;
  r.meta.isDeleted = s.deleted;
  r.meta.name = s.name;
  r.meta.annotation = s.annotation;
  r.meta.url = s.url;
  r.meta.lastModified = last_modified;
  r.infoDir = "/lib/images/" + s.id + ".info";
  return std::make_shared<const ItemRecord>(std::move(r));
}

// Items are given newest first, so the state keeps their order.
LibraryState library(const std::vector<ItemShape>& shapes, records::RootMetadata root = {}) {
  std::vector<ItemPtr> items;
  // With three shapes the times are 3, 2 and 1, so the first shape sorts first.
  int64_t t = static_cast<int64_t>(shapes.size());
  for (const auto& s : shapes) items.push_back(make_item(s, t--));
  return build_library_state("/nonexistent/kavix-library", std::move(root), false, std::move(items));
}

std::vector<std::string> ids(const std::vector<ItemPtr>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i->meta.id);
  return out;
}

// Overload for listing entries, which carry the id directly.
std::vector<std::string> ids(const std::vector<records::ItemListEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

// The name "folder <id>" gives every folder a non-empty name.
records::Folder folder(std::string id) {
  records::Folder f;
  f.id = std::move(id);
  f.name = "folder " + f.id;
  return f;
}

// No conditions, so the smart folder matches nothing.
records::SmartFolder smart(std::string id) {
  records::SmartFolder f;
  f.id = std::move(id);
  return f;
}

using Ids = std::vector<std::string>;

TEST(Listing, ViewsAndThePrecedenceOfFilters) {
  records::RootMetadata root;
  root.folders = {folder("f1"), folder("f2")};
  root.smartFolders = {smart("sf")};
  const LibraryState state = library(
      {
          {.id = "plain"},
          {.id = "tagged", .tags = {"red"}},
          {.id = "filed", .folders = {"f1"}},
          {.id = "both", .tags = {"red"}, .folders = {"f1", "f2"}},
          {.id = "trashed", .tags = {"red"}, .folders = {"f1"}, .deleted = true},
          {.id = "trashed-bare", .deleted = true},
      },
      root);

  struct Case {
    const char* name;
    ListParams params;
    bool include_deleted;
    Ids want;
  };
  // Traced precedence: a smart folder found by id beats the tag; a folderId beats tag and view; a
  // tag beats the view. Only the exact view name "trash" shows deleted items. Untagged, unfiled
  // and tag listings leave deleted items out even when they are included. An unknown folder id
  // selects nothing, while an unknown smart folder id is skipped.
  const Case cases[] = {
      {"nothing given", {}, false, {"plain", "tagged", "filed", "both"}},
      {"nothing given, deleted included", {}, true, {"plain", "tagged", "filed", "both", "trashed", "trashed-bare"}},
      {"view all", {.view = "all"}, false, {"plain", "tagged", "filed", "both"}},
      {"view trash", {.view = "trash"}, false, {"trashed", "trashed-bare"}},
      {"view Trash is an ordinary view", {.view = "Trash"}, false, {"plain", "tagged", "filed", "both"}},
      {"view untagged", {.view = "untagged"}, true, {"plain", "filed"}},
      {"view unfiled", {.view = "unfiled"}, true, {"plain", "tagged"}},
      {"folder, no subfolders", {.folderId = "f2"}, false, {"both"}},
      {"folder", {.folderId = "f1"}, false, {"filed", "both"}},
      {"folder with deleted", {.folderId = "f1"}, true, {"filed", "both", "trashed"}},
      {"folder beats tag", {.folderId = "f2", .tag = "red"}, false, {"both"}},
      {"folder beats the view", {.folderId = "f1", .view = "trash"}, false, {"filed", "both"}},
      {"tag", {.tag = "red"}, false, {"tagged", "both"}},
      {"tag never shows the trash", {.tag = "red"}, true, {"tagged", "both"}},
      {"tag beats the view", {.tag = "red", .view = "untagged"}, false, {"tagged", "both"}},
      {"tag compared byte for byte", {.tag = "Red"}, false, {}},
      // A smart folder without conditions matches nothing, so a found one shows nothing.
      {"found smart folder beats tag", {.smartFolderId = "sf", .tag = "red"}, true, {}},
      {"unknown smart folder falls back to tag", {.smartFolderId = "nope", .tag = "red"}, false, {"tagged", "both"}},
      {"unknown smart folder alone is ignored", {.smartFolderId = "nope"}, false, {"plain", "tagged", "filed", "both"}},
      {"unknown folder selects nothing", {.folderId = "none"}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(filter_items(state, c.params, c.include_deleted)), c.want);
    // list_item_entries takes no include-deleted flag, so it is compared only where the flag is
    // false.
    if (!c.include_deleted) {
      EXPECT_EQ(ids(list_item_entries(state, c.params)), c.want);
    }
  }
}

TEST(Listing, QueryMatchesLowerCasedTextsOnly) {
  records::RootMetadata root;
  records::Folder folder;
  folder.id = "f";
  folder.name = "Holiday";
  root.folders = {folder};
  // Folder f is named Holiday, to show that folder names are not searched.
  const LibraryState state = library(
      {
          {.id = "name", .name = "xabcx"},
          {.id = "tag", .tags = {"other", "ABC"}},
          {.id = "annotation", .annotation = "Notes: Ábc"},
          {.id = "url", .url = "https://EXAMPLE.com/Path"},
          {.id = "greek", .name = "ΟΔΟΣ"},
          {.id = "folder-only", .folders = {"f"}},
          {.id = "ext-only"},
          {.id = "deleted", .deleted = true, .name = "abc"},
      },
      root);

  struct Case {
    const char* query;
    Ids want;
  };
  // The query is trimmed of Unicode white space and lower-cased before it meets the lower-case
  // keys, so ABC and abc both find the name and the tag, while ábc finds only the annotation. A
  // query that is blank after trimming matches every item not deleted.
  const Case cases[] = {
      {"ABC", {"name", "tag"}},
      {"abc", {"name", "tag"}},
      {"  \t abc\u3000", {"name", "tag"}},
      {"ábc", {"annotation"}},
      {"example.com/path", {"url"}},
      {"οδος", {"greek"}},
      {"ΟΔΟΣ", {"greek"}},
      {"holiday", {}},
      {"zzz", {}},
      {" \u3000 ", {"name", "tag", "annotation", "url", "greek", "folder-only", "ext-only"}},
      {"", {"name", "tag", "annotation", "url", "greek", "folder-only", "ext-only"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(ids(list_item_entries(state, {.query = c.query})), c.want);
  }
  // The query narrows a view; the trash is searched in its own view.
  EXPECT_EQ(ids(list_item_entries(state, {.query = "abc", .view = "trash"})), Ids{"deleted"});
  // Tag and query narrow together: the item tagged ABC also carries the tag other.
  EXPECT_EQ(ids(list_item_entries(state, {.tag = "ABC", .query = "other"})), Ids{"tag"});
}

TEST(Listing, TrimsUnicodeWhiteSpaceAtBothEnds) {
  // Ideographic, no-break and em spaces, tab and newline are all trimmed; the inner space stays.
  EXPECT_EQ(trim_unicode_white_space("\u3000\u00a0 a b\t\n\u2003"), "a b");
  EXPECT_EQ(trim_unicode_white_space(" \u3000 "), "");
  EXPECT_EQ(trim_unicode_white_space("x\xff "), "x\xff");  // broken bytes are kept, not trimmed through
}

// What the per-item test selects, item after item: the reference that the
// fast path and the search-text scan must agree with.
std::vector<records::ItemListEntry> one_by_one(const LibraryState& state, const ListParams& params, bool deleted) {
  // The request is prepared once, then tested against each index in state order.
  const PreparedListRequest request = prepare_list_request(state, params, deleted);
  std::vector<records::ItemListEntry> out;
  for (size_t i = 0; i < state.items.size(); ++i)
    if (item_matches(state, request, i)) out.push_back(item_list_entry(*state.items[i]));
  return out;
}

// The fast path and the search-text scan must select exactly what the
// per-item test selects.
TEST(Listing, ShortcutsAgreeWithThePerItemTestOnRandomLibraries) {
  // A fixed seed, so a mismatch reproduces.
  std::mt19937 rng(20240601);
  // The words include the empty string, which some_words drops, and the pair red and Red, which
  // differ only in case.
  const std::vector<std::string> words = {"", "a", "B", "ab", "Ω", "red", "Red", "x y"};
  const std::vector<std::optional<std::string>> views = {std::nullopt, "all", "trash", "Trash", "unfiled",
                                                         "untagged", "other", ""};
  const std::vector<std::optional<std::string>> queries = {std::nullopt, "", "  ", "\u3000", "a", " B ", "Ω", "ab",
                                                           "x y", "red"};
  auto pick = [&](const auto& list) { return list[rng() % list.size()]; };
  // Zero to two non-empty words, used for both tags and folder ids.
  auto some_words = [&]() {
    std::vector<std::string> out;
    for (size_t n = rng() % 3; n > 0; --n) {
      std::string w = pick(words);
      if (!w.empty()) out.push_back(w);
    }
    return out;
  };
  for (int round = 0; round < 40; ++round) {
    std::vector<ItemShape> shapes;
    for (size_t n = rng() % 30; n > 0; --n) {
      shapes.push_back({.id = "i" + std::to_string(shapes.size()),
                       .tags = some_words(),
                       .folders = some_words(),
                       .deleted = rng() % 3 == 0,
                       .name = pick(words),
                       .annotation = rng() % 2 ? pick(words) : "",
                       .url = rng() % 2 ? pick(words) : ""});
    }
    // No folder tree, so every folder id here is unknown to the state.
    const LibraryState state = library(shapes);
    for (int q = 0; q < 20; ++q) {
      ListParams params;
      params.view = pick(views);
      params.query = pick(queries);
      // Tag and folder id are each set in about one request in five.
      if (rng() % 5 == 0) params.tag = pick(words);
      if (rng() % 5 == 0) params.folderId = pick(words);
      // The fast path, which takes no deleted flag, against the per-item test with deleted items
      // left out.
      EXPECT_EQ(list_item_entries(state, params), one_by_one(state, params, false));
      const bool deleted = rng() % 2;
      std::vector<records::ItemListEntry> filtered;
      for (const auto& item : filter_items(state, params, deleted)) filtered.push_back(item_list_entry(*item));
      // filter_items with a random deleted flag, turned into entries for the comparison.
      EXPECT_EQ(filtered, one_by_one(state, params, deleted));
    }
  }
}

// Folder ids that name no folder of the tree (a delete cut short, another
// program) leave an item unfiled: it lists and counts there, and turns filed
// or unfiled again when the tree gains or loses the folder.
TEST(Listing, ItemsWhoseFoldersAreAllGoneAreUnfiled) {
  records::RootMetadata root;
  root.folders = {folder("kept")};
  LibraryState state = library(
      {
          {.id = "bare"},
          {.id = "gone", .folders = {"gone"}},
          {.id = "gone-kept", .folders = {"gone", "kept"}},
          {.id = "kept", .folders = {"kept"}},
          {.id = "gone-trashed", .folders = {"gone"}, .deleted = true},
      },
      root);
  const ListParams unfiled{.view = "unfiled"};
  // gone-kept is filed through kept, and gone-trashed is deleted, so neither lists here.
  EXPECT_EQ(ids(list_item_entries(state, unfiled)), (Ids{"bare", "gone"}));
  EXPECT_EQ(summarize_library(state).unfiledCount, 2u);
  // Filtering by folder id still matches the id, though the tree names no such folder.
  EXPECT_EQ(ids(list_item_entries(state, {.folderId = "gone"})), (Ids{"gone", "gone-kept"}));

  // The tree gains the folder: filed; loses "kept" too: the last item unfiled.
  records::RootMetadata with_gone = root;
  with_gone.folders.push_back(folder("gone"));
  // Applying a new tree recomputes which items count as unfiled.
  apply_root_metadata(state, with_gone);
  EXPECT_EQ(ids(list_item_entries(state, unfiled)), Ids{"bare"});
  EXPECT_EQ(summarize_library(state).unfiledCount, 1u);
  // With no folders at all, every active item is unfiled.
  apply_root_metadata(state, records::RootMetadata{});
  EXPECT_EQ(ids(list_item_entries(state, unfiled)), (Ids{"bare", "gone", "gone-kept", "kept"}));
  EXPECT_EQ(summarize_library(state).unfiledCount, 4u);

  // An item edit under the new tree keeps the count in step.
  records::ItemMeta meta = state.items[state.itemIndex.at("kept")]->meta;
  meta.folders.clear();
  ASSERT_TRUE(replace_item(state, "kept", std::move(meta)));
  EXPECT_EQ(summarize_library(state).unfiledCount, 4u);
}

// The answer written straight from the records must be byte for byte the
// answer written from the entries, also when it is written in parallel parts
// (thousands of hits) and for records that fill every optional member.
TEST(Listing, JsonAnswerIsTheEntriesWritten) {
  std::vector<ItemPtr> items;
  // The index decides which optional members each of the 5000 items sets, so many combinations
  // occur.
  for (int i = 0; i < 5000; ++i) {
    ItemRecord r;
    r.meta.id = "item" + std::to_string(i);
    r.meta.name = i % 7 == 0 ? "Sunset \"" + std::to_string(i) + "\"" : "plain";
    r.meta.tags = {i % 3 ? "sky" : "森林", "t" + std::to_string(i % 11)};
    if (i % 4 == 0) r.meta.folders = {"F1"};
    r.meta.isDeleted = i % 9 == 0;
    r.meta.lastModified = 10000 - i;
    r.meta.width = static_cast<uint32_t>(i);
    if (i % 2) r.meta.star = static_cast<uint32_t>(i % 6);
    if (i % 5 == 0) r.meta.pinned = true;
    if (i % 6 == 0) r.meta.sourceImageUrl = "https://example.com/" + std::to_string(i);
    if (i % 8 == 0) r.meta.noThumbnail = false;
    if (i % 10 == 0) r.meta.duration = 1.25;
    if (i % 12 == 0) r.meta.bpm = std::numeric_limits<double>::infinity();  // written as null
    if (i % 13 == 0) r.meta.medium = "video";
    if (i % 3 == 0) r.meta.comments.resize(2);
    r.meta.palettes.push_back({records::ByteList{1, 2, static_cast<uint8_t>(i)}, 0.5});
    r.infoDir = "/lib/images/" + r.meta.id + ".info";
    items.push_back(std::make_shared<const ItemRecord>(std::move(r)));
  }
  // lastModified 10000 − i keeps the items in index order.
  const LibraryState big = build_library_state("/nonexistent/kavix-library", {}, false, std::move(items));
  const LibraryState empty = build_library_state("/nonexistent/kavix-library", {}, false, {});
  const ListParams cases[] = {
      {},                                    // every item not deleted, in parts
      {.query = "sky"},                      // thousands of hits, in parts
      {.query = "SUNSET"},                   // hundreds of hits, in one piece
      {.query = "森林", .view = "trash"},
      {.tag = "t3"},
      {.folderId = "F1", .query = "t1"},
      {.query = "no such text"},
  };
  for (const auto& params : cases) {
    SCOPED_TRACE(params.query.value_or("-") + " " + params.tag.value_or("-"));
    const auto entries = list_item_entries(big, params);
    // The direct writer must match writing the entries, byte for byte.
    EXPECT_EQ(list_items_json(big, params), records::write_item_list(entries));
    // An empty state writes an empty array for every request.
    EXPECT_EQ(list_items_json(empty, params), "[]");
  }
  // Items with i not divisible by 3 carry sky, 3333 of them. None is deleted, since deleted items
  // have i divisible by 9, so the sky case is one of the large answers.
  EXPECT_GT(list_item_entries(big, {.query = "sky"}).size(), 3000u);
}

TEST(ItemDetail, FindsByIdAndShowsPathsAsText) {
  ItemRecord with_file;
  with_file.meta.id = "withfile";
  with_file.meta.name = "photo";
  with_file.infoDir = "/lib/images/withfile.info";
  // The invalid byte in the file name must show as U+FFFD in the text form.
  with_file.filePath = "/lib/images/withfile.info/photo\xff.png";
  ItemRecord without_file;
  without_file.meta.id = "nofile";
  without_file.infoDir = "/lib/images/nofile.info";
  const LibraryState state = build_library_state(
      "/nonexistent", {}, false,
      {std::make_shared<const ItemRecord>(with_file), std::make_shared<const ItemRecord>(without_file)});

  const auto detail = item_detail(state, "withfile");
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->meta, with_file.meta);
  EXPECT_EQ(detail->filePath, "/lib/images/withfile.info/photo\uFFFD.png");
  // fileName is the last path component, shown as text too.
  EXPECT_EQ(detail->fileName, "photo\uFFFD.png");
  EXPECT_EQ(detail->infoDir, "/lib/images/withfile.info");

  const auto bare = item_detail(state, "nofile");
  ASSERT_TRUE(bare);
  std::string meta_json;
  records::ser_item_meta_json(without_file.meta, meta_json);
  // With no file path, filePath and fileName are written as null, in the key order meta, filePath,
  // infoDir, fileName.
  EXPECT_EQ(write_item_detail(*bare),
            "{\"meta\":" + meta_json + R"(,"filePath":null,"infoDir":"/lib/images/nofile.info","fileName":null})");

  // An unknown id gives an empty result.
  EXPECT_FALSE(item_detail(state, "missing"));
}

TEST(Summary, EmptyLibrary) {
  records::RootMetadata root;
  root.applicationVersion = "4.0.0";
  LibraryState state = build_library_state("/lib", root, false, {});
  // A fixed scannedAt makes the written text predictable.
  state.scannedAt = 1700000000000;
  // Every count is zero, starCounts has six buckets and every list is empty.
  EXPECT_EQ(write_library_summary(summarize_library(state)),
            R"({"root":"/lib","itemCount":0,"activeCount":0,"unfiledCount":0,"untaggedCount":0,"trashCount":0,)"
            R"("totalSize":0,"applicationVersion":"4.0.0","scannedAt":1700000000000,"folders":[],"folderCounts":{},)"
            R"("tagCounts":{},"starCounts":[0,0,0,0,0,0],"smartFolders":[],"tagsGroups":[],"quickAccess":[],)"
            R"("historyTags":[],"starredTags":[],"restoredFromBackup":false,"indexPending":false})");
}

TEST(Summary, CountsInByteOrderSecretsBlankedSmartFoldersCounted) {
  records::RootMetadata root;
  records::Folder locked;
  locked.id = "f";
  locked.name = "Locked";
  locked.password = "hunter2";
  locked.passwordTips = "the usual";
  root.folders = {locked};
  records::SmartFolder sf;
  sf.id = "sf";
  sf.name = "Smart";
  sf.imageCount = 42;  // stale stored value, replaced by the count
  root.smartFolders = {sf};
  root.quickAccess = {{"folder", "f"}};
  LibraryState state = library(
      {
          {.id = "a", .tags = {"é", "b", "Z"}, .folders = {"f"}},
          {.id = "b", .tags = {"b", "a"}, .folders = {"f", "g"}, .deleted = false},
          {.id = "c", .deleted = true},
      },
      root);
  // Set by hand so the flag can be seen in the written summary.
  state.indexPending = true;
  const LibrarySummary summary = summarize_library(state);
  // itemCount includes the deleted item; trashCount holds it alone.
  EXPECT_EQ(summary.itemCount, 3u);
  EXPECT_EQ(summary.trashCount, 1u);
  EXPECT_EQ(summary.smartFolders.at(0).imageCount, 0u);

  const std::string text = write_library_summary(summary);
  // Keys are written in byte order: Z before a and b, and the multi-byte é last. g is counted
  // though the tree has no such folder.
  EXPECT_NE(text.find(R"("folderCounts":{"f":2,"g":1},"tagCounts":{"Z":1,"a":1,"b":2,"é":1},)"
                      R"("starCounts":[2,0,0,0,0,0],"smartFolders":[)"),
            std::string::npos)
      << text;
  // The written password and tips are blanked to empty strings, and the stored values appear
  // nowhere in the text.
  EXPECT_NE(text.find(R"("password":"","passwordTips":"")"), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_EQ(text.find("the usual"), std::string::npos);
  EXPECT_NE(text.find(R"("imageCount":0}],"tagsGroups":[],"quickAccess":[{"type":"folder","id":"f"}],)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("restoredFromBackup":false,"indexPending":true})"), std::string::npos) << text;
  // The state keeps the secrets; only the page's copy is blanked.
  EXPECT_EQ(state.rootMetadata.folders[0].password, "hunter2");
}

}  // namespace
}  // namespace kavix::library
