/*
 * Reads the library root record and its quick-access entries either from a json::Reader token
 * stream or from a parsed value tree, and writes them as compact JSON. Stream readers return false
 * and leave the error in the reader; tree readers return a Result. Both paths accept a record as
 * an object, where keys other than the named ones are skipped, or as an array whose elements fill
 * the members in declaration order. root_metadata_field_id gives the enum that both read_field and
 * set_field switch on.
 */
#include "records/root_metadata.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "json/parse.hpp"

namespace kavix::records {

using json::Reader;
using json::Value;

// Compares all six members in declaration order.
bool operator==(const RootMetadata&, const RootMetadata&) = default;

// Exact, case-sensitive match; every other key gives nullopt, which the value-tree path skips.
std::optional<RootMetadataField> root_metadata_field_id(std::string_view key) {
  using F = RootMetadataField;
  if (key == "folders") return F::folders;
  if (key == "smartFolders") return F::smartFolders;
  if (key == "quickAccess") return F::quickAccess;
  if (key == "tagsGroups") return F::tagsGroups;
  if (key == "modificationTime") return F::modificationTime;
  if (key == "applicationVersion") return F::applicationVersion;
  return std::nullopt;
}

namespace {

// Decodes one named member straight into m from the stream; the final return is reached only by a
// value outside the six enumerators.
bool read_field(Reader& r, RootMetadataField field, RootMetadata& m) {
  using F = RootMetadataField;
  switch (field) {
    case F::folders: return de_folder_list(r, m.folders);
    case F::smartFolders: return de_smart_folder_list(r, m.smartFolders);
    case F::quickAccess: return de_quick_access_list(r, m.quickAccess);
    case F::tagsGroups: return de_tag_group_list(r, m.tagsGroups);
    case F::modificationTime: return r.read_i64(m.modificationTime);
    case F::applicationVersion: return r.read_string(m.applicationVersion);
  }
  return true;
}

// Turns the value into an array with seq_from_value, then decodes its elements with de_list before
// assigning dst.
template <class T, class F>
Result<void> assign_seq(std::vector<T>& dst, Value&& v, F de_list) {
  dst = KAVIX_TRY(de_list(KAVIX_TRY(seq_from_value(std::move(v)))));
  return {};
}

Result<void> set_field(RootMetadataField field, Value&& v, RootMetadata& m) {
  using F = RootMetadataField;
  switch (field) {
    case F::folders: return assign_seq(m.folders, std::move(v), de_folder_list_value);
    // Unlike the other three lists, the whole value goes to its decoder rather than through
    // seq_from_value.
    case F::smartFolders: m.smartFolders = KAVIX_TRY(de_smart_folder_list_value(std::move(v))); break;
    case F::quickAccess: return assign_seq(m.quickAccess, std::move(v), de_quick_access_list_value);
    case F::tagsGroups: return assign_seq(m.tagsGroups, std::move(v), de_tag_group_list_value);
    // The number is read from v by reference, while the string member below moves its value out.
    case F::modificationTime: m.modificationTime = KAVIX_TRY(json::tree_i64(v)); break;
    case F::applicationVersion: m.applicationVersion = KAVIX_TRY(json::tree_string(std::move(v))); break;
  }
  return {};
}

// Index 0 selects type and any other index selects id; callers pass only 0 or 1.
Result<void> set_quick_access_field(size_t field, Value&& v, QuickAccess& q) {
  (field == 0 ? q.type : q.id) = KAVIX_TRY(json::tree_string(std::move(v)));
  return {};
}

}  // namespace

// For example "" and " \t" are blank, while "x" or bytes that are not valid UTF-8 are not.
bool is_blank_text(std::string_view text) {
  // Overlong or broken sequences would otherwise decode to spaces.
  return is_valid_utf8(text) && trim_unicode_white_space(text).empty();
}

// ---- serialized kinds

bool visit_root_metadata(Reader& r, RootMetadata& out) {
  // Each member the key lookup recognises is handed to read_field, which decodes it in place into
  // out.
  return visit_record<RootMetadataField>(r, kExpectRootMetadata, kRootMetadataFields, root_metadata_field_id,
                              [&](Reader& rd, RootMetadataField f) { return read_field(rd, f, out); });
}

bool visit_quick_access(Reader& r, QuickAccess& out) {
  Reader::Open how;
  if (!r.begin_record(kExpectQuickAccess, true, how)) return false;
  bool first = true;
  bool has;
  if (how == Reader::Open::Array) {
    // The array form fills type, then id; a shorter array stops early and leaves the missing
    // member as it was.
    for (std::string* member : {&out.type, &out.id}) {
      if (!r.next_element(first, has)) return false;
      if (!has) break;
      if (!r.read_string(*member)) return false;
    }
    return r.end_seq();
  }
  bool seen_type = false;
  bool seen_id = false;
  for (;;) {
    std::string_view key;
    if (!r.next_key(first, has, key)) return false;
    if (!has) break;
    // seen points at the flag of type or id and is null for any other key, whose value is skipped.
    bool* seen = key == "type" ? &seen_type : key == "id" ? &seen_id : nullptr;
    if (!seen) {
      if (!r.colon() || !r.skip_value()) return false;
      continue;
    }
    // A repeated type or id fails rather than overwriting the first value.
    if (*seen) return r.fail_duplicate(key);
    *seen = true;
    if (!r.colon() || !r.read_string(seen == &seen_type ? out.type : out.id)) return false;
  }
  return r.end_object();
}

// `first` is shared with the caller so separators are judged across calls. Each element is
// appended before it is read, so on failure out keeps the elements read so far, including the one
// that failed.
bool next_quick_access(Reader& r, bool& first, std::vector<QuickAccess>& out) {
  for (;;) {
    bool has;
    if (!r.next_element(first, has)) return false;
    if (!has) return true;
    if (!visit_quick_access(r, out.emplace_back())) return false;
  }
}

bool de_quick_access_list(Reader& r, std::vector<QuickAccess>& out) {
  if (!r.begin_seq()) return false;
  bool first = true;
  return next_quick_access(r, first, out) && r.end_seq();
}

Result<RootMetadata> root_metadata_from_bytes(std::string_view bytes) {
  return json::read_whole<RootMetadata>(Reader::bytes(bytes), visit_root_metadata);
}

Result<RootMetadata> root_metadata_from_file(int fd) {
  return json::read_whole<RootMetadata>(Reader::file(fd), visit_root_metadata);
}

// ---- value tree

Result<RootMetadata> visit_root_metadata_value(json::Object&& members) {
  RootMetadata m;
  for (auto& [key, value] : members) {
    const auto field = root_metadata_field_id(key);
    if (!field) continue;
    KAVIX_TRY(set_field(*field, std::move(value), m));
  }
  return m;
}

Result<RootMetadata> visit_root_metadata_value_array(json::Array&& elements) {
  RootMetadata m;
  // Element i fills member i in enum order; a three-element array fills folders, smartFolders and
  // quickAccess and leaves the rest default. With more than six elements the first six are decoded
  // before too_many_elements is reported, so an error among them is returned first.
  const size_t n = std::min(elements.size(), kRootMetadataFields);
  for (size_t i = 0; i < n; ++i) {
    KAVIX_TRY(set_field(static_cast<RootMetadataField>(i), std::move(elements[i]), m));
  }
  if (elements.size() > kRootMetadataFields) return std::unexpected(too_many_elements(elements.size()));
  return m;
}

Result<RootMetadata> root_metadata_from_value(Value&& v) {
  if (v.is_object()) return visit_root_metadata_value(std::move(v.as_object()));
  if (v.is_array()) return visit_root_metadata_value_array(std::move(v.as_array()));
  return std::unexpected(json::type_error(v, kExpectRootMetadata));
}

Result<QuickAccess> visit_quick_access_value(json::Object&& members) {
  QuickAccess q;
  for (auto& [key, value] : members) {
    // type maps to 0, id to 1 and every other key to 2, which is skipped.
    const size_t field = key == "type" ? 0 : key == "id" ? 1 : 2;
    if (field == 2) continue;
    KAVIX_TRY(set_quick_access_field(field, std::move(value), q));
  }
  return q;
}

Result<QuickAccess> visit_quick_access_value_array(json::Array&& elements) {
  QuickAccess q;
  // At most two elements are decoded; a third makes the whole array fail, after the first two are
  // decoded.
  const size_t n = std::min<size_t>(elements.size(), 2);
  for (size_t i = 0; i < n; ++i) {
    KAVIX_TRY(set_quick_access_field(i, std::move(elements[i]), q));
  }
  if (elements.size() > 2) return std::unexpected(too_many_elements(elements.size()));
  return q;
}

Result<QuickAccess> quick_access_from_value(Value&& v) {
  if (v.is_object()) return visit_quick_access_value(std::move(v.as_object()));
  if (v.is_array()) return visit_quick_access_value_array(std::move(v.as_array()));
  return std::unexpected(json::type_error(v, kExpectQuickAccess));
}

Result<std::vector<QuickAccess>> de_quick_access_list_value(json::Array&& elements) {
  std::vector<QuickAccess> out;
  // The first element that fails to decode ends the loop with its error, and no list is returned.
  out.reserve(elements.size());
  for (auto& e : elements) {
    out.push_back(KAVIX_TRY(quick_access_from_value(std::move(e))));
  }
  return out;
}

// ---- writers

void ser_root_metadata_json(const RootMetadata& m, std::string& out) {
  json::StringOut o{out};
  write_root_metadata(o, m);
}

void ser_quick_access_json(const QuickAccess& q, std::string& out) {
  json::StringOut o{out};
  write_quick_access(o, q);
}

}  // namespace kavix::records
