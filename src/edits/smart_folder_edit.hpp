#pragma once

// Smart-folder edits on the root metadata.json: a new smart folder of one
// condition group, and the change or removal of a stored one. A change names
// stored groups and rules by position, so whatever the page cannot show or did
// not touch comes back as a position and stays exactly as stored. The caller
// holds the open library exclusively for the whole call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "edits/root_edit.hpp"
#include "json/value.hpp"
#include "library/library_state.hpp"
#include "records/smart_folder.hpp"

namespace kavix::edits {

struct RuleEdit {
  std::optional<uint64_t> originalIndex;
  std::optional<records::Rule> rule;
  friend bool operator==(const RuleEdit&, const RuleEdit&) = default;
};

struct GroupEdit {
  std::optional<uint64_t> originalIndex;
  std::optional<std::string> matchMode;
  std::optional<bool> negated;
  std::vector<RuleEdit> rules;
  friend bool operator==(const GroupEdit&, const GroupEdit&) = default;
};

struct SmartFolderUpdate {
  std::string name;
  std::optional<std::vector<GroupEdit>> groups;  // none: the stored groups stay
  friend bool operator==(const SmartFolderUpdate&, const SmartFolderUpdate&) = default;
};
struct SmartFolderDelete {
  friend bool operator==(const SmartFolderDelete&, const SmartFolderDelete&) = default;
};

using SmartFolderMutation = std::variant<SmartFolderUpdate, SmartFolderDelete>;

// Object form {"kind", ...} or array form ["update", name, groups] / ["delete"];
// the error is the reader's bare message.
Result<SmartFolderMutation> read_smart_folder_mutation(json::Value&& value);

// A list of rules as the creation command takes it.
Result<std::vector<records::Rule>> read_rule_list(json::Value&& value);

Result<FolderRef> write_new_smart_folder(library::LibraryState& state, std::string_view name,
                                         std::string_view match_mode, std::vector<records::Rule> rules);

// Refused with "规则文件夹已变更，请刷新后重新打开" unless `expected_modified`
// equals the stored modificationTime.
Result<FolderRef> apply_smart_folder_mutation(library::LibraryState& state, std::string_view id,
                                              int64_t expected_modified, SmartFolderMutation mutation);

}  // namespace kavix::edits
