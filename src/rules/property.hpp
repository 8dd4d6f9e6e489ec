#pragma once

// The property names of rules, resolved once so that callers evaluating the
// same rule many times need not compare names per item.

#include <cstdint>
#include <optional>
#include <string_view>

#include "records/item_meta.hpp"
#include "records/smart_folder.hpp"
#include "rules/evaluate.hpp"
#include "rules/rule_context.hpp"

namespace kavix::rules {

enum class Property : uint8_t {
  Name, Url, Annotation, Camera, Comments, FolderName, Tags, Folders, Type, Width, Height, FileSize, Duration,
  Bpm, Iso, Aperture, FocalLength, Shutter, Timestamp, Mtime, Btime, CreateTime, Rating, Shape, Color,
  FontActivated,
};

// Exact bytes; none for a property the evaluator does not know.
std::optional<Property> property_of(std::string_view name);

// match_rule with the property already resolved.
bool match_property_rule(const RuleContext& ctx, Property property, const records::Rule& rule,
                         const ItemFacts& facts);

// rawMetas["camera"] when it is a string; otherwise "".
std::string_view camera_text(const records::ItemMeta& item);

}  // namespace kavix::rules
