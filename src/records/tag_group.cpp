/*
 * Reads tag groups from a streaming Reader and from value trees, and reads tags.json from text.
 * Serialized reads go through visit_record, which hands each recognised field to read_field.
 * Value-tree reads use set_field with either keyed members or positional elements, in the same
 * field order. Both list forms are strict. tags.json accepts an object or an array holding
 * historyTags and starredTags, and fails on a repeated key.
 */
#include "records/tag_group.hpp"

#include <algorithm>

#include "json/parse.hpp"

namespace kavix::records {

using json::Reader;
using json::Value;

std::optional<TagGroupField> tag_group_field_id(std::string_view key) {
  if (key == "id") return TagGroupField::id;
  if (key == "name") return TagGroupField::name;
  if (key == "color") return TagGroupField::color;
  if (key == "tags") return TagGroupField::tags;
  if (key == "description") return TagGroupField::description;
  return std::nullopt;
}

namespace {

// Writes straight into `g`; `color` is reset on null, and tags are read by de_tag_list, which
// drops null and empty entries.
bool read_field(Reader& r, TagGroupField field, TagGroup& g) {
  switch (field) {
    case TagGroupField::id: return r.read_string(g.id);
    case TagGroupField::name: return r.read_string(g.name);
    case TagGroupField::color: return de_opt_string(r, g.color);
    case TagGroupField::tags: return de_tag_list(r, g.tags);
    case TagGroupField::description: return r.read_string(g.description);
  }
  return true;
}

Result<void> set_field(TagGroupField field, Value&& v, TagGroup& g) {
  switch (field) {
    case TagGroupField::id: g.id = KAVIX_TRY(json::tree_string(std::move(v))); break;
    case TagGroupField::name: g.name = KAVIX_TRY(json::tree_string(std::move(v))); break;
    case TagGroupField::color: g.color = KAVIX_TRY(opt_string_from_value(std::move(v))); break;
    case TagGroupField::tags: g.tags = KAVIX_TRY(de_tag_list_value(std::move(v))); break;
    case TagGroupField::description: g.description = KAVIX_TRY(json::tree_string(std::move(v))); break;
  }
  return {};
}

}  // namespace

// The lambda captures `out`, so every field visit_record recognises lands in the same group.
bool visit_tag_group(Reader& r, TagGroup& out) {
  return visit_record<TagGroupField>(r, kExpectTagGroup, kTagGroupFields, tag_group_field_id,
                              [&](Reader& rd, TagGroupField f) { return read_field(rd, f, out); });
}

// `first` belongs to the caller, so this can continue inside an array that is already open. Each
// group is added before it is read, so after a failure `out` ends with the group that failed.
bool next_tag_group(Reader& r, bool& first, std::vector<TagGroup>& out) {
  for (;;) {
    bool has;
    if (!r.next_element(first, has)) return false;
    if (!has) return true;
    if (!visit_tag_group(r, out.emplace_back())) return false;
  }
}

bool de_tag_group_list(Reader& r, std::vector<TagGroup>& out) {
  if (!r.begin_seq()) return false;
  bool first = true;
  return next_tag_group(r, first, out) && r.end_seq();
}

Result<TagGroup> visit_tag_group_value(json::Object&& members) {
  TagGroup g;
  for (auto& [key, value] : members) {
    const auto field = tag_group_field_id(key);
    if (!field) continue;
    KAVIX_TRY(set_field(*field, std::move(value), g));
  }
  return g;
}

Result<TagGroup> visit_tag_group_value_array(json::Array&& elements) {
  TagGroup g;
  // Element i sets field i in enum order. For example, a 6-element array sets all five fields,
  // then fails with too_many_elements(6).
  const size_t n = std::min(elements.size(), kTagGroupFields);
  for (size_t i = 0; i < n; ++i) {
    KAVIX_TRY(set_field(static_cast<TagGroupField>(i), std::move(elements[i]), g));
  }
  if (elements.size() > kTagGroupFields) return std::unexpected(too_many_elements(elements.size()));
  return g;
}

Result<TagGroup> tag_group_from_value(Value&& v) {
  if (v.is_object()) return visit_tag_group_value(std::move(v.as_object()));
  if (v.is_array()) return visit_tag_group_value_array(std::move(v.as_array()));
  return std::unexpected(json::type_error(v, kExpectTagGroup));
}

// The first group that fails ends the read and returns its error.
Result<std::vector<TagGroup>> de_tag_group_list_value(json::Array&& elements) {
  std::vector<TagGroup> out;
  out.reserve(elements.size());
  for (auto& e : elements) {
    out.push_back(KAVIX_TRY(tag_group_from_value(std::move(e))));
  }
  return out;
}

bool visit_tags_file_str(Reader& r, TagsFile& out) {
  Reader::Open how;
  if (!r.begin_record(kExpectTagsFile, true, how)) return false;
  bool first = true;
  bool has;
  if (how == Reader::Open::Array) {
    // Positional form: history first, then starred; a shorter array leaves the second list as it
    // was.
    for (TagList* list : {&out.historyTags, &out.starredTags}) {
      if (!r.next_element(first, has)) return false;
      if (!has) break;
      if (!de_tag_list_str(r, *list)) return false;
    }
    return r.end_seq();
  }
  bool seen_history = false;
  bool seen_starred = false;
  for (;;) {
    std::string_view key;
    if (!r.next_key(first, has, key)) return false;
    if (!has) break;
    // The pointer marks which key was seen and, at the list choice below, which list to fill;
    // unknown keys are passed over value and all.
    bool* seen = key == "historyTags" ? &seen_history : key == "starredTags" ? &seen_starred : nullptr;
    if (!seen) {
      if (!r.colon() || !r.skip_value()) return false;
      continue;
    }
    // A second historyTags or starredTags fails the read instead of replacing the first list.
    if (*seen) return r.fail_duplicate(key);
    *seen = true;
    TagList& list = seen == &seen_history ? out.historyTags : out.starredTags;
    if (!r.colon() || !de_tag_list_str(r, list)) return false;
  }
  return r.end_object();
}

Result<TagsFile> tags_file_from_text(std::string_view text) {
  return json::read_whole<TagsFile>(Reader::text(text), [](Reader& r, TagsFile& f) { return visit_tags_file_str(r, f); });
}

void ser_tag_group_json(const TagGroup& g, std::string& out) {
  json::StringOut o{out};
  write_tag_group(o, g);
}

}  // namespace kavix::records
