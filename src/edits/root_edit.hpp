#pragma once

// What folder and smart-folder edits share: the root metadata.json read as a
// value tree with the bytes it came from, the tree walks over folder lists,
// the name rule, new ids, and the one way an edited root reaches the disk
// and the open library.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "edits/atomic_write.hpp"
#include "json/value.hpp"
#include "library/library_state.hpp"
#include "records/root_metadata.hpp"

namespace kavix::edits {

// The id and stored name of a folder or smart folder that was made or changed.
struct FolderRef {
  std::string id;
  std::string name;
  friend bool operator==(const FolderRef&, const FolderRef&) = default;
};

// {"id","name"} as compact JSON.
std::string write_folder_ref(const FolderRef& ref);

// The root file as read: its bytes stay for the write's content check.
struct RootDocument {
  std::filesystem::path path;
  std::string bytes;
  json::Value tree;
};

// Reads and parses <root>/metadata.json ("无法读取库根元数据" / "库根元数据格式无效").
// A key repeated in any object is refused with the reader's duplicate-field
// message: writing the tree back would keep only one of the values.
Result<RootDocument> read_root_document(const library::LibraryState& state);

// The edited tree read back as opening reads the root file
// ("更新后的库元数据无效" when it does not read).
Result<records::RootMetadata> check_root_document(const RootDocument& doc);

// Checks the edited tree, writes it over the file it was read from (refused
// when another program changed the file meanwhile), and installs it in the
// open library. Nothing changes on failure.
Result<void> commit_root_document(library::LibraryState& state, const RootDocument& doc);

// The commit in two steps, for an edit that changes other files in between:
// the edited tree checked and in its flushed temporary file, the file and
// the open library not yet changed. Holds a view of `doc.bytes`.
struct PreparedRoot {
  records::RootMetadata meta;
  PreparedJsonWrite write;
};
Result<PreparedRoot> prepare_root_document(const RootDocument& doc);
// Moves the prepared tree over the file (refused when another program
// changed it meanwhile) and installs it in the open library.
Result<void> publish_root_document(library::LibraryState& state, PreparedRoot prepared);

// Removes, in place and keeping the order of the rest, every quick-access
// entry {"type": type, "id": id} ("folder" or "smartFolder").
void drop_quick_access(json::Value& root, std::string_view type, std::string_view id);

// Folders nest at most this deep, a top-level folder being level 1: the
// open reads a root whose folders, each with a "children" and a "tags"
// array, nest this deep, and no deeper.
inline constexpr size_t kMaxFolderLevels = 62;

// The level of the folders that `list` holds, `folders` being level 1 (the
// top level); 0 when `list` is not in the tree.
size_t list_level(const json::Array& folders, const json::Array* list);

// Levels of the folder element and the folders under it (1: no children).
size_t folder_height(const json::Value& element);

// Levels of the whole tree: the deepest folder's level, 0 without folders.
size_t tree_height(const json::Array& folders);

// Whether a folder at `level` goes beyond kMaxFolderLevels, deeper than
// `height_before`, the tree's height before the edit. A tree that another
// program made deeper can still be edited at the depths it already has.
bool too_deep(size_t level, size_t height_before);

// Current time in milliseconds; 0 before the epoch.
int64_t edit_time_now();

// Thirteen upper-case hex digits of a fresh random version-4 UUID.
Result<std::string> new_folder_id();

// 1 to 100 Unicode scalar values, none of them a control character; the
// caller trims first.
bool is_visible_name(std::string_view trimmed);

// The "id" of a folder element when it is a text.
const std::string* folder_id_of(const json::Value& element);

// The "children" array of the first folder (depth first, pre-order) whose id
// is `id`, added empty when missing; none when no folder has the id or its
// "children" is not an array.
json::Array* find_folder_by_id(json::Array& folders, std::string_view id);

// The array that holds the folder and its index there: the given array's
// elements first, then each element's children, recursively.
std::optional<std::pair<json::Array*, size_t>> find_folder_mut(json::Array& folders, std::string_view id);

// Where a folder sits: under a parent (its id), at the top level, or nowhere.
struct FolderParent {
  bool found = false;
  std::optional<std::string> parentId;  // none: the top level
};
FolderParent find_folder_parent(const json::Array& folders, std::string_view id);

// Whether an element other than the one at `exclude` has the name, ASCII
// letters folded, every other byte exact.
bool sibling_name_taken(const json::Array& siblings, std::string_view name, std::optional<size_t> exclude);

// Reader messages of the edit records, in the JSON reader's forms.
std::string missing_field_message(std::string_view key);
std::string unknown_variant_message(std::string_view found, std::initializer_list<std::string_view> names);

}  // namespace kavix::edits
