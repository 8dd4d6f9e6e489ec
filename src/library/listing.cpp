/*
 * Answers the list, detail and summary requests from an open LibraryState, reading it but never
 * changing it. A list request is first prepared once (query trimmed and lower-cased, smart folder
 * looked up, view classified), then each item is tested against the view and, when there is a
 * query, against its texts. When the state's search text has one region per item, one scan of it
 * yields the candidates and only those get the view test. list_items_json writes entries straight
 * from the records, in parallel parts for large answers, while item_detail and summarize_library
 * copy data out of the state for the write_ functions to render as compact JSON.
 */
#include "library/listing.hpp"

#include <cstring>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "base/memory.hpp"
#include "base/utf8.hpp"
#include "json/writer.hpp"
#include "records/folder.hpp"
#include "records/smart_folder.hpp"

namespace kavix::library {

namespace {

// Prefers the item's search key and falls back to the record's own text; the view points into one
// of the two, so both must outlive it.
std::string_view key_or_text(const std::optional<std::string>& key, const std::string& text) {
  return key ? std::string_view(*key) : std::string_view(text);
}

// Exact byte comparison, scanning the whole list.
bool contains(const std::vector<std::string>& list, const std::string& value) {
  for (const auto& entry : list)
    if (entry == value) return true;
  return false;
}

// The selected positions, in item order; positions first, so that the answer
// is allocated once at its final size.
std::vector<size_t> selected_positions(const LibraryState& state, const ListParams& params, bool include_deleted) {
  const PreparedListRequest request = prepare_list_request(state, params, include_deleted);
  std::vector<size_t> out;
  // A query holding a NUL byte, or a search text whose region count differs from the item count,
  // takes the per-item scan below instead.
  if (request.query && request.query->find('\0') == std::string::npos &&
      state.searchText.regionOf.size() == state.items.size()) {
    // The query is the selective part: find the items that contain it in one
    // scan of the search text, then test only those against the view.
    out = state.searchText.find(*request.query);
    // The scan only finds items that contain the query, so the folder, tag or view test must still
    // run on each candidate.
    std::erase_if(out, [&](size_t i) { return !item_in_view(state, request, i); });
    return out;
  }
  // item_matches runs the view test before the query test.
  for (size_t i = 0; i < state.items.size(); ++i)
    if (item_matches(state, request, i)) out.push_back(i);
  return out;
}

// Only the common request, with nothing to test beyond the trash flag.
bool is_plain_request(const ListParams& params) {
  // A blank query such as "  " still counts as plain, just as prepare_list_request drops it; any
  // other view string, "all" or unknown, is plain too.
  if (params.folderId || params.smartFolderId || params.tag) return false;
  if (params.query && !trim_unicode_white_space(*params.query).empty()) return false;
  if (params.view && (*params.view == "trash" || *params.view == "unfiled" || *params.view == "untagged"))
    return false;
  return true;
}

// Trailing slashes are dropped first, so "a/b/" gives "b"; "/" gives nothing, as do "." and "..".
std::optional<std::string> last_component(const std::string& path) {
  std::string_view p = path;
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  const size_t slash = p.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return to_display_utf8(name);
}

// Writes the counts as a nested object under `key`, in the map's key order.
template <class Out>
void write_counts_key(records::OpenObject<Out>& obj, std::string_view key, const SortedCounts& counts) {
  Out& out = obj.key(key);
  out.put('{');
  records::OpenObject<Out> inner{out};
  for (const auto& [k, n] : counts) json::write_u64(inner.key(k), n);
  out.put('}');
}

}  // namespace

// Only "untagged", "unfiled" and "trash" get their own kind; a missing view becomes "all" and
// anything else is Other. A smart folder id that names no smart folder leaves `smartFolder` null,
// so the request falls through to the tag or the view.
PreparedListRequest prepare_list_request(const LibraryState& state, const ListParams& params, bool include_deleted) {
  PreparedListRequest request;
  request.includeDeleted = include_deleted;
  request.folderId = params.folderId;
  request.tag = params.tag;
  if (params.query) {
    std::string lower = lowercase_text(trim_unicode_white_space(*params.query));
    if (!lower.empty()) request.query = std::move(lower);
  }
  if (params.smartFolderId) {
    const auto it = state.smartFoldersById.find(*params.smartFolderId);
    if (it != state.smartFoldersById.end()) request.smartFolder = &it->second;
  }
  request.view = params.view.value_or("all");
  if (request.view == "untagged") request.viewKind = ListView::Untagged;
  else if (request.view == "unfiled") request.viewKind = ListView::Unfiled;
  else if (request.view == "trash") request.viewKind = ListView::Trash;
  return request;
}

bool query_matches(std::string_view query, const records::ItemMeta& meta, const ItemSearchKeys& keys) {
  if (key_or_text(keys.name, meta.name).find(query) != std::string_view::npos) return true;
  if (key_or_text(keys.annotation, meta.annotation).find(query) != std::string_view::npos) return true;
  if (key_or_text(keys.url, meta.url).find(query) != std::string_view::npos) return true;
  for (size_t t = 0; t < meta.tags.size(); ++t) {
    // Tags past the end of the key list are matched on their raw text.
    const std::optional<std::string>& key = t < keys.tags.size() ? keys.tags[t] : std::nullopt;
    if (key_or_text(key, meta.tags[t]).find(query) != std::string_view::npos) return true;
  }
  return false;
}

// Only one test applies, in this precedence: folder, smart folder, tag, view. Only the folder test
// and the Other view honour `includeDeleted`.
bool item_in_view(const LibraryState& state, const PreparedListRequest& request, size_t position) {
  const records::ItemMeta& meta = state.items[position]->meta;
  bool in_view = false;
  if (request.folderId) {
    in_view = (request.includeDeleted || !meta.isDeleted) && contains(meta.folders, *request.folderId);
  } else if (request.smartFolder) {
    // Smart folders and tags never show the trash, whatever the caller asks.
    in_view = !meta.isDeleted && rules::evaluate_smart_folder(state.rule_context(), *request.smartFolder, meta);
  } else if (request.tag) {
    in_view = !meta.isDeleted && contains(meta.tags, *request.tag);
  } else {
    switch (request.viewKind) {
      case ListView::Untagged: in_view = !meta.isDeleted && meta.tags.empty(); break;
      case ListView::Unfiled: in_view = !meta.isDeleted && is_unfiled(meta, state.folderNames); break;
      case ListView::Trash: in_view = meta.isDeleted; break;
      case ListView::Other: in_view = request.includeDeleted || !meta.isDeleted; break;
    }
  }
  return in_view;
}

bool item_matches(const LibraryState& state, const PreparedListRequest& request, size_t position) {
  if (!item_in_view(state, request, position)) return false;
  return !request.query ||
         query_matches(*request.query, state.items[position]->meta, state.searchKeys[position]);
}

// Copies shared pointers only, not records.
std::vector<ItemPtr> filter_items(const LibraryState& state, const ListParams& params, bool include_deleted) {
  const std::vector<size_t> positions = selected_positions(state, params, include_deleted);
  std::vector<ItemPtr> out;
  out.reserve(positions.size());
  for (const size_t i : positions) out.push_back(state.items[i]);
  return out;
}

records::ItemListEntry item_list_entry(const ItemRecord& item) { return records::item_list_entry(item.meta); }

std::vector<records::ItemListEntry> list_item_entries(const LibraryState& state, const ListParams& params) {
  std::vector<records::ItemListEntry> out;
  // The plain path skips preparing the request and reserves `activeCount`, the number of items not
  // deleted when the stats are current.
  if (is_plain_request(params)) {
    out.reserve(state.stats.activeCount);
    for (const auto& item : state.items)
      if (!item->meta.isDeleted) out.push_back(item_list_entry(*item));
    return out;
  }
  // `includeDeleted` is false here, so deleted items are listed only by the trash view.
  const std::vector<size_t> positions = selected_positions(state, params, false);
  out.reserve(positions.size());
  for (const size_t i : positions) out.push_back(item_list_entry(*state.items[i]));
  return out;
}

std::string list_items_json(const LibraryState& state, const ListParams& params) {
  std::vector<size_t> positions;
  // Selects exactly what list_item_entries selects, so both answers hold the same entries.
  if (is_plain_request(params)) {
    positions.reserve(state.stats.activeCount);
    for (size_t i = 0; i < state.items.size(); ++i)
      if (!state.items[i]->meta.isDeleted) positions.push_back(i);
  } else {
    positions = selected_positions(state, params, false);
  }
  // Writes entries `from` to `to - 1`, comma-separated, with no brackets.
  auto write_range = [&](size_t from, size_t to, std::string& buf) {
    json::StringOut out{buf};
    for (size_t k = from; k < to; ++k) {
      if (k != from) out.put(',');
      records::write_item_list_entry_of(out, state.items[positions[k]]->meta);
    }
  };
  std::string json = "[";
  // An entry is some hundreds of bytes; below a few thousand entries the
  // parts would cost more than they save.
  constexpr size_t kPart = 1024;
  // Up to 2048 entries are written in one pass; 2049 already makes three parts.
  if (positions.size() <= 2 * kPart) {
    write_range(0, positions.size(), json);
  } else {
    // One part per 1024 entries, rounded up: 5000 positions give 5 parts, the last holding 904.
    // Since there are more than 2048 positions, no part is empty.
    std::vector<std::string> parts((positions.size() + kPart - 1) / kPart);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, parts.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t p = r.begin(); p != r.end(); ++p)
        write_range(p * kPart, std::min(positions.size(), (p + 1) * kPart), parts[p]);
    });
    // Tens of MB for a large library: copied into place in parallel too.
    std::vector<size_t> offsets(parts.size() + 1, 1);
    // offsets[0] is 1 for the '['; each part then takes its bytes plus one for the ',' or ']'
    // after it. Parts of 10 and 20 bytes give offsets 1, 12, 33: '[' + 10 + ',' + 20 + ']' = 33
    // bytes.
    for (size_t p = 0; p < parts.size(); ++p) offsets[p + 1] = offsets[p] + parts[p].size() + 1;
    // resize_and_overwrite leaves the bytes uninitialised; every one is written below: byte 0,
    // each part, and each separator.
    json.resize_and_overwrite(offsets.back(), [&](char* out, size_t size) {
      prefer_huge_pages(out, size);
      out[0] = '[';
      tbb::parallel_for(tbb::blocked_range<size_t>(0, parts.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t p = r.begin(); p != r.end(); ++p) {
          std::memcpy(out + offsets[p], parts[p].data(), parts[p].size());
          // The last part closes the array, which is why this path returns before the push_back
          // below.
          out[offsets[p + 1] - 1] = p + 1 == parts.size() ? ']' : ',';
        }
      });
      return size;
    });
    return json;
  }
  // Closes the array on the single-pass path.
  json.push_back(']');
  return json;
}

