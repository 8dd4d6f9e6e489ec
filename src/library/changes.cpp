#include "library/changes.hpp"

#include <filesystem>
#include <memory>
#include <utility>

#include "base/file_error.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "library/scan.hpp"
#include "rules/count.hpp"

namespace kavix::library {

namespace {

bool same_search_texts(const records::ItemMeta& a, const records::ItemMeta& b) {
  return a.name == b.name && a.annotation == b.annotation && a.url == b.url && a.tags == b.tags;
}

uint64_t sum_sizes(const std::vector<ItemPtr>& items) {
  uint64_t total = 0;
  for (const auto& item : items) total = add_size_saturating(total, item->meta.size);
  return total;
}

// An id that names exactly one item folder under "images", as a scan would take it.
bool is_loadable_id(std::string_view id) {
  if (id.find('/') != std::string_view::npos || id.find('\0') != std::string_view::npos) return false;
  const std::string folder = std::string(id) + ".info";
  return is_item_folder_name(folder) && has_item_id_length(folder);
}

// Whether an id that some item not in the trash lists gained or lost its
// folder; only then can an item turn filed or unfiled.
bool folder_ids_change_unfiled(const LibraryState& state, const rules::FolderNameMap& next) {
  for (const auto& [id, count] : state.stats.folderCounts) {
    if (state.folderNames.contains(id) != next.contains(id)) return true;
  }
  return false;
}

void recount_unfiled(LibraryState& state) {
  uint64_t unfiled = 0;
  for (const ItemPtr& item : state.items) {
    if (!item->meta.isDeleted && is_unfiled(item->meta, state.folderNames)) ++unfiled;
  }
  state.stats.unfiledCount = unfiled;
}

}  // namespace

bool replace_item(LibraryState& state, std::string_view id, records::ItemMeta meta,
                  std::optional<std::string> file_path) {
  const auto it = state.itemIndex.find(std::string(id));
  if (it == state.itemIndex.end() || it->second >= state.items.size()) return false;
  const size_t p = it->second;
  const ItemPtr old = state.items[p];
  if (old->meta.id != id || meta.id != id) return false;

  // A saturated total has lost what lay beyond it, and subtracting from it
  // would under-report; it is summed again once the record is in place.
  const bool saturated = state.totalSize == UINT64_MAX;
  if (!saturated) {
    state.totalSize = state.totalSize < old->meta.size
                          ? meta.size
                          : add_size_saturating(state.totalSize - old->meta.size, meta.size);
  }

  update_library_stats(state.stats, state.folderNames, old->meta, false);
  update_library_stats(state.stats, state.folderNames, meta, true);
  const bool texts_changed = !same_search_texts(old->meta, meta);
  if (texts_changed) state.searchKeys.set(p, search_keys_of(meta));

  // Records are shared with index jobs and exports, so a change is a new record.
  // The stamp is dropped so that the next rescan reads this folder again.
  auto record = std::make_shared<ItemRecord>();
  record->meta = std::move(meta);
  record->infoDir = old->infoDir;
  record->filePath = file_path ? std::move(file_path) : old->filePath;
  state.items[p] = std::move(record);
  if (texts_changed) update_search_text(state, p);
  if (saturated) state.totalSize = sum_sizes(state.items);

  ++state.revision;
  return true;
}

Result<void> load_item(LibraryState& state, std::string_view id) {
  if (state.itemIndex.contains(std::string(id))) return {};
  if (!is_loadable_id(id)) return fail("无效的条目 ID " + to_display_utf8(id));

  const std::string folder = (std::filesystem::path(state.root) / "images" / (std::string(id) + ".info")).string();
  ItemRecord record = KAVIX_TRY(read_item_metadata(folder));
  // A folder whose record names another item would give that item a second record.
  if (record.meta.id != id) {
    return fail("条目 ID 与目录不一致 " + display_path(std::filesystem::path(folder) / "metadata.json"));
  }

  record.stamp.reset();
  state.totalSize = add_size_saturating(state.totalSize, record.meta.size);
  update_library_stats(state.stats, state.folderNames, record.meta, true);
  state.itemIndex.insert_or_assign(record.meta.id, state.items.size());
  state.searchKeys.push_back(search_keys_of(record.meta));
  state.items.push_back(std::make_shared<const ItemRecord>(std::move(record)));
  update_search_text(state, state.items.size() - 1);
  ++state.revision;
  return {};
}

void recount_item_in_smart_folders(LibraryState& state, const records::ItemMeta* before,
                                   const records::ItemMeta* after) {
  if (state.smartFoldersById.empty()) return;
  const rules::RuleContext ctx = state.rule_context();
  // The same plan as a full count, over just this one record.
  auto selecting = [&](const records::ItemMeta* meta) {
    if (meta == nullptr) return rules::SmartFolderCounts{};
    const std::vector<const records::ItemMeta*> one{meta};
    return rules::count_matching(state.smartFoldersById, one, ctx,
                                 [](const records::ItemMeta* m) -> const records::ItemMeta& { return *m; });
  };
  const auto left = selecting(before);
  const auto joined = selecting(after);
  auto share = [](const rules::SmartFolderCounts& counts, const std::string& id) -> uint64_t {
    const auto it = counts.find(id);
    return it == counts.end() ? 0 : it->second;
  };
  std::unordered_map<std::string, uint64_t> counts;
  counts.reserve(state.smartFoldersById.size());
  for (auto& [id, folder] : state.smartFoldersById) {
    const uint64_t out = share(left, id);
    folder.imageCount = (folder.imageCount > out ? folder.imageCount - out : 0) + share(joined, id);
    counts.emplace(id, folder.imageCount);
  }
  write_smart_folder_counts(state.countedSmartFolders, counts);
}

void apply_root_metadata(LibraryState& state, records::RootMetadata root_metadata) {
  rules::FolderNameMap names;
  build_folder_name_map(root_metadata.folders, names);
  const bool recount = folder_ids_change_unfiled(state, names);
  state.folderNames = std::move(names);
  if (recount) recount_unfiled(state);
  state.rootMetadata = std::move(root_metadata);
  rebuild_smart_folder_index(state);
  ++state.revision;
}

}  // namespace kavix::library
