#pragma once

// The library root metadata.json as a read model: folder tree, smart folders,
// quick-access entries, tag groups, modification time and writer version.
// Keys it does not name are dropped, so nothing writes it back into the file;
// its compact text serves to tell whether the root record changed.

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
#include "records/smart_folder.hpp"
#include "records/tag_group.hpp"

namespace kavix::records {

inline constexpr std::string_view kExpectRootMetadata = "struct RootMetadata";
inline constexpr std::string_view kExpectQuickAccess = "struct QuickAccess";

struct QuickAccess {
  std::string type;
  std::string id;

  friend bool operator==(const QuickAccess&, const QuickAccess&) = default;
};

struct RootMetadata {
  std::vector<Folder> folders;
  std::vector<SmartFolder> smartFolders;
  std::vector<QuickAccess> quickAccess;
  std::vector<TagGroup> tagsGroups;
  int64_t modificationTime = 0;
  std::string applicationVersion;

  friend bool operator==(const RootMetadata&, const RootMetadata&);
};

enum class RootMetadataField : uint8_t {
  folders, smartFolders, quickAccess, tagsGroups, modificationTime, applicationVersion,
};
inline constexpr size_t kRootMetadataFields = 6;

std::optional<RootMetadataField> root_metadata_field_id(std::string_view key);
inline std::optional<RootMetadataField> root_metadata_field_id_text(std::string_view key) {
  return root_metadata_field_id(key);
}

constexpr std::string_view expecting_root_metadata() { return kExpectRootMetadata; }
constexpr std::string_view expecting_quick_access() { return kExpectQuickAccess; }

// Empty, or only Unicode White_Space. The loader and the pack import refuse
// a root record whose applicationVersion is blank; the record itself does not.
bool is_blank_text(std::string_view text);

// ---- serialized kinds (bytes, buffered file): false means the error is in the reader

bool visit_root_metadata(json::Reader& r, RootMetadata& out);
bool visit_quick_access(json::Reader& r, QuickAccess& out);
bool de_quick_access_list(json::Reader& r, std::vector<QuickAccess>& out);
// Inside an open array: reads the remaining elements.
bool next_quick_access(json::Reader& r, bool& first, std::vector<QuickAccess>& out);

inline bool visit_root_metadata_slice(json::Reader& r, RootMetadata& out) { return visit_root_metadata(r, out); }
inline bool visit_root_metadata_reader(json::Reader& r, RootMetadata& out) { return visit_root_metadata(r, out); }
inline bool visit_quick_access_slice(json::Reader& r, QuickAccess& out) { return visit_quick_access(r, out); }
inline bool visit_quick_access_reader(json::Reader& r, QuickAccess& out) { return visit_quick_access(r, out); }
inline bool de_quick_access_list_slice(json::Reader& r, std::vector<QuickAccess>& out) {
  return de_quick_access_list(r, out);
}
inline bool de_quick_access_list_reader(json::Reader& r, std::vector<QuickAccess>& out) {
  return de_quick_access_list(r, out);
}
inline bool next_quick_access_slice(json::Reader& r, bool& first, std::vector<QuickAccess>& out) {
  return next_quick_access(r, first, out);
}
inline bool next_quick_access_reader(json::Reader& r, bool& first, std::vector<QuickAccess>& out) {
  return next_quick_access(r, first, out);
}

// Whole inputs: the record, then only white space.
Result<RootMetadata> root_metadata_from_bytes(std::string_view bytes);
// Buffered file: takes the descriptor over and closes it, whatever the outcome.
Result<RootMetadata> root_metadata_from_file(int fd);

// ---- value tree: each takes the node over

Result<RootMetadata> root_metadata_from_value(json::Value&& v);
Result<RootMetadata> visit_root_metadata_value(json::Object&& members);
Result<RootMetadata> visit_root_metadata_value_array(json::Array&& elements);
Result<QuickAccess> quick_access_from_value(json::Value&& v);
Result<QuickAccess> visit_quick_access_value(json::Object&& members);
Result<QuickAccess> visit_quick_access_value_array(json::Array&& elements);
Result<std::vector<QuickAccess>> de_quick_access_list_value(json::Array&& elements);

// ---- writers

template <class Out>
void write_quick_access(Out& out, const QuickAccess& q) {
  out.put('{');
  OpenObject<Out> obj{out};
  json::write_string(obj.key("type"), q.type);
  json::write_string(obj.key("id"), q.id);
  out.put('}');
}

template <class Out>
void write_root_metadata(Out& out, const RootMetadata& m) {
  out.put('{');
  OpenObject<Out> obj{out};
  ser_folder_list_key(obj, "folders", m.folders, FolderSecrets::Keep);
  write_array(obj.key("smartFolders"), m.smartFolders, [](Out& o, const SmartFolder& s) { write_smart_folder(o, s); });
  write_array(obj.key("quickAccess"), m.quickAccess, [](Out& o, const QuickAccess& q) { write_quick_access(o, q); });
  write_array(obj.key("tagsGroups"), m.tagsGroups, [](Out& o, const TagGroup& g) { write_tag_group(o, g); });
  json::write_i64(obj.key("modificationTime"), m.modificationTime);
  json::write_string(obj.key("applicationVersion"), m.applicationVersion);
  out.put('}');
}

// Compact bytes; equal records give equal bytes, so the index refresh can
// compare two texts to learn whether the root record changed.
void ser_root_metadata_json(const RootMetadata& m, std::string& out);
void ser_quick_access_json(const QuickAccess& q, std::string& out);

}  // namespace kavix::records
