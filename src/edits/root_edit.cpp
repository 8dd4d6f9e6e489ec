/*
 * Shared steps for edits of the root metadata.json and helpers to walk its folder tree.
 * read_root_document reads the file into a value tree that refuses repeated keys and allows deeper
 * nesting than the opening reader. The caller edits doc.tree, then commit_root_document checks it,
 * prepares the atomic write and publishes it. Only after publishing does it apply the new root to
 * the library state. prepare_root_document and publish_root_document are split so that a caller
 * can work between the two steps. The tree helpers treat a folder as an object with a string "id"
 * and an array "children".
 */
#include "edits/root_edit.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "base/try.hpp"
#include "base/uuid.hpp"
#include "base/clock.hpp"
#include "edits/atomic_write.hpp"
#include "edits/file_names.hpp"
#include "json/parse.hpp"
#include "json/writer.hpp"
#include "library/changes.hpp"
#include "records/root_metadata.hpp"

namespace kavix::edits {

// Builds compact JSON by appending to out through the StringOut sink; write_string escapes each
// text.
std::string write_folder_ref(const FolderRef& ref) {
  std::string out = "{\"id\":";
  json::StringOut sink{out};
  json::write_string(sink, ref.id);
  out += ",\"name\":";
  json::write_string(sink, ref.name);
  out += '}';
  return out;
}

namespace {

// Arrays and objects open at once in the edit's tree. Opening allows 127 in
// what the record reads but passes over the values of keys it does not name
// at any depth; the edit keeps those values, so it allows far more, and the
// edited root is read back as opening reads it before it is written.
constexpr int kEditNestingBudget = 1024;

// A value tree in which every object holds each key once: the tree keeps one
// value per key, so a repeated key would lose its first value on the write.
bool read_unique_value(json::Reader& r, json::Value& out) {
  // Arrays and objects are read here recursively so that duplicate keys are caught at every depth.
  // All other values go to r.read_value.
  const int c = r.skip_ws();
  if (c == '[') {
    if (!r.begin_seq()) return false;
    json::Array elements;
    bool first = true;
    for (;;) {
      bool has = false;
      if (!r.next_element(first, has)) return false;
      if (!has) break;
      // The element is added first and then filled in place; on failure the whole parse fails, so
      // a half-filled element is never used.
      if (!read_unique_value(r, elements.emplace_back())) return false;
    }
    if (!r.end_seq()) return false;
    out = json::Value(std::move(elements));
    return true;
  }
  if (c == '{') {
    json::Reader::Open how{};
    if (!r.begin_record("a map", false, how)) return false;
    std::vector<json::Object::Member> members;
    std::unordered_set<std::string> keys;
    bool first = true;
    for (;;) {
      bool has = false;
      std::string_view key;
      if (!r.next_key(first, has, key)) return false;
      if (!has) break;
      // {"a":1,"a":2} is refused here rather than silently keeping one value.
      if (!keys.emplace(key).second) return r.fail_duplicate(key);
      members.emplace_back(std::string(key), json::Value());
      if (!r.colon() || !read_unique_value(r, members.back().second)) return false;
    }
    if (!r.end_object()) return false;
    // members keeps the file's key order for the built object.
    out = json::Value(json::Object::from_members(std::move(members)));
    return true;
  }
  return r.read_value(out);
}

Result<json::Value> parse_root_tree(std::string_view bytes) {
  json::Reader reader = json::Reader::bytes(bytes);
  reader.enter_nesting(json::kNestingBudget - kEditNestingBudget);  // a negative entry widens the budget
  return json::read_whole<json::Value>(std::move(reader), read_unique_value);
}

}  // namespace

// The bytes are kept next to the tree, since PreparedJsonWrite::prepare receives both.
Result<RootDocument> read_root_document(const library::LibraryState& state) {
  RootDocument doc;
  doc.path = std::filesystem::path(state.root) / "metadata.json";
  doc.bytes = KAVIX_TRY_WITH(read_regular_file(doc.path, kMaxLibraryJsonBytes),
                             [](Error e) { return std::move(e).context("无法读取库根元数据"); });
  doc.tree = KAVIX_TRY_WITH(parse_root_tree(doc.bytes),
                            [](Error e) { return std::move(e).context("库根元数据格式无效"); });
  return doc;
}

// The tree is serialised and read back by the record reader, so the check sees the same bytes that
// would be written.
Result<records::RootMetadata> check_root_document(const RootDocument& doc) {
  // Read as opening reads the file, budget included: a root that the edit
  // could write but the next open could not read is refused here.
  return KAVIX_TRY_WITH(records::root_metadata_from_bytes(json::to_json(doc.tree)),
                        [](Error e) { return std::move(e).context("更新后的库元数据无效"); });
}

// The check runs before the write is prepared, so a root that fails it creates no prepared write.
Result<PreparedRoot> prepare_root_document(const RootDocument& doc) {
  records::RootMetadata meta = KAVIX_TRY(check_root_document(doc));
  PreparedJsonWrite write = KAVIX_TRY(PreparedJsonWrite::prepare(doc.path, doc.bytes, doc.tree));
  return PreparedRoot{std::move(meta), std::move(write)};
}

// Disk first, state second: if publishing fails, the in-memory library keeps its old root.
Result<void> publish_root_document(library::LibraryState& state, PreparedRoot prepared) {
  KAVIX_TRY(std::move(prepared.write).publish());
  library::apply_root_metadata(state, std::move(prepared.meta));
  return {};
}

// For edits that need no step between preparing and publishing.
Result<void> commit_root_document(library::LibraryState& state, const RootDocument& doc) {
  return publish_root_document(state, KAVIX_TRY(prepare_root_document(doc)));
}

// Removes only entries whose type and id are both matching strings. Other entries, including
// malformed ones, stay, and a missing or non-array quickAccess is left alone.
void drop_quick_access(json::Value& root, std::string_view type, std::string_view id) {
  json::Value* quick = root.is_object() ? root.as_object().find("quickAccess") : nullptr;
  if (quick == nullptr || !quick->is_array()) return;
  std::erase_if(quick->as_array(), [&](const json::Value& entry) {
    if (!entry.is_object()) return false;
    const json::Value* own_type = entry.as_object().find("type");
    const json::Value* own = entry.as_object().find("id");
    return own_type != nullptr && own_type->is_string() && own_type->as_string() == type && own != nullptr &&
           own->is_string() && own->as_string() == id;
  });
}

// Clamps a clock before the epoch to zero.
int64_t edit_time_now() { return std::max<int64_t>(now_millis(), 0); }

// Takes the first 13 characters of the UUID's simple form and uppercases hex letters, so
// "3f9c0a1b2d4e5" becomes "3F9C0A1B2D4E5". Whether the id is already used is not checked here.
Result<std::string> new_folder_id() {
  const Uuid uuid = KAVIX_TRY(random_uuid_v4());
  std::string id = uuid.simple().substr(0, 13);
  for (char& c : id) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return id;
}

// Counts scalars as the bytes that are not UTF-8 continuation bytes. "猫a" is 4 bytes but 2
// scalars; the count must lie between 1 and 100.
bool is_visible_name(std::string_view trimmed) {
  size_t scalars = 0;
  for (const char c : trimmed) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++scalars;
  }
  return scalars >= 1 && scalars <= 100 && !has_control_character(trimmed);
}

