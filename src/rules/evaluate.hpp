#pragma once

// The evaluator's per-item entry points: callers that test one item against
// many smart folders derive the item's values once and reuse them.

#include <optional>

#include "records/item_meta.hpp"
#include "records/smart_folder.hpp"
#include "rules/rule_context.hpp"
#include "rules/visual.hpp"

namespace kavix::rules {

// Item values that rules compare, derived once per item.
struct ItemFacts {
  const records::ItemMeta& item;
  double width = 0;
  double height = 0;
  double sizeKib = 0;
  double sizeMib = 0;
  std::optional<double> durationSeconds;
  std::optional<double> durationMinutes;
  std::optional<double> durationHours;
  std::optional<double> bpm;  // only when present and above 0
  ItemShape shape;
};

ItemFacts derive_item_facts(const records::ItemMeta& item);

bool evaluate_smart_folder(const RuleContext& ctx, const records::SmartFolder& folder, const ItemFacts& facts);

// One condition group: its rules combined by `match`, negated by `boolean` "FALSE".
bool evaluate_condition(const RuleContext& ctx, const records::Condition& group, const ItemFacts& facts);

// One rule; a rule that cannot be read simply does not match.
bool match_rule(const RuleContext& ctx, const records::Rule& rule, const ItemFacts& facts);

}  // namespace kavix::rules
