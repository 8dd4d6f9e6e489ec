#include "library/library_state.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_group.h>

#include "base/clock.hpp"
#include "base/file_error.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "records/tag_group.hpp"
#include "rules/count.hpp"

namespace kavix::library {

namespace {

constexpr std::string_view kTagsFileUnusable = "标签文件不可用，已按无标签打开：";
constexpr std::string_view kTagsNotUtf8 = "不是有效的 UTF-8 文本";

void log_tags_unusable(const Error& e) { log_line(std::string(kTagsFileUnusable) + e.display()); }

// Empty lists when the file is missing. A file that is there but unreadable
// or invalid also gives empty lists, so the library still opens, but it says
// so: the user's tag lists would otherwise vanish without a word.
records::TagsFile read_tags_file(const std::string& root) {
  const std::filesystem::path path = std::filesystem::path(root) / "tags.json";
  auto bytes = read_regular_file(path, kMaxLibraryJsonBytes);
  if (!bytes) {
    if (bytes.error() != errno_error(ENOENT)) log_tags_unusable(cannot_read(std::move(bytes).error(), path));
    return {};
  }
  if (!is_valid_utf8(*bytes)) {
    log_tags_unusable(cannot_parse(Error(std::string(kTagsNotUtf8)), path));
    return {};
  }
  auto tags = records::tags_file_from_text(*bytes);
  if (!tags) {
    log_tags_unusable(cannot_parse(std::move(tags).error(), path));
    return {};
  }
  return std::move(*tags);
}

// Newest first by lastModified, then modificationTime; ties keep their order.
// The two times are copied out in parallel, so the sort compares contiguous
// keys instead of visiting records, and the original position as the last
// key makes the parallel sort stable.
void sort_newest_first(std::vector<ItemPtr>& items) {
  struct SortKey {
    int64_t lastModified;
    int64_t modificationTime;
    size_t at;
  };
  const size_t n = items.size();
  std::vector<SortKey> keys(n);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1024), [&](const tbb::blocked_range<size_t>& range) {
    for (size_t i = range.begin(); i != range.end(); ++i)
      keys[i] = {items[i]->meta.lastModified, items[i]->meta.modificationTime, i};
  });
  tbb::parallel_sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
    if (a.lastModified != b.lastModified) return a.lastModified > b.lastModified;
    if (a.modificationTime != b.modificationTime) return a.modificationTime > b.modificationTime;
    return a.at < b.at;
  });
  std::vector<ItemPtr> sorted(n);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1024), [&](const tbb::blocked_range<size_t>& range) {
    for (size_t i = range.begin(); i != range.end(); ++i) sorted[i] = std::move(items[keys[i].at]);
  });
  items = std::move(sorted);
}

void write_counts(std::vector<records::SmartFolder>& list, const std::unordered_map<std::string, uint64_t>& counts) {
  for (auto& f : list) {
    const auto it = counts.find(f.id);
    f.imageCount = it == counts.end() ? 0 : it->second;
    write_counts(f.children, counts);
  }
}
}  // namespace

void adjust_key_count(CountMap& counts, const std::string& key, bool add) {
  const auto it = counts.find(key);
  if (it == counts.end()) {
    if (add) counts.emplace(key, 1);
    return;
  }
  if (add) {
    ++it->second;
  } else if (--it->second == 0) {
    counts.erase(it);
  }
}

bool is_unfiled(const records::ItemMeta& meta, const rules::FolderNameMap& folder_names) {
  return std::none_of(meta.folders.begin(), meta.folders.end(),
                      [&](const std::string& id) { return folder_names.contains(id); });
}