const std::string* folder_id_of(const json::Value& element) {
  if (!element.is_object()) return nullptr;
  const json::Value* id = element.as_object().find("id");
  return id != nullptr && id->is_string() ? &id->as_string() : nullptr;
}

namespace {

// A missing or non-array "children" gives null; the const overload below behaves the same way.
json::Array* children_of(json::Value& element) {
  if (!element.is_object()) return nullptr;
  json::Value* children = element.as_object().find("children");
  return children != nullptr && children->is_array() ? &children->as_array() : nullptr;
}

const json::Array* children_of(const json::Value& element) {
  if (!element.is_object()) return nullptr;
  const json::Value* children = element.as_object().find("children");
  return children != nullptr && children->is_array() ? &children->as_array() : nullptr;
}

// The walk of find_folder_by_id: true once the folder was met, whatever it held.
bool find_children(json::Array& folders, std::string_view id, json::Array*& out) {
  // Depth-first, so the first match in document order wins. A matched folder without "children"
  // gets an empty array, so the caller always has a list to append to.
  for (json::Value& element : folders) {
    const std::string* own = folder_id_of(element);
    if (own != nullptr && *own == id) {
      json::Object& obj = element.as_object();
      if (obj.find("children") == nullptr) obj.insert_or_assign("children", json::Array{});
      out = children_of(element);
      return true;
    }
    if (json::Array* children = children_of(element)) {
      if (find_children(*children, id, out)) return true;
    }
  }
  return false;
}

bool find_parent(const json::Array& folders, std::string_view id, const std::optional<std::string>& parent,
                 FolderParent& out) {
  for (const json::Value& element : folders) {
    const std::string* own = folder_id_of(element);
    // parent is nullopt at the top level, so out says found with no parent.
    if (own != nullptr && *own == id) {
      out = {true, parent};
      return true;
    }
    if (const json::Array* children = children_of(element)) {
      // An element without a text id cannot be met as a parent by its id.
      const std::optional<std::string> next = own ? std::optional<std::string>(*own) : std::optional<std::string>();
      if (find_parent(*children, id, next, out)) return true;
    }
  }
  return false;
}

}  // namespace

