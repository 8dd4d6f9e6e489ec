#pragma once

// The open library in memory: the root record, every item, and what listing,
// counting and smart folders derive from them.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/search_keys.hpp"
#include "records/folder.hpp"
#include "records/item_meta.hpp"
#include "records/root_metadata.hpp"
#include "records/smart_folder.hpp"
#include "rules/rule_context.hpp"

namespace kavix::library {

// A file time as seconds and nanoseconds after the Unix epoch, truncated to
// 100 ns when taken so that stored stamps compare equal on the next open.
struct FileTime {
  uint64_t secs = 0;
  uint32_t nanos = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

struct FileStamp {
  FileTime modified;
  std::optional<FileTime> created;
  uint64_t len = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Change stamp of one item folder: equal only when all six values are equal.
struct ItemStamp {
  FileStamp directory;
  FileStamp metadata;
  friend bool operator==(const ItemStamp&, const ItemStamp&) = default;
};

// One item. Paths are byte strings: a std::filesystem::path costs far more
// per record, and a library holds up to a million of them.
struct ItemRecord {
  records::ItemMeta meta;
  std::string infoDir;
  std::optional<std::string> filePath;
  std::optional<ItemStamp> stamp;
  friend bool operator==(const ItemRecord&, const ItemRecord&) = default;
};

// Records are immutable once built and shared, so copies of the item list
// (index jobs, pack export) copy pointers only.
using ItemPtr = std::shared_ptr<const ItemRecord>;

// A count map never holds a key whose count is 0.
using CountMap = std::unordered_map<std::string, uint64_t>;

struct LibraryStats {
  CountMap folderCounts{};
  CountMap tagCounts{};
  std::array<uint64_t, 6> starCounts{};
  uint64_t activeCount = 0;
  uint64_t unfiledCount = 0;
  uint64_t untaggedCount = 0;
  uint64_t trashCount = 0;
  friend bool operator==(const LibraryStats&, const LibraryStats&) = default;
};

struct LibraryState {
  std::string root;
  records::RootMetadata rootMetadata;
  std::vector<ItemPtr> items;
  SearchKeyStore searchKeys;
  SearchText searchText;  // derived from `items` and `searchKeys`
  std::vector<records::SmartFolder> countedSmartFolders;
  std::vector<std::string> historyTags;
  std::vector<std::string> starredTags;
  std::unordered_map<std::string, size_t> itemIndex;
  rules::FolderNameMap folderNames;
  rules::SmartFolderMap smartFoldersById;
  rules::RulePatternCache rulePatterns;
  LibraryStats stats;
  uint64_t totalSize = 0;
  int64_t scannedAt = 0;
  uint64_t revision = 0;
  bool restoredFromBackup = false;
  bool indexPending = false;
  bool indexDirty = false;

  rules::RuleContext rule_context() const { return {folderNames, smartFoldersById, rulePatterns}; }
};

// Sizes add up to the largest value instead of wrapping.
inline uint64_t add_size_saturating(uint64_t total, uint64_t size) {
  return size > UINT64_MAX - total ? UINT64_MAX : total + size;
}

// Hands the memory that an open freed (read buffers, parse scratch, the
// records a rescan replaced) back to the system: the allocator keeps it in
// every worker thread's arena otherwise, and a library stays open for hours.
void release_free_memory();

// Frees a state that another one replaced on a background thread, then hands
// the freed memory back: a reopen does not wait for either. States handed
// over are freed in order; those still queued at exit are freed then.
void release_in_background(LibraryState&& state);

// Builds the state in one step; reads `tags.json` of the root. Cannot fail.
LibraryState build_library_state(std::string root, records::RootMetadata root_metadata, bool restored_from_backup,
                                 std::vector<ItemPtr> items);

// The first step alone: root, root record, items in any order, tag lists,
// restoredFromBackup and scannedAt, nothing derived from them. Enough to
// compare with an open library; it must be finished before it is installed.
LibraryState read_bare_library_state(std::string root, records::RootMetadata root_metadata, bool restored_from_backup,
                                     std::vector<ItemPtr> items);

// Builds what a bare state lacks, keeping its tag lists and scannedAt.
LibraryState finish_library_state(LibraryState&& bare);

// Whether the item is in no folder of the tree: it lists none, or only ids
// that name no folder (left by a folder delete that was cut short, or by
// another program). Such items count and list as unfiled.
bool is_unfiled(const records::ItemMeta& meta, const rules::FolderNameMap& folder_names);

// Adds or removes one item's contribution under the tree's folder ids; a
// removal must pass the same record and the same folder ids as the addition.
void update_library_stats(LibraryStats& stats, const rules::FolderNameMap& folder_names,
                          const records::ItemMeta& meta, bool add);
void adjust_key_count(CountMap& counts, const std::string& key, bool add);
// Appends the texts of the item at `position` from its record and keys: a new
// last item, or one whose texts changed (its old region then turns dead, and
// the buffer is compacted once dead bytes outweigh live ones).
void update_search_text(LibraryState& state, size_t position);
// Rebuilds the buffer from the state's items and keys, without dead regions.
void rebuild_search_text(LibraryState& state);
void build_folder_name_map(const std::vector<records::Folder>& folders, rules::FolderNameMap& out);
void flatten_smart_folders(const std::vector<records::SmartFolder>& list, const std::optional<std::string>& parent,
                           rules::SmartFolderMap& out);
records::SmartFolder clone_smart_folder(const records::SmartFolder& f);
void rebuild_smart_folder_index(LibraryState& state);
void refresh_smart_folder_counts(LibraryState& state);
std::unordered_map<std::string, uint64_t> count_smart_folder_items(const rules::SmartFolderMap& smart_folders,
                                                                   const std::vector<ItemPtr>& items,
                                                                   const rules::RuleContext& ctx);
void write_smart_folder_counts(std::vector<records::SmartFolder>& list,
                               const std::unordered_map<std::string, uint64_t>& counts);
records::ItemMeta clone_item_meta(const records::ItemMeta& meta);

}  // namespace kavix::library