void update_library_stats(LibraryStats& stats, const rules::FolderNameMap& folder_names,
                          const records::ItemMeta& meta, bool add) {
  // Counters only ever lose what was added with the same record, so they
  // never go below zero; unsigned wrap-around keeps the arithmetic exact.
  const uint64_t d = add ? 1 : static_cast<uint64_t>(-1);
  if (meta.isDeleted) {
    stats.trashCount += d;
    return;
  }
  stats.activeCount += d;
  if (is_unfiled(meta, folder_names)) stats.unfiledCount += d;
  for (const auto& f : meta.folders) adjust_key_count(stats.folderCounts, f, add);
  if (meta.tags.empty()) {
    stats.untaggedCount += d;
  } else {
    for (const auto& t : meta.tags) adjust_key_count(stats.tagCounts, t, add);
  }
  const size_t p = meta.star ? std::min<uint32_t>(*meta.star, 5) : 0;
  stats.starCounts[p] += d;
}

void build_folder_name_map(const std::vector<records::Folder>& folders, rules::FolderNameMap& out) {
  for (const auto& f : folders) {
    if (!f.id.empty()) out.insert_or_assign(f.id, f.name);
    build_folder_name_map(f.children, out);
  }
}

records::SmartFolder clone_smart_folder(const records::SmartFolder& f) { return f; }

records::ItemMeta clone_item_meta(const records::ItemMeta& meta) { return meta; }

void flatten_smart_folders(const std::vector<records::SmartFolder>& list, const std::optional<std::string>& parent,
                           rules::SmartFolderMap& out) {
  for (const auto& f : list) {
    records::SmartFolder copy = clone_smart_folder(f);
    if (!copy.parent && parent) copy.parent = parent;
    out.insert_or_assign(f.id, std::move(copy));
    flatten_smart_folders(f.children, std::optional<std::string>(f.id), out);
  }
}

std::unordered_map<std::string, uint64_t> count_smart_folder_items(const rules::SmartFolderMap& smart_folders,
                                                                   const std::vector<ItemPtr>& items,
                                                                   const rules::RuleContext& ctx) {
  return rules::count_matching(smart_folders, items, ctx,
                               [](const ItemPtr& item) -> const records::ItemMeta& { return item->meta; });
}

void write_smart_folder_counts(std::vector<records::SmartFolder>& list,
                               const std::unordered_map<std::string, uint64_t>& counts) {
  write_counts(list, counts);
}

void refresh_smart_folder_counts(LibraryState& state) {
  const auto counts = count_smart_folder_items(state.smartFoldersById, state.items, state.rule_context());
  for (auto& [id, folder] : state.smartFoldersById) {
    const auto it = counts.find(id);
    folder.imageCount = it == counts.end() ? 0 : it->second;
  }
  write_smart_folder_counts(state.countedSmartFolders, counts);
}

namespace {

// The smart-folder tree, map and patterns of the root record, not yet counted.
void prepare_smart_folder_index(LibraryState& state) {
  state.countedSmartFolders.clear();
  state.countedSmartFolders.reserve(state.rootMetadata.smartFolders.size());
  for (const auto& f : state.rootMetadata.smartFolders) state.countedSmartFolders.push_back(clone_smart_folder(f));
  state.smartFoldersById.clear();
  flatten_smart_folders(state.countedSmartFolders, std::nullopt, state.smartFoldersById);
  state.rulePatterns = rules::build_rule_regex_cache(state.smartFoldersById);
}

}  // namespace

void rebuild_smart_folder_index(LibraryState& state) {
  prepare_smart_folder_index(state);
  refresh_smart_folder_counts(state);
}

