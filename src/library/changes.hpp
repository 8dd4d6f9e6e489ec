#pragma once

// Changes to the open library after the library's files were written: each
// keeps the derived parts of the state in step and raises `revision` by one.
// The caller holds the library lock for writing throughout.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "library/library_state.hpp"
#include "records/item_meta.hpp"
#include "records/root_metadata.hpp"

namespace kavix::library {

// Replaces one item's record in place (its position is kept until the next
// build). Does nothing and returns false when the id names no item or the new
// record carries another id.
bool replace_item(LibraryState& state, std::string_view id, records::ItemMeta meta,
                  std::optional<std::string> file_path = std::nullopt);

// Reads "images/<id>.info" of the root and appends it. An id already present
// changes nothing. Refuses an id that is not a plain 13- or 36-byte folder
// name, and a folder whose metadata.json names another id.
Result<void> load_item(LibraryState& state, std::string_view id);

// Moves one item's share of the smart-folder counts from its old record to
// its new one, without walking the other items: `before` null for an added
// item, `after` null for a removed one. The counts must be current before.
void recount_item_in_smart_folders(LibraryState& state, const records::ItemMeta* before,
                                   const records::ItemMeta* after);

// Installs a new root record and rebuilds the folder names and the
// smart-folder index, counts included.
void apply_root_metadata(LibraryState& state, records::RootMetadata root_metadata);

}  // namespace kavix::library