std::optional<ItemDetail> item_detail(const LibraryState& state, std::string_view id) {
  const auto it = state.itemIndex.find(std::string(id));
  // An index entry that points past the item list counts as not found.
  if (it == state.itemIndex.end() || it->second >= state.items.size()) return std::nullopt;
  const ItemRecord& record = *state.items[it->second];
  ItemDetail detail;
  // The detail owns a copy of the metadata, so it stays valid after the state is replaced.
  detail.meta = clone_item_meta(record.meta);
  if (record.filePath) {
    detail.filePath = to_display_utf8(*record.filePath);
    // The name is taken from the raw path and then converted for display.
    detail.fileName = last_component(*record.filePath);
  }
  detail.infoDir = to_display_utf8(record.infoDir);
  return detail;
}

LibrarySummary summarize_library(const LibraryState& state) {
  LibrarySummary s;
  s.root = to_display_utf8(state.root);
  s.itemCount = state.items.size();
  s.activeCount = state.stats.activeCount;
  s.unfiledCount = state.stats.unfiledCount;
  s.untaggedCount = state.stats.untaggedCount;
  s.trashCount = state.stats.trashCount;
  s.totalSize = state.totalSize;
  s.applicationVersion = state.rootMetadata.applicationVersion;
  s.scannedAt = state.scannedAt;
  s.folders = state.rootMetadata.folders;
  // Copying into ordered maps sorts the keys for the written JSON.
  s.folderCounts.insert(state.stats.folderCounts.begin(), state.stats.folderCounts.end());
  s.tagCounts.insert(state.stats.tagCounts.begin(), state.stats.tagCounts.end());
  s.starCounts = state.stats.starCounts;
  s.smartFolders = state.countedSmartFolders;
  s.tagsGroups = state.rootMetadata.tagsGroups;
  s.quickAccess = state.rootMetadata.quickAccess;
  s.historyTags = state.historyTags;
  s.starredTags = state.starredTags;
  s.restoredFromBackup = state.restoredFromBackup;
  s.indexPending = state.indexPending;
  return s;
}