namespace {

// What one run of consecutive items adds to the state: its share of the
// stats and smart-folder counts, its search keys and its search text, each
// relative to the run.
struct BuildPart {
  LibraryStats stats;
  uint64_t totalSize = 0;
  std::vector<uint64_t> smartCounts;  // per folder of the count plan
  SearchKeyStore::Part keys;
  std::string text;
  std::vector<uint64_t> starts;  // each item's region start in `text`
};

void build_part(const std::vector<ItemPtr>& items, size_t begin, size_t end, const rules::CountPlan* plan,
                const rules::FolderNameMap& folder_names, BuildPart& part) {
  part.keys.slots.reserve(end - begin);
  part.starts.reserve(end - begin);
  // Room for typical texts up front: every growth would leave the smaller
  // block behind as a hole in the heap that outlives the build.
  constexpr size_t kTextBytesPerItem = 128;
  part.text.reserve((end - begin) * kTextBytesPerItem);
  std::optional<rules::CountPlan::Scratch> scratch;
  if (plan) {
    part.smartCounts.assign(plan->folder_count(), 0);
    scratch.emplace(plan->make_scratch());
  }
  ItemSearchKeys keys;  // reused: most items have no key, and then nothing is allocated
  auto add_text = [&](const std::optional<std::string>& key, const std::string& text) {
    part.text.append(key ? *key : text);
    part.text.push_back('\0');
  };
  constexpr size_t kRecordAhead = 8;
  for (size_t i = begin; i != end; ++i) {
    if (i + kRecordAhead < end) rules::detail::prefetch_record(items[i + kRecordAhead]->meta);
    const records::ItemMeta& meta = items[i]->meta;
    if (plan && !meta.isDeleted) plan->count_item(rules::derive_item_facts(meta), *scratch, part.smartCounts);
    update_library_stats(part.stats, folder_names, meta, true);
    part.totalSize = add_size_saturating(part.totalSize, meta.size);
    search_keys_into(meta, keys);
    part.keys.push_back(keys);
    part.starts.push_back(part.text.size());
    add_text(keys.name, meta.name);
    add_text(keys.annotation, meta.annotation);
    add_text(keys.url, meta.url);
    for (size_t t = 0; t < meta.tags.size(); ++t) add_text(keys.tags[t], meta.tags[t]);
  }
}

void add_counts(CountMap& into, CountMap& from) {
  for (auto& [key, count] : from) into[key] += count;
}

void merge_stats(LibraryStats& into, LibraryStats& from) {
  if (into.folderCounts.empty()) {
    into.folderCounts = std::move(from.folderCounts);
  } else {
    add_counts(into.folderCounts, from.folderCounts);
  }
  if (into.tagCounts.empty()) {
    into.tagCounts = std::move(from.tagCounts);
  } else {
    add_counts(into.tagCounts, from.tagCounts);
  }
  for (size_t s = 0; s < into.starCounts.size(); ++s) into.starCounts[s] += from.starCounts[s];
  into.activeCount += from.activeCount;
  into.unfiledCount += from.unfiledCount;
  into.untaggedCount += from.untaggedCount;
  into.trashCount += from.trashCount;
}

// Stats, smart-folder counts, search keys and search text of all items, built
// in parts over all cores and joined in item order: the same state an
// item-by-item loop builds. The smart-folder index must be prepared.
void build_item_derived(LibraryState& state) {
  const std::vector<ItemPtr>& items = state.items;
  const size_t n = items.size();
  // Folders in the map's order; the plan keeps the context's address.
  const rules::RuleContext ctx = state.rule_context();
  std::vector<const records::SmartFolder*> folders;
  folders.reserve(state.smartFoldersById.size());
  for (const auto& entry : state.smartFoldersById) folders.push_back(&entry.second);
  std::optional<rules::CountPlan> plan;
  if (!folders.empty() && n > 0) plan.emplace(ctx, folders);

  constexpr size_t kItemsPerPart = 2048;
  constexpr size_t kMaxParts = 64;
  const size_t count = std::clamp<size_t>(n / kItemsPerPart, 1, kMaxParts);
  std::vector<BuildPart> parts(count);
  tbb::parallel_for(size_t{0}, count, [&](size_t k) {
    build_part(items, n * k / count, n * (k + 1) / count, plan ? &*plan : nullptr, state.folderNames, parts[k]);
  });

  std::vector<uint64_t> smart_totals(folders.size(), 0);
  std::vector<SearchKeyStore::Part> key_parts(count);
  std::vector<uint64_t> text_at(count + 1, 0);
  for (size_t k = 0; k < count; ++k) {
    for (size_t f = 0; f < parts[k].smartCounts.size(); ++f) smart_totals[f] += parts[k].smartCounts[f];
    merge_stats(state.stats, parts[k].stats);
    state.totalSize = add_size_saturating(state.totalSize, parts[k].totalSize);
    key_parts[k] = std::move(parts[k].keys);
    text_at[k + 1] = text_at[k] + parts[k].text.size();
  }
  state.searchKeys = SearchKeyStore::assemble(key_parts);
  key_parts = {};

  std::unordered_map<std::string, uint64_t> smart_counts;
  smart_counts.reserve(folders.size());
  size_t f = 0;
  for (auto& [id, folder] : state.smartFoldersById) {
    folder.imageCount = smart_totals[f++];
    smart_counts.emplace(id, folder.imageCount);
  }
  write_smart_folder_counts(state.countedSmartFolders, smart_counts);

  SearchText& search = state.searchText;
  search = SearchText{};
  search.regions.resize(n);
  search.regionOf.resize(n);
  // Every byte is written by the copies below, so the buffer is not cleared first.
  search.text.resize_and_overwrite(text_at.back(), [&](char* out, size_t size) {
    tbb::parallel_for(size_t{0}, count, [&](size_t k) {
      const BuildPart& part = parts[k];
      if (!part.text.empty()) std::memcpy(out + text_at[k], part.text.data(), part.text.size());
      const size_t first = n * k / count;
      for (size_t j = 0; j < part.starts.size(); ++j) {
        const size_t i = first + j;
        search.regions[i] = {text_at[k] + part.starts[j], static_cast<uint32_t>(i)};
        search.regionOf[i] = static_cast<uint32_t>(i);
      }
    });
    return size;
  });
}

void build_item_index(LibraryState& state) {
  const std::vector<ItemPtr>& items = state.items;
  const size_t n = items.size();
  state.itemIndex.reserve(n);
  // The records lie apart on the heap: each is fetched a few steps ahead,
  // and its id's bytes once it is near.
  constexpr size_t kRecordAhead = 16;
  constexpr size_t kIdAhead = 8;
  // In item order, so of two records with one id the later is indexed.
  for (size_t i = 0; i < n; ++i) {
    if (i + kRecordAhead < n) __builtin_prefetch(&items[i + kRecordAhead]->meta.id);
    if (i + kIdAhead < n) __builtin_prefetch(items[i + kIdAhead]->meta.id.data());
    state.itemIndex.insert_or_assign(items[i]->meta.id, i);
  }
}

}  // namespace

