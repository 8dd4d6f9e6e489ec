#pragma once

// Tag groups of the root metadata.json and the library's tags.json.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "records/folder.hpp"
#include "records/tag_list.hpp"

namespace kavix::records {

inline constexpr std::string_view kExpectTagGroup = "struct TagGroup";
inline constexpr std::string_view kExpectTagsFile = "struct TagsFile";

struct TagGroup {
  std::string id;
  std::string name;
  std::optional<std::string> color;  // absent and "" are different values
  TagList tags;
  std::string description;

  friend bool operator==(const TagGroup&, const TagGroup&) = default;
};

struct TagsFile {
  TagList historyTags;
  TagList starredTags;

  friend bool operator==(const TagsFile&, const TagsFile&) = default;
};

enum class TagGroupField : uint8_t { id, name, color, tags, description };
inline constexpr size_t kTagGroupFields = 5;

std::optional<TagGroupField> tag_group_field_id(std::string_view key);
inline std::optional<TagGroupField> tag_group_field_id_text(std::string_view key) { return tag_group_field_id(key); }

constexpr std::string_view expecting_tag_group() { return kExpectTagGroup; }
constexpr std::string_view expecting_tags_file() { return kExpectTagsFile; }

// Serialized kinds: one value at the reader's position; false means the error
// is recorded in the reader.
bool visit_tag_group(json::Reader& r, TagGroup& out);
// Strict: every element must read as a tag group.
bool de_tag_group_list(json::Reader& r, std::vector<TagGroup>& out);
// Inside an open array: reads the remaining elements.
bool next_tag_group(json::Reader& r, bool& first, std::vector<TagGroup>& out);

inline bool visit_tag_group_slice(json::Reader& r, TagGroup& out) { return visit_tag_group(r, out); }
inline bool visit_tag_group_reader(json::Reader& r, TagGroup& out) { return visit_tag_group(r, out); }
inline bool de_tag_group_list_slice(json::Reader& r, std::vector<TagGroup>& out) { return de_tag_group_list(r, out); }
inline bool de_tag_group_list_reader(json::Reader& r, std::vector<TagGroup>& out) { return de_tag_group_list(r, out); }
inline bool next_tag_group_slice(json::Reader& r, bool& first, std::vector<TagGroup>& out) {
  return next_tag_group(r, first, out);
}
inline bool next_tag_group_reader(json::Reader& r, bool& first, std::vector<TagGroup>& out) {
  return next_tag_group(r, first, out);
}

// Value tree: each takes the node over.
Result<TagGroup> tag_group_from_value(json::Value&& v);
Result<TagGroup> visit_tag_group_value(json::Object&& members);
Result<TagGroup> visit_tag_group_value_array(json::Array&& elements);
Result<std::vector<TagGroup>> de_tag_group_list_value(json::Array&& elements);

// tags.json, read from text only.
bool visit_tags_file_str(json::Reader& r, TagsFile& out);
// The whole file: the record, then only white space.
Result<TagsFile> tags_file_from_text(std::string_view text);

template <class Out>
void write_tag_group(Out& out, const TagGroup& g) {
  out.put('{');
  OpenObject<Out> obj{out};
  json::write_string(obj.key("id"), g.id);
  json::write_string(obj.key("name"), g.name);
  write_opt_string(obj.key("color"), g.color);
  write_strings(obj.key("tags"), g.tags);
  json::write_string(obj.key("description"), g.description);
  out.put('}');
}

void ser_tag_group_json(const TagGroup& g, std::string& out);

}  // namespace kavix::records
