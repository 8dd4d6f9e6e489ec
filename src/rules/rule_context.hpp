#pragma once

// What the smart-folder evaluator reads of the open library.

#include <string>
#include <unordered_map>

#include "records/item_meta.hpp"
#include "records/smart_folder.hpp"
#include "rules/pattern_cache.hpp"

namespace kavix::rules {

using FolderNameMap = std::unordered_map<std::string, std::string>;
using SmartFolderMap = std::unordered_map<std::string, records::SmartFolder>;

struct RuleContext {
  const FolderNameMap& folderNames;
  const SmartFolderMap& smartFoldersById;
  const RulePatternCache& rulePatterns;
};

// Whether the item belongs to the smart folder: every condition group of the
// folder and of each ancestor holds.
bool evaluate_smart_folder(const RuleContext& ctx, const records::SmartFolder& folder,
                           const records::ItemMeta& item);

}  // namespace kavix::rules