LibraryState read_bare_library_state(std::string root, records::RootMetadata root_metadata, bool restored_from_backup,
                                     std::vector<ItemPtr> items) {
  LibraryState state;
  state.root = std::move(root);
  state.rootMetadata = std::move(root_metadata);
  state.items = std::move(items);
  records::TagsFile tags = read_tags_file(state.root);
  state.historyTags = std::move(tags.historyTags);
  state.starredTags = std::move(tags.starredTags);
  // A clock set before 1970 gives 0.
  state.scannedAt = std::max<int64_t>(0, now_millis());
  state.restoredFromBackup = restored_from_backup;
  return state;
}

LibraryState finish_library_state(LibraryState&& bare) {
  LibraryState state = std::move(bare);
  sort_newest_first(state.items);

  // Folder names first: folder-name rules read them when counting.
  build_folder_name_map(state.rootMetadata.folders, state.folderNames);
  prepare_smart_folder_index(state);
  // The id map takes one writer; it is built beside the per-item pass, which
  // leaves it alone.
  tbb::task_group side;
  side.run([&] { build_item_index(state); });
  build_item_derived(state);
  side.wait();
  return state;
}

LibraryState build_library_state(std::string root, records::RootMetadata root_metadata, bool restored_from_backup,
                                 std::vector<ItemPtr> items) {
  return finish_library_state(
      read_bare_library_state(std::move(root), std::move(root_metadata), restored_from_backup, std::move(items)));
}

}  // namespace kavix::library
