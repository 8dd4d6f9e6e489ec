#pragma once

// The read side of the open library: which items a view shows, one item in
// full, and the figures and trees of the sidebar.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "library/library_state.hpp"
#include "records/result_writers.hpp"

namespace kavix::library {

// What the page asks to list; the command layer fills it from its argument.
struct ListParams {
  std::optional<std::string> folderId{};
  std::optional<std::string> smartFolderId{};
  std::optional<std::string> tag{};
  std::optional<std::string> query{};
  std::optional<std::string> view{};
  friend bool operator==(const ListParams&, const ListParams&) = default;
};

enum class ListView : uint8_t { Other, Untagged, Unfiled, Trash };

// A ListParams made ready for the per-item test: the query trimmed and
// lower-cased once, the smart folder looked up once.
struct PreparedListRequest {
  std::optional<std::string> folderId;
  const records::SmartFolder* smartFolder = nullptr;
  std::optional<std::string> tag;
  std::optional<std::string> query;  // none when absent or blank
  std::string view;
  ListView viewKind = ListView::Other;  // `view` classified once, not per item
  bool includeDeleted = false;
};

using kavix::trim_unicode_white_space;

PreparedListRequest prepare_list_request(const LibraryState& state, const ListParams& params, bool include_deleted);

// Whether the item at `position` is in the requested view, query aside.
bool item_in_view(const LibraryState& state, const PreparedListRequest& request, size_t position);

// Whether the item at `position` is selected.
bool item_matches(const LibraryState& state, const PreparedListRequest& request, size_t position);

// Whether the lower-cased query occurs in the item's name, annotation, url or a tag.
bool query_matches(std::string_view query, const records::ItemMeta& meta, const ItemSearchKeys& keys);

// The selected items in item order.
std::vector<ItemPtr> filter_items(const LibraryState& state, const ListParams& params, bool include_deleted);

records::ItemListEntry item_list_entry(const ItemRecord& item);

// The list answer: items that are not deleted, selected by the request.
std::vector<records::ItemListEntry> list_item_entries(const LibraryState& state, const ListParams& params);

// The list answer as JSON, the same bytes as writing `list_item_entries`,
// written straight from the records (large answers in parallel parts).
std::string list_items_json(const LibraryState& state, const ListParams& params);

struct ItemDetail {
  records::ItemMeta meta;
  std::optional<std::string> filePath;
  std::string infoDir;
  std::optional<std::string> fileName;
  friend bool operator==(const ItemDetail&, const ItemDetail&) = default;
};

std::optional<ItemDetail> item_detail(const LibraryState& state, std::string_view id);

// Ordered maps, so the written counts come out in byte order of their keys.
using SortedCounts = std::map<std::string, uint64_t>;

struct LibrarySummary {
  std::string root;
  uint64_t itemCount = 0;
  uint64_t activeCount = 0;
  uint64_t unfiledCount = 0;
  uint64_t untaggedCount = 0;
  uint64_t trashCount = 0;
  uint64_t totalSize = 0;
  std::string applicationVersion;
  int64_t scannedAt = 0;
  std::vector<records::Folder> folders;
  SortedCounts folderCounts;
  SortedCounts tagCounts;
  records::StarCounts starCounts{};
  std::vector<records::SmartFolder> smartFolders;
  std::vector<records::TagGroup> tagsGroups;
  std::vector<records::QuickAccess> quickAccess;
  std::vector<std::string> historyTags;
  std::vector<std::string> starredTags;
  bool restoredFromBackup = false;
  bool indexPending = false;
};

LibrarySummary summarize_library(const LibraryState& state);

// Compact JSON of the two records.
std::string write_item_detail(const ItemDetail& detail);
std::string write_library_summary(const LibrarySummary& summary);

}  // namespace kavix::library
