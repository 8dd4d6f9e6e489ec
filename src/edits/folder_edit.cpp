/*
 * Reads folder edits from JSON and applies them to the folder tree in the library's root document.
 * A mutation arrives either as an object tagged by "kind", or as an array whose first element is
 * the tag and whose other elements are the fields in a fixed order; both forms end in read_fields.
 * Every edit takes the library write lock, reads the root document, changes the tree in memory and
 * commits it. A failed check returns before the commit, so the file stays as it was. A delete also
 * removes the folder from each item that names it, between preparing and publishing the new root.
 */
#include "edits/folder_edit.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "base/try.hpp"
#include "base/utf8.hpp"
#include "edits/item_update.hpp"
#include "edits/library_lock.hpp"
#include "json/messages.hpp"
#include "json/tree.hpp"
#include "json/writer.hpp"
#include "library/library_state.hpp"

namespace kavix::edits {

namespace {

// These are the expected-type texts shown in type errors when the mutation or its tag has the
// wrong JSON kind.
constexpr std::string_view kExpectMutation = "internally tagged enum FolderMutation";
constexpr std::string_view kExpectVariantId = "variant identifier";
constexpr std::string_view kNameRule = "文件夹名称须为 1–100 个可见字符";
constexpr std::string_view kNotFound = "找不到文件夹";
constexpr std::string_view kTooDeepText = "文件夹最多嵌套 62 层";
static_assert(kMaxFolderLevels == 62, "the message names the limit");
// Kept as a std::string so that fail can take it as it stands.
const std::string kTooDeep(kTooDeepText);
constexpr std::string_view kIconPrefix = "kavix:";
constexpr std::array<std::string_view, 6> kIcons{"cube", "star", "film", "image", "camera", "palette"};

// An absent key and a JSON null both mean no value; any other non-string is a type error.
Result<std::optional<std::string>> opt_text_field(const json::Value* v) {
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(json::type_error(*v, json::kExpectString));
  return std::optional<std::string>(v->as_string());
}

// Only absence gets the missing-field message; a null is a type error like any other non-string.
Result<std::string> text_field(const json::Value* v, std::string_view key) {
  if (v == nullptr) return fail(missing_field_message(key));
  if (!v->is_string()) return std::unexpected(json::type_error(*v, json::kExpectString));
  return v->as_string();
}

enum class Kind : uint8_t { Delete, Move, Rename, SetColor, SetIcon };

Result<Kind> read_kind(const json::Value& tag) {
  if (!tag.is_string()) return std::unexpected(json::type_error(tag, kExpectVariantId));
  const std::string& s = tag.as_string();
  if (s == "delete") return Kind::Delete;
  if (s == "move") return Kind::Move;
  if (s == "rename") return Kind::Rename;
  if (s == "setColor") return Kind::SetColor;
  if (s == "setIcon") return Kind::SetIcon;
  return fail(unknown_variant_message(s, {"delete", "move", "rename", "setColor", "setIcon"}));
}

// Fields by name; `get` answers the value under a key or null pointer.
template <class Get>
Result<FolderMutation> read_fields(Kind kind, Get&& get) {
  switch (kind) {
    case Kind::Delete: return FolderMutation(FolderDelete{});
    case Kind::Move: {
      FolderMove move;
      // targetId may be absent or null, meaning no target, while position must be present.
      move.targetId = KAVIX_TRY(opt_text_field(get("targetId")));
      const json::Value* position = get("position");
      if (position == nullptr) return fail(missing_field_message("position"));
      move.position = KAVIX_TRY(read_move_position(*position));
      return FolderMutation(std::move(move));
    }
    case Kind::Rename: return FolderMutation(FolderRename{KAVIX_TRY(text_field(get("name"), "name"))});
    case Kind::SetColor: return FolderMutation(FolderSetColor{KAVIX_TRY(opt_text_field(get("color")))});
    case Kind::SetIcon: return FolderMutation(FolderSetIcon{KAVIX_TRY(opt_text_field(get("icon")))});
  }
  return fail("unreachable");
}

// Holds the variant's field names in the order the array form gives them, how many there are, and
// the expected-length text used when the count is wrong.
struct VariantShape {
  std::array<std::string_view, 2> fields;
  size_t count;
  std::string_view expect;
};

VariantShape shape_of(Kind kind) {
  switch (kind) {
    case Kind::Delete: return {{}, 0, "struct variant FolderMutation::Delete with 0 elements"};
    case Kind::Move: return {{"targetId", "position"}, 2, "struct variant FolderMutation::Move with 2 elements"};
    case Kind::Rename: return {{"name", {}}, 1, "struct variant FolderMutation::Rename with 1 element"};
    case Kind::SetColor: return {{"color", {}}, 1, "struct variant FolderMutation::SetColor with 1 element"};
    case Kind::SetIcon: return {{"icon", {}}, 1, "struct variant FolderMutation::SetIcon with 1 element"};
  }
  return {{}, 0, {}};
}

// Works on whichever list holds the folder, the top level or a parent's children. Example: [A,
// B{children: [C, D]}, E] with B deleted becomes [A, C, D, E].
Result<void> apply_delete(json::Array& folders, std::string_view id) {
  auto found = find_folder_mut(folders, id);
  if (!found) return fail(std::string(kNotFound));
  auto [array, index] = *found;
  json::Value removed = std::move((*array)[index]);
  array->erase(array->begin() + static_cast<std::ptrdiff_t>(index));
  // The children take the removed folder's place, their subtrees with them.
  json::Value* children = removed.as_object().find("children");
  if (children != nullptr && children->is_array()) {
    json::Array& list = children->as_array();
    array->insert(array->begin() + static_cast<std::ptrdiff_t>(index), std::make_move_iterator(list.begin()),
                  std::make_move_iterator(list.end()));
  }
  return {};
}

Result<json::Object*> find_folder_object(json::Array& folders, std::string_view id) {
  auto found = find_folder_mut(folders, id);
  if (!found) return fail(std::string(kNotFound));
  return &(*found->first)[found->second].as_object();
}

Result<void> apply_rename(json::Array& folders, std::string_view id, const std::string& name, int64_t now) {
  auto found = find_folder_mut(folders, id);
  if (!found) return fail(std::string(kNotFound));
  const std::string trimmed(trim_unicode_white_space(name));
  if (!is_visible_name(trimmed)) return fail(std::string(kNameRule));
  // The folder's own index is passed so that its own entry is not counted against the new name.
  if (sibling_name_taken(*found->first, trimmed, found->second)) return fail("同级已有同名文件夹");
  json::Object& folder = (*found->first)[found->second].as_object();
  folder.insert_or_assign("name", trimmed);
  folder.insert_or_assign("modificationTime", now);
  return {};
}

Result<void> apply_move(json::Array& folders, std::string_view id, const FolderMove& move) {
  if (move.targetId && *move.targetId == id) return fail("不能将文件夹移动到自身");
  // The height is measured before anything is removed, for the depth check below.
  const size_t height_before = tree_height(folders);
  const FolderParent current = find_folder_parent(folders, id);
  if (!current.found) return fail(std::string(kNotFound));
  // This is the parent the folder will have: the target for Inside (no target means the top
  // level), otherwise the target's own parent.
  std::optional<std::string> new_parent;
  if (move.position == MovePosition::Inside) {
    new_parent = move.targetId;
  } else {
    if (!move.targetId) return fail("需要指定排序目标");
    const FolderParent target = find_folder_parent(folders, *move.targetId);
    if (!target.found) return fail("找不到目标文件夹");
    new_parent = target.parentId;
  }

  auto found = find_folder_mut(folders, id);
  if (!found) return fail(std::string(kNotFound));
  // The folder comes out before the destination is looked up again, so a target inside the moved
  // subtree is no longer found and the move is refused. The tree is then altered only in memory,
  // because the caller returns before committing.
  json::Value moved = std::move((*found->first)[found->second]);
  found->first->erase(found->first->begin() + static_cast<std::ptrdiff_t>(found->second));

  json::Array* destination = nullptr;
  size_t index = 0;
  if (move.position != MovePosition::Inside) {
    auto target = find_folder_mut(folders, *move.targetId);
    if (!target) return fail("不能移动到自己的子目录，或目标文件夹已删除");
    destination = target->first;
    // Indexes are read after the removal. Example: in [A, B, C], moving A after C leaves C at
    // index 1, so A goes in at 2, giving [B, C, A].
    index = target->second + (move.position == MovePosition::After ? 1 : 0);
  } else if (move.targetId) {
    destination = find_folder_by_id(folders, *move.targetId);
    if (destination == nullptr) return fail("不能移入自己的子目录，或目标文件夹已删除");
    index = destination->size();
  } else {
    destination = &folders;
    index = folders.size();
  }

  // The first value is the level that the moved subtree's deepest folder would reach at the
  // destination; the second is the height before the move.
  if (too_deep(list_level(folders, destination) + folder_height(moved) - 1, height_before))
    return fail(kTooDeep);
  // A reorder among the same siblings keeps a name that is already unique there, so names are
  // checked only when the parent changes. A missing or non-string name is checked as the empty
  // text.
  if (new_parent != current.parentId) {
    const json::Value* name = moved.as_object().find("name");
    const std::string_view text = name != nullptr && name->is_string() ? std::string_view(name->as_string()) : "";
    if (sibling_name_taken(*destination, text, std::nullopt)) return fail("目标位置已有同名文件夹");
  }
  destination->insert(destination->begin() + static_cast<std::ptrdiff_t>(index), std::move(moved));
  return {};
}

}  // namespace

// Accepts three forms: the name; the index 0..2, cast straight to MovePosition so the enum's
// declared order decides the mapping; or a one-key object whose value is null or {}, as in
// {"after": null}.
Result<MovePosition> read_move_position(const json::Value& value) {
  auto by_name = [](std::string_view name) -> Result<MovePosition> {
    if (name == "before") return MovePosition::Before;
    if (name == "after") return MovePosition::After;
    if (name == "inside") return MovePosition::Inside;
    return fail(unknown_variant_message(name, {"before", "after", "inside"}));
  };
  switch (value.kind()) {
    case json::Kind::String: return by_name(value.as_string());
    case json::Kind::U64:
      if (value.as_u64() > 2) return fail(json::invalid_value(json::found_u64(value.as_u64()), "variant index 0 <= i < 3"));
      return static_cast<MovePosition>(value.as_u64());
    case json::Kind::Object: {
      const json::Object& obj = value.as_object();
      // A name given twice is two keys as sent, though the tree keeps one.
      if (obj.size() != 1 || obj.first_repeated() != nullptr) {
        return fail(json::invalid_value(json::kFoundMap, "map with a single key"));
      }
      const auto& [key, unit] = *obj.begin();
      const MovePosition position = KAVIX_TRY(by_name(key));
      const bool empty_object = unit.is_object() && unit.as_object().empty();
      if (!unit.is_null() && !empty_object) return std::unexpected(json::type_error(unit, "unit variant"));
      return position;
    }
    default: return std::unexpected(json::type_error(value, "string or map"));
  }
}

Result<FolderMutation> read_folder_mutation(json::Value&& value) {
  if (value.is_object()) {
    const json::Object& obj = value.as_object();
    // In the object form "kind" must appear once, and keys other than the variant's fields are
    // never read.
    KAVIX_TRY(json::tree_fields_once(obj, {"kind"}));
    const json::Value* tag = obj.find("kind");
    if (tag == nullptr) return fail(missing_field_message("kind"));
    const Kind kind = KAVIX_TRY(read_kind(*tag));
    // Only the variant's own fields may not repeat; a delete has none.
    const VariantShape shape = shape_of(kind);
    for (size_t i = 0; i < shape.count; ++i) KAVIX_TRY(json::tree_fields_once(obj, {shape.fields[i]}));
    return read_fields(kind, [&](std::string_view key) { return obj.find(key); });
  }
  if (value.is_array()) {
    const json::Array& arr = value.as_array();
    // An empty array has no tag and is reported like a missing "kind".
    if (arr.empty()) return fail(missing_field_message("kind"));
    const Kind kind = KAVIX_TRY(read_kind(arr[0]));
    const VariantShape shape = shape_of(kind);
    const size_t given = arr.size() - 1;
    // The count after the tag must match exactly. Example: ["move", null, "inside"] gives no
    // target and Inside, a move to the top level.
    if (given != shape.count) return fail(json::invalid_length(given, shape.expect));
    return read_fields(kind, [&](std::string_view key) -> const json::Value* {
      for (size_t i = 0; i < shape.count; ++i) {
        if (shape.fields[i] == key) return &arr[i + 1];
      }
      return nullptr;
    });
  }
  return std::unexpected(json::type_error(value, kExpectMutation));
}

// Built by hand in field order. With no deleted id and no failures it gives
// {"deletedId":null,"failedAssociations":0}.
std::string write_folder_mutation_result(const FolderMutationResult& result) {
  std::string out = "{\"deletedId\":";
  json::StringOut sink{out};
  if (result.deletedId) {
    json::write_string(sink, *result.deletedId);
  } else {
    out += "null";
  }
  out += ",\"failedAssociations\":";
  json::write_u64(sink, result.failedAssociations);
  out += '}';
  return out;
}

// Requires exactly "#" and six hex digits of either case: "#A0b1C2" passes, while "#abc" and
// "A0B1C2" do not.
bool is_hex_color(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return false;
  for (const char c : text.substr(1)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Bare names are checked here; apply_folder_mutation stores the value with the "kavix:" prefix.
bool is_known_folder_icon(std::string_view name) {
  for (std::string_view icon : kIcons) {
    if (icon == name) return true;
  }
  return false;
}

Result<FolderRef> write_new_folder(library::LibraryState& state, std::string_view name,
                                   const std::optional<std::string>& parent_id) {
  // The name is trimmed and checked before the lock is taken, so a bad name fails without touching
  // the library.
  const std::string trimmed(trim_unicode_white_space(name));
  if (!is_visible_name(trimmed)) return fail(std::string(kNameRule));
  const LibraryWriteLock lock = KAVIX_TRY(LibraryWriteLock::take(state.root));
  RootDocument doc = KAVIX_TRY(read_root_document(state));
  if (!doc.tree.is_object()) return fail("库根元数据必须是 JSON 对象");
  json::Object& root = doc.tree.as_object();
  // A root without "folders" gets an empty list, so the library's first folder can be created.
  if (root.find("folders") == nullptr) root.insert_or_assign("folders", json::Array{});
  json::Value& folders = *root.find("folders");
  if (!folders.is_array()) return fail("库的文件夹结构无效");

  json::Array* siblings = &folders.as_array();
  // An empty parent id counts as none, and the folder goes to the top level.
  if (parent_id && !parent_id->empty()) {
    siblings = find_folder_by_id(folders.as_array(), *parent_id);
    if (siblings == nullptr) return fail("找不到父文件夹");
  }
  if (sibling_name_taken(*siblings, trimmed, std::nullopt)) return fail("同级已有同名文件夹");
  // The check uses the level of the list that the folder joins and the current tree height.
  if (too_deep(list_level(folders.as_array(), siblings), tree_height(folders.as_array())))
    return fail(kTooDeep);

  FolderRef ref{KAVIX_TRY(new_folder_id()), trimmed};
  const int64_t now = edit_time_now();
  json::Object folder;
  folder.insert_or_assign("id", ref.id);
  folder.insert_or_assign("name", ref.name);
  folder.insert_or_assign("children", json::Array{});
  folder.insert_or_assign("tags", json::Array{});
  folder.insert_or_assign("modificationTime", now);
  siblings->push_back(std::move(folder));
  // The root and the new folder carry the same modification time.
  root.insert_or_assign("modificationTime", now);

  // The lock is a local that lives until return, so the commit happens while it is held.
  KAVIX_TRY(commit_root_document(state, doc));
  return ref;
}

Result<FolderMutationResult> apply_folder_mutation(library::LibraryState& state, std::string_view id,
                                                   FolderMutation mutation, const FolderDeleteHooks& hooks) {
  const LibraryWriteLock lock = KAVIX_TRY(LibraryWriteLock::take(state.root));
  RootDocument doc = KAVIX_TRY(read_root_document(state));
  json::Value* folders_value = doc.tree.is_object() ? doc.tree.as_object().find("folders") : nullptr;
  if (folders_value == nullptr || !folders_value->is_array()) return fail("库的文件夹结构无效");
  json::Array& folders = folders_value->as_array();
  const int64_t now = edit_time_now();

  const bool is_delete = std::holds_alternative<FolderDelete>(mutation);
  if (is_delete) {
    KAVIX_TRY(apply_delete(folders, id));
    // A delete also drops the folder's quick-access entry from the root document.
    drop_quick_access(doc.tree, "folder", id);
  } else if (auto* move = std::get_if<FolderMove>(&mutation)) {
    KAVIX_TRY(apply_move(folders, id, *move));
  } else if (auto* rename = std::get_if<FolderRename>(&mutation)) {
    KAVIX_TRY(apply_rename(folders, id, rename->name, now));
  } else if (auto* color = std::get_if<FolderSetColor>(&mutation)) {
    json::Object* folder = KAVIX_TRY(find_folder_object(folders, id));
    if (color->color && !is_hex_color(*color->color)) return fail("颜色必须是 #RRGGBB 格式");
    folder->insert_or_assign("iconColor", color->color ? json::Value(*color->color) : json::Value());
    folder->insert_or_assign("modificationTime", now);
  } else if (auto* icon = std::get_if<FolderSetIcon>(&mutation)) {
    json::Object* folder = KAVIX_TRY(find_folder_object(folders, id));
    if (icon->icon && !is_known_folder_icon(*icon->icon)) return fail("无法识别的文件夹图标");
    folder->insert_or_assign("icon", icon->icon ? json::Value(std::string(kIconPrefix) + *icon->icon) : json::Value());
    folder->insert_or_assign("modificationTime", now);
  }
  // This is set for every kind. The tree must be an object here, since "folders" was found in it.
  doc.tree.as_object().insert_or_assign("modificationTime", now);
  if (!is_delete) {
    KAVIX_TRY(commit_root_document(state, doc));
    return FolderMutationResult{};
  }

  // The new root is checked and flushed to its temporary file before any item
  // changes, so a root that cannot be written changes nothing. The items then
  // lose the folder before the root does, so a delete cut short leaves the
  // folder in the tree and a second delete finishes the work.
  PreparedRoot prepared = KAVIX_TRY(prepare_root_document(doc));
  // Runs after the new root is prepared and before check_target, so a change to the root file made
  // at this point is seen by that check.
  if (hooks.before_root_check) hooks.before_root_check();
  KAVIX_TRY(prepared.write.check_target());
  FolderMutationResult result;
  result.deletedId = std::string(id);
  std::vector<std::string> affected;
  // Affected items are those whose folder list names the id; the break adds each item only once.
  for (const library::ItemPtr& item : state.items) {
    for (const std::string& folder : item->meta.folders) {
      if (folder == id) {
        affected.push_back(item->meta.id);
        break;
      }
    }
  }
  size_t updated = 0;
  if (!affected.empty()) {
    ItemPatch patch;
    patch.removeFolders = StringList{std::string(id)};
    const records::UpdateItemsResult outcome = update_item_metadata(state, affected, patch);
    // Items that fail to update are counted, not fatal; the root is still published.
    result.failedAssociations = outcome.failed.size();
    updated = outcome.updated.size();
  }
  // Publishing checks the target again and moves the prepared temporary file over the root.
  auto published = publish_root_document(state, std::move(prepared));
  if (!published) {
    // Folder-name rules may see different items now; a commit counts them itself.
    if (updated != 0) library::refresh_smart_folder_counts(state);
    return std::unexpected(std::move(published).error());
  }
  return result;
}

}  // namespace kavix::edits
