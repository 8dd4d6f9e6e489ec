/*
 * Builds list entries from item records and writes list entries, item failures and update results
 * as compact JSON through a json::StringOut over a string. item_list_entry flattens `star`,
 * `pinned` and the comments the same way write_item_list_entry_of does, so an entry built here and
 * an entry written straight from its record give the same bytes.
 */
#include "records/result_writers.hpp"

namespace kavix::records {

ItemListEntry item_list_entry(const ItemMeta& item) {
  ItemListEntry e;
  e.id = item.id;
  e.name = item.name;
  e.ext = item.ext;
  e.width = item.width;
  e.height = item.height;
  e.size = item.size;
  e.tags = item.tags;
  e.folders = item.folders;
  e.isDeleted = item.isDeleted;
  e.url = item.url;
  e.sourceImageUrl = item.sourceImageUrl;
  e.annotation = item.annotation;
  e.modificationTime = item.modificationTime;
  e.lastModified = item.lastModified;
  e.duration = item.duration;
  e.noThumbnail = item.noThumbnail;
  // An absent star becomes 0 and an absent pinned becomes false, the same defaults
  // write_item_list_entry_of applies.
  e.star = item.star.value_or(0);
  e.pinned = item.pinned.value_or(false);
  e.btime = item.btime;
  e.mtime = item.mtime;
  e.bpm = item.bpm;
  // Only the number of comments is kept; their texts stay in the record.
  e.commentCount = item.comments.size();
  e.medium = item.medium;
  e.palettes = item.palettes;
  return e;
}

void ser_item_list_entry_json(const ItemListEntry& e, std::string& out) {
  json::StringOut o{out};
  write_item_list_entry(o, e);
}

void ser_item_error_json(const ItemFailure& f, std::string& out) {
  json::StringOut o{out};
  write_item_failure(o, f);
}

// The entries are written in vector order; an empty vector gives an empty array.
std::string write_item_list(const std::vector<ItemListEntry>& entries) {
  std::string out;
  json::StringOut o{out};
  write_array(o, entries, [](json::StringOut& w, const ItemListEntry& e) { write_item_list_entry(w, e); });
  return out;
}

std::string write_update_items_result(const UpdateItemsResult& r) {
  std::string out;
  json::StringOut o{out};
  o.put('{');
  OpenObject<json::StringOut> obj{o};
  write_strings(obj.key("updated"), r.updated);
  // Each failure is written as an object of its id and error text, in vector order, after all
  // updated ids.
  write_array(obj.key("failed"), r.failed, [](json::StringOut& w, const ItemFailure& f) { write_item_failure(w, f); });
  o.put('}');
  return out;
}

}  // namespace kavix::records
