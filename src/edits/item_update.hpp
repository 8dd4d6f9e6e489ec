#pragma once

// Item edits: one patch applied to a list of items of the open library. Each
// item's metadata.json is edited in place, keeping every key the patch does
// not own, its files follow a new name, and the open library learns of the
// change only after the disk holds it. Items fail one by one, never the call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "edits/url_check.hpp"
#include "json/value.hpp"
#include "library/library_state.hpp"
#include "records/result_writers.hpp"

namespace kavix::edits {

using StringList = std::vector<std::string>;

// The update argument. An absent field leaves its key alone; an empty list is
// a list (tags = [] clears the tags).
struct ItemPatch {
  std::optional<std::string> name;
  std::optional<uint32_t> star;
  std::optional<bool> pinned;
  std::optional<StringList> tags;
  std::optional<StringList> addTags;
  std::optional<StringList> removeTags;
  std::optional<std::string> annotation;
  std::optional<std::string> url;
  std::optional<StringList> folders;
  std::optional<StringList> addFolders;
  std::optional<StringList> removeFolders;
  std::optional<bool> isDeleted;

  friend bool operator==(const ItemPatch&, const ItemPatch&) = default;
};

// The new tags or folders list: none when the patch leaves the key alone.
// `current` is the key's value in the file (null when the key is missing).
// Entries are trimmed, emptied ones dropped, each kept once; removals apply
// to the base list, not to the additions. A current value that is not a list
// of texts fails with the reader's type message.
Result<std::optional<StringList>> patched_string_list(const json::Value* current,
                                                      const std::optional<StringList>& replacement,
                                                      const std::optional<StringList>& additions,
                                                      const std::optional<StringList>& removals);

// The caller holds the library exclusively for the whole call. Ids are used
// as given; a repeated id is handled at its first place only.
records::UpdateItemsResult update_item_metadata(library::LibraryState& state, const std::vector<std::string>& ids,
                                                const ItemPatch& patch);

}  // namespace kavix::edits