std::string write_item_detail(const ItemDetail& detail) {
  std::string buf;
  json::StringOut out{buf};
  out.put('{');
  records::OpenObject<json::StringOut> obj{out};
  // The meta JSON is appended straight to `buf` after its key, so `out` must write into the same
  // buffer.
  obj.key("meta");
  records::ser_item_meta_json(detail.meta, buf);
  records::write_opt_string(obj.key("filePath"), detail.filePath);
  json::write_string(obj.key("infoDir"), detail.infoDir);
  records::write_opt_string(obj.key("fileName"), detail.fileName);
  out.put('}');
  return buf;
}

std::string write_library_summary(const LibrarySummary& s) {
  std::string buf;
  json::StringOut out{buf};
  out.put('{');
  records::OpenObject<json::StringOut> obj{out};
  json::write_string(obj.key("root"), s.root);
  json::write_u64(obj.key("itemCount"), s.itemCount);
  json::write_u64(obj.key("activeCount"), s.activeCount);
  json::write_u64(obj.key("unfiledCount"), s.unfiledCount);
  json::write_u64(obj.key("untaggedCount"), s.untaggedCount);
  json::write_u64(obj.key("trashCount"), s.trashCount);
  json::write_u64(obj.key("totalSize"), s.totalSize);
  json::write_string(obj.key("applicationVersion"), s.applicationVersion);
  json::write_i64(obj.key("scannedAt"), s.scannedAt);
  // The page never sees a folder's password or its hint.
  records::ser_folder_list_key(obj, "folders", s.folders, records::FolderSecrets::Redact);
  // Both count objects come out in byte order of their keys.
  write_counts_key(obj, "folderCounts", s.folderCounts);
  write_counts_key(obj, "tagCounts", s.tagCounts);
  records::ser_star_counts_key(obj, s.starCounts);
  records::write_array(obj.key("smartFolders"), s.smartFolders,
                       [](json::StringOut& o, const records::SmartFolder& f) { records::write_smart_folder(o, f); });
  records::ser_tags_groups_key(obj, s.tagsGroups);
  records::ser_quick_access_key(obj, s.quickAccess);
  records::write_strings(obj.key("historyTags"), s.historyTags);
  records::write_strings(obj.key("starredTags"), s.starredTags);
  json::write_bool(obj.key("restoredFromBackup"), s.restoredFromBackup);
  json::write_bool(obj.key("indexPending"), s.indexPending);
  out.put('}');
  return buf;
}

}  // namespace kavix::library
