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

// Lower-case forms, present only where lower-casing changes the text.
struct ItemSearchKeys {
  std::vector<std::optional<std::string>> tags;
  std::optional<std::string> name;
  std::optional<std::string> annotation;
  std::optional<std::string> url;
  friend bool operator==(const ItemSearchKeys&, const ItemSearchKeys&) = default;
};

// Every item's ItemSearchKeys at its position, packed: an item whose texts are
// all their own lower-case form (most of them) costs eight bytes, the others
// their lower-case texts. The forms are the same as in SearchText, but this
// store keeps which text each belongs to.
class SearchKeyStore {
 public:
  size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  void reserve(size_t n) { slots_.reserve(n); }
  void clear();
  void push_back(const ItemSearchKeys& keys);
  // Replaces the keys at `position`; the old bytes are reclaimed later.
  void set(size_t position, const ItemSearchKeys& keys);
  ItemSearchKeys operator[](size_t position) const;
  ItemSearchKeys back() const { return (*this)[size() - 1]; }
  // One text's lower-case key without building the whole record: `field` 0,
  // 1 and 2 are name, annotation and url, 3 + t is tag t.
  std::optional<std::string_view> key(size_t position, size_t field) const;
  // Gives back the unused capacity once the store is complete.
  void shrink_to_fit();

  // A store built in parts, each encoding its run of items into bytes of its
  // own; `assemble` joins the parts in order into the same store that
  // push_back would have built item after item.
  struct Part {
    std::vector<uint64_t> slots;  // relative to `bytes`
    std::string bytes;
    void push_back(const ItemSearchKeys& keys) { slots.push_back(encode_into(bytes, keys)); }
  };
  static SearchKeyStore assemble(std::vector<Part>& parts);

  friend bool operator==(const SearchKeyStore& a, const SearchKeyStore& b);

 private:
  static constexpr uint64_t kNoKeys = uint64_t{1} << 63;  // low bits: the number of tags
  static uint64_t encode_into(std::string& bytes, const ItemSearchKeys& keys);
  uint64_t encode(const ItemSearchKeys& keys) { return encode_into(bytes_, keys); }
  std::vector<uint64_t> slots_;  // kNoKeys | tags, or an offset into bytes_
  std::string bytes_;
  uint64_t deadBytes_ = 0;
};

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

// Every item's searched texts in their lower-case form, each followed by a
// NUL, item after item in one buffer: a text query is one scan of contiguous
// memory instead of a visit to every record. A replaced item's old bytes stay
// behind as a dead region until the buffer is compacted.
struct SearchText {
  static constexpr uint32_t kDead = UINT32_MAX;
  struct Region {
    uint64_t start = 0;  // ends where the next region starts
    uint32_t item = kDead;
  };
  std::string text;
  std::vector<Region> regions;  // in buffer order, covering the whole buffer
  std::vector<uint32_t> regionOf;  // per item position: its live region
  uint64_t deadBytes = 0;

  // The live texts of the item at `position`.
  std::string_view of(size_t position) const;
  // Positions of the items whose texts contain `needle` (no NUL in it), ascending.
  std::vector<size_t> find(std::string_view needle) const;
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

// Adds or removes one item's contribution; a removal must pass the same
// record that was added.
void update_library_stats(LibraryStats& stats, const records::ItemMeta& meta, bool add);
void adjust_key_count(CountMap& counts, const std::string& key, bool add);
// The lower-case form when it differs from the text, else none.
std::optional<std::string> lowercase_search_key(std::string_view text);
// The full Unicode lower-case form (final sigma included); the text itself
// when it is not valid UTF-8.
std::string lowercase_text(std::string_view text);
ItemSearchKeys search_keys_of(const records::ItemMeta& meta);
// The same keys into `out`, reusing its storage.
void search_keys_into(const records::ItemMeta& meta, ItemSearchKeys& out);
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
