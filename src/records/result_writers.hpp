#pragma once

// JSON of what the commands hand back to the page: list entries, per-item
// update failures, and the array members of the library summary.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.hpp"
#include "records/comment_palette.hpp"
#include "records/folder.hpp"
#include "records/item_meta.hpp"
#include "records/root_metadata.hpp"
#include "records/tag_group.hpp"

namespace kavix::records {

// The list view of one item. `star` and `pinned` are filled with their
// defaults by the list logic, so unlike `noThumbnail` they are never null.
struct ItemListEntry {
  std::string id;
  std::string name;
  std::string ext;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t size = 0;
  std::vector<std::string> tags;
  std::vector<std::string> folders;
  bool isDeleted = false;
  std::string url;
  std::optional<std::string> sourceImageUrl;
  std::string annotation;
  int64_t modificationTime = 0;
  int64_t lastModified = 0;
  std::optional<double> duration;
  std::optional<bool> noThumbnail;
  uint32_t star = 0;
  bool pinned = false;
  std::optional<int64_t> btime;
  std::optional<int64_t> mtime;
  std::optional<double> bpm;
  uint64_t commentCount = 0;
  std::optional<std::string> medium;
  std::vector<PaletteColor> palettes;

  friend bool operator==(const ItemListEntry&, const ItemListEntry&) = default;
};

// The list entry of one item: copies of its members, no comment texts.
ItemListEntry item_list_entry(const ItemMeta& item);

struct ItemFailure {
  std::string id;     // as the caller gave it
  std::string error;  // the failure's display text
};

struct UpdateItemsResult {
  std::vector<std::string> updated;
  std::vector<ItemFailure> failed;
};

// Ratings 0 to 5.
using StarCounts = std::array<uint64_t, 6>;

// ---- key writers: one member into an object the caller has open

template <class Out>
void ser_palettes_key(OpenObject<Out>& obj, const std::vector<PaletteColor>& list) {
  write_array(obj.key("palettes"), list, [](Out& o, const PaletteColor& p) { write_palette_color(o, p); });
}

template <class Out>
void ser_quick_access_key(OpenObject<Out>& obj, const std::vector<QuickAccess>& list) {
  write_array(obj.key("quickAccess"), list, [](Out& o, const QuickAccess& q) { write_quick_access(o, q); });
}

template <class Out>
void ser_tags_groups_key(OpenObject<Out>& obj, const std::vector<TagGroup>& list) {
  write_array(obj.key("tagsGroups"), list, [](Out& o, const TagGroup& g) { write_tag_group(o, g); });
}

template <class Out>
void ser_star_counts_key(OpenObject<Out>& obj, const StarCounts& counts) {
  Out& out = obj.key("starCounts");
  out.put('[');
  for (size_t i = 0; i < counts.size(); ++i) {
    if (i) out.put(',');
    json::write_u64(out, counts[i]);
  }
  out.put(']');
}

// ---- records

// The members of a list entry from anything that has the entry's members;
// `star`, `pinned` and `commentCount` are passed as the list logic fills them.
template <class Out, class E>
void write_list_entry_members(Out& out, const E& e, uint32_t star, bool pinned, uint64_t comment_count) {
  auto opt_f64 = [](Out& o, const std::optional<double>& v) {
    if (v) json::write_f64(o, *v); else json::write_null(o);  // not finite: null
  };
  auto opt_i64 = [](Out& o, const std::optional<int64_t>& v) {
    if (v) json::write_i64(o, *v); else json::write_null(o);
  };
  out.put('{');
  OpenObject<Out> obj{out};
  json::write_string(obj.key("id"), e.id);
  json::write_string(obj.key("name"), e.name);
  json::write_string(obj.key("ext"), e.ext);
  json::write_u64(obj.key("width"), e.width);
  json::write_u64(obj.key("height"), e.height);
  json::write_u64(obj.key("size"), e.size);
  write_strings(obj.key("tags"), e.tags);
  write_strings(obj.key("folders"), e.folders);
  json::write_bool(obj.key("isDeleted"), e.isDeleted);
  json::write_string(obj.key("url"), e.url);
  write_opt_string(obj.key("sourceImageUrl"), e.sourceImageUrl);
  json::write_string(obj.key("annotation"), e.annotation);
  json::write_i64(obj.key("modificationTime"), e.modificationTime);
  json::write_i64(obj.key("lastModified"), e.lastModified);
  opt_f64(obj.key("duration"), e.duration);
  write_opt_bool(obj.key("noThumbnail"), e.noThumbnail);
  json::write_u64(obj.key("star"), star);
  json::write_bool(obj.key("pinned"), pinned);
  opt_i64(obj.key("btime"), e.btime);
  opt_i64(obj.key("mtime"), e.mtime);
  opt_f64(obj.key("bpm"), e.bpm);
  json::write_u64(obj.key("commentCount"), comment_count);
  write_opt_string(obj.key("medium"), e.medium);
  ser_palettes_key(obj, e.palettes);
  out.put('}');
}

template <class Out>
void write_item_list_entry(Out& out, const ItemListEntry& e) {
  write_list_entry_members(out, e, e.star, e.pinned, e.commentCount);
}

// The same bytes as the entry of `item_list_entry(item)`, written straight
// from the record: a large list answer copies no record.
template <class Out>
void write_item_list_entry_of(Out& out, const ItemMeta& item) {
  write_list_entry_members(out, item, item.star.value_or(0), item.pinned.value_or(false), item.comments.size());
}

template <class Out>
void write_item_failure(Out& out, const ItemFailure& f) {
  out.put('{');
  OpenObject<Out> obj{out};
  json::write_string(obj.key("id"), f.id);
  json::write_string(obj.key("error"), f.error);
  out.put('}');
}

void ser_item_list_entry_json(const ItemListEntry& e, std::string& out);
void ser_item_error_json(const ItemFailure& f, std::string& out);

// The list_items result: one array of entries, in the given order.
std::string write_item_list(const std::vector<ItemListEntry>& entries);
// {"updated":[ids],"failed":[failures]}
std::string write_update_items_result(const UpdateItemsResult& r);

}  // namespace kavix::records