// Null when the id is not found or the found folder's "children" is not an array.
json::Array* find_folder_by_id(json::Array& folders, std::string_view id) {
  json::Array* out = nullptr;
  find_children(folders, id, out);
  return out;
}

// Each level is searched completely before its children, and the result is the containing array
// with the index in it.
std::optional<std::pair<json::Array*, size_t>> find_folder_mut(json::Array& folders, std::string_view id) {
  for (size_t i = 0; i < folders.size(); ++i) {
    const std::string* own = folder_id_of(folders[i]);
    if (own != nullptr && *own == id) return std::pair{&folders, i};
  }
  for (json::Value& element : folders) {
    if (json::Array* children = children_of(element)) {
      if (auto found = find_folder_mut(*children, id)) return found;
    }
  }
  return std::nullopt;
}

FolderParent find_folder_parent(const json::Array& folders, std::string_view id) {
  FolderParent out;
  find_parent(folders, id, std::nullopt, out);
  return out;
}

// Compared by address: the top list is level 1, a top folder's children level 2, and 0 means the
// list is not in this tree.
size_t list_level(const json::Array& folders, const json::Array* list) {
  if (&folders == list) return 1;
  for (const json::Value& element : folders) {
    if (const json::Array* children = children_of(element)) {
      if (const size_t below = list_level(*children, list); below != 0) return below + 1;
    }
  }
  return 0;
}

// A folder without children has height 1; one with a single childless child has height 2.
size_t folder_height(const json::Value& element) {
  size_t below = 0;
  if (const json::Array* children = children_of(element)) {
    for (const json::Value& child : *children) below = std::max(below, folder_height(child));
  }
  return below + 1;
}

// An empty tree has height 0.
size_t tree_height(const json::Array& folders) {
  size_t height = 0;
  for (const json::Value& element : folders) height = std::max(height, folder_height(element));
  return height;
}

// Both conditions must hold, so a tree already taller than kMaxFolderLevels may grow to its
// present height but not beyond.
bool too_deep(size_t level, size_t height_before) {
  return level > kMaxFolderLevels && level > height_before;
}

// Byte lengths must match before ascii_iequals is asked. exclude skips the folder's own slot, so
// renaming a folder to its own name does not count as a clash.
bool sibling_name_taken(const json::Array& siblings, std::string_view name, std::optional<size_t> exclude) {
  for (size_t i = 0; i < siblings.size(); ++i) {
    if (exclude && *exclude == i) continue;
    if (!siblings[i].is_object()) continue;
    const json::Value* other = siblings[i].as_object().find("name");
    if (other != nullptr && other->is_string() && other->as_string().size() == name.size() &&
        ascii_iequals(other->as_string(), name)) {
      return true;
    }
  }
  return false;
}

std::string missing_field_message(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

// For found "x" and names {"a","b"}: unknown variant `x`, expected one of `a`, `b`.
std::string unknown_variant_message(std::string_view found, std::initializer_list<std::string_view> names) {
  std::string out = "unknown variant `" + std::string(found) + "`, expected one of ";
  bool first = true;
  for (std::string_view name : names) {
    if (!first) out += ", ";
    first = false;
    out += "`" + std::string(name) + "`";
  }
  return out;
}

}  // namespace kavix::edits
