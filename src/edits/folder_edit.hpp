#pragma once

// Folder edits on the root metadata.json: a new folder, and one change of an
// existing folder (delete, move, rename, colour, glyph). The caller holds the
// open library exclusively for the whole call.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"
#include "edits/root_edit.hpp"
#include "json/value.hpp"
#include "library/library_state.hpp"

namespace kavix::edits {

enum class MovePosition : uint8_t { Before, After, Inside };

struct FolderDelete {
  friend bool operator==(const FolderDelete&, const FolderDelete&) = default;
};
struct FolderMove {
  std::optional<std::string> targetId;
  MovePosition position = MovePosition::Inside;
  friend bool operator==(const FolderMove&, const FolderMove&) = default;
};
struct FolderRename {
  std::string name;
  friend bool operator==(const FolderRename&, const FolderRename&) = default;
};
struct FolderSetColor {
  std::optional<std::string> color;
  friend bool operator==(const FolderSetColor&, const FolderSetColor&) = default;
};
struct FolderSetIcon {
  std::optional<std::string> icon;
  friend bool operator==(const FolderSetIcon&, const FolderSetIcon&) = default;
};

using FolderMutation = std::variant<FolderDelete, FolderMove, FolderRename, FolderSetColor, FolderSetIcon>;

// From the object form {"kind": ..., fields} or the array form [kind, fields...];
// the error is the reader's bare message.
Result<FolderMutation> read_folder_mutation(json::Value&& value);
Result<MovePosition> read_move_position(const json::Value& value);

struct FolderMutationResult {
  std::optional<std::string> deletedId;
  uint64_t failedAssociations = 0;
  friend bool operator==(const FolderMutationResult&, const FolderMutationResult&) = default;
};

// {"deletedId","failedAssociations"} as compact JSON.
std::string write_folder_mutation_result(const FolderMutationResult& result);

bool is_hex_color(std::string_view text);
bool is_known_folder_icon(std::string_view name);

// Appends a folder to the top level, or as the last child of `parent_id`
// (absent or empty: the top level). Refused beyond kMaxFolderLevels unless
// the tree already reaches as deep.
Result<FolderRef> write_new_folder(library::LibraryState& state, std::string_view name,
                                   const std::optional<std::string>& parent_id);

// A call at a fixed step of one folder delete. Tests use it to change the
// root file at that exact step, which they could otherwise hit only by
// racing the call. Empty in the program.
struct FolderDeleteHooks {
  // The new root is in its flushed temporary file; it is not yet compared
  // with the file on disk, and no item was changed.
  std::function<void()> before_root_check;
};

// Changes one folder; a move is refused when it puts a folder beyond
// kMaxFolderLevels deeper than the tree already reached. A delete
// writes the new root to its temporary file and checks the file on disk
// first, so a root that cannot be written changes nothing; it then strips the
// folder's id from every item that names it and renames the root last, so a
// delete cut short leaves the folder in the tree and a second one finishes
// it. Items that cannot be rewritten are counted, not fatal, and the delete
// drops the folder's quick-access entries.
Result<FolderMutationResult> apply_folder_mutation(library::LibraryState& state, std::string_view id,
                                                   FolderMutation mutation,
                                                   const FolderDeleteHooks& hooks = {});

}  // namespace kavix::edits
