/*
 * Decides whether one item belongs to a smart folder. derive_item_facts computes the item's scaled
 * sizes, durations, shape and positive bpm once. evaluate_smart_folder then requires every
 * condition group of the folder, and of each parent it can find, to pass; each group combines its
 * rules through match_rule, which maps the rule's property text to a Property and hands the item
 * value to a matcher. Text rules consult ctx.rulePatterns, folder-name rules read ctx.folderNames
 * and the parent walk reads ctx.smartFoldersById; nothing here writes to the context.
 */
#include "rules/evaluate.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "rules/matchers.hpp"
#include "rules/property.hpp"

namespace kavix::rules {

namespace {

// "empty" and "not-empty" look only at whether any comment exists, so one comment with an empty
// annotation is still not empty. One comment is matched in place; several are joined with no
// separator, so "ab" and "cd" are tested as "abcd" and a "contain" of "bc" matches across them.
bool match_comments(const RuleContext& ctx, const records::Rule& rule, const records::ItemMeta& item) {
  if (rule.method == "empty") return item.comments.empty();
  if (rule.method == "not-empty") return !item.comments.empty();
  if (item.comments.empty()) return false;
  if (item.comments.size() == 1) return match_text_rule(rule, item.comments.front().annotation, ctx.rulePatterns);
  std::string joined;
  for (const records::ItemComment& c : item.comments) joined += c.annotation;
  return match_text_rule(rule, joined, ctx.rulePatterns);
}

// An item with no folders fails every method, "empty" included, while a folder id missing from
// ctx.folderNames is matched as an empty name and so passes "empty".
bool match_folder_names(const RuleContext& ctx, const records::Rule& rule, const records::ItemMeta& item) {
  for (const std::string& id : item.folders) {
    const auto it = ctx.folderNames.find(id);
    const std::string_view name = it == ctx.folderNames.end() ? std::string_view{} : std::string_view{it->second};
    if (match_text_rule(rule, name, ctx.rulePatterns)) return true;
  }
  return false;
}

// A missing duration fails. Otherwise, for example, 5400 s with unit "h" is compared as 1.5, and
// with unit "s" or none as 5400.
bool match_duration(const records::Rule& rule, const ItemFacts& facts) {
  // Only a one-character unit selects a scale; "min" and "sec" stay in seconds.
  std::optional<double> value = facts.durationSeconds;
  if (rule.unit && rule.unit->size() == 1) {
    if (*rule.unit == "m") value = facts.durationMinutes;
    if (*rule.unit == "h") value = facts.durationHours;
  }
  return value && match_number_rule(rule, *value);
}

// An absent or unreadable field fails here, and match_number_rule also rejects a value of 0.
bool match_exif_number(const records::Rule& rule, const records::ItemMeta& item, std::string_view key) {
  const std::optional<double> v = exif_field(item, key);
  return v && match_number_rule(rule, *v);
}

struct PropertyName {
  std::string_view name;
  Property property;
};

// property_of scans this table in order and compares bytes exactly, so "Name" or " name" is an
// unknown property.
constexpr std::array<PropertyName, 26> kProperties = {{
    {"name", Property::Name},
    {"url", Property::Url},
    {"annotation", Property::Annotation},
    {"camera", Property::Camera},
    {"comments", Property::Comments},
    {"folderName", Property::FolderName},
    {"tags", Property::Tags},
    {"folders", Property::Folders},
    {"type", Property::Type},
    {"width", Property::Width},
    {"height", Property::Height},
    {"fileSize", Property::FileSize},
    {"duration", Property::Duration},
    {"bpm", Property::Bpm},
    {"iso", Property::Iso},
    {"aperture", Property::Aperture},
    {"focalLength", Property::FocalLength},
    {"shutter", Property::Shutter},
    {"timestamp", Property::Timestamp},
    {"mtime", Property::Mtime},
    {"btime", Property::Btime},
    {"createTime", Property::CreateTime},
    {"rating", Property::Rating},
    {"shape", Property::Shape},
    {"color", Property::Color},
    {"fontActivated", Property::FontActivated},
}};

}  // namespace

// The view points into the item's rawMetas and lives only as long as the item. A missing or
// non-string camera gives empty text, which passes the "empty" method.
std::string_view camera_text(const records::ItemMeta& item) {
  if (!item.rawMetas || !item.rawMetas->is_object()) return {};
  const json::Value* camera = item.rawMetas->as_object().find("camera");
  if (!camera || !camera->is_string()) return {};
  return camera->as_string();
}

std::optional<Property> property_of(std::string_view name) {
  for (const PropertyName& p : kProperties)
    if (p.name == name) return p.property;
  return std::nullopt;
}

// Example: size 3145728 bytes gives sizeKib 3072 and sizeMib 3; duration 5400 gives 90 minutes and
// 1.5 hours. A bpm of 0 or below becomes none, so every bpm rule fails for it.
ItemFacts derive_item_facts(const records::ItemMeta& item) {
  const ItemShape shape = item_shape(item.width, item.height);
  const double kib = static_cast<double>(item.size) / 1024.0;
  const std::optional<double> duration = item.duration;
  return ItemFacts{
      .item = item,
      .width = shape.width,
      .height = shape.height,
      .sizeKib = kib,
      .sizeMib = kib / 1024.0,
      .durationSeconds = duration,
      .durationMinutes = duration ? std::optional<double>(*duration / 60.0) : std::nullopt,
      .durationHours = duration ? std::optional<double>(*duration / 3600.0) : std::nullopt,
      .bpm = item.bpm && *item.bpm > 0 ? item.bpm : std::nullopt,
      .shape = shape,
  };
}

// An unknown property text fails the rule rather than the whole folder; the group's combination
// decides what that means.
bool match_rule(const RuleContext& ctx, const records::Rule& rule, const ItemFacts& facts) {
  const std::optional<Property> property = property_of(rule.property);
  return property && match_property_rule(ctx, *property, rule, facts);
}

bool match_property_rule(const RuleContext& ctx, Property property, const records::Rule& rule,
                         const ItemFacts& facts) {
  const records::ItemMeta& item = facts.item;
  switch (property) {
    case Property::Name: return match_text_rule(rule, item.name, ctx.rulePatterns);
    case Property::Url: return match_text_rule(rule, item.url, ctx.rulePatterns);
    case Property::Annotation: return match_text_rule(rule, item.annotation, ctx.rulePatterns);
    case Property::Camera: return match_text_rule(rule, camera_text(item), ctx.rulePatterns);
    case Property::Comments: return match_comments(ctx, rule, item);
    case Property::FolderName: return match_folder_names(ctx, rule, item);
    case Property::Tags: return match_tags_rule(rule, item.tags, true);
    case Property::Folders: return match_tags_rule(rule, item.folders, false);
    case Property::Type: return match_type_rule(rule, item.ext, item.medium);
    case Property::Width: return match_number_rule(rule, facts.width);
    case Property::Height: return match_number_rule(rule, facts.height);
    case Property::FileSize:
      // Only the unit "kb" compares KiB; any other or missing unit compares MiB, so a 3 MiB file
      // passes ">=" 2 with no unit.
      return match_number_rule(rule, rule.unit && *rule.unit == "kb" ? facts.sizeKib : facts.sizeMib);
    case Property::Duration: return match_duration(rule, facts);
    case Property::Bpm: return facts.bpm && match_number_rule(rule, *facts.bpm);
    case Property::Iso: return match_exif_number(rule, item, "isoSpeed");
    case Property::Aperture: return match_exif_number(rule, item, "aperture");
    case Property::FocalLength: return match_exif_number(rule, item, "focalLength");
    case Property::Shutter: return match_exif_number(rule, item, "shutter");
    case Property::Timestamp: {
      const std::optional<double> v = exif_field(item, "timestamp");
      // The camera timestamp is cut to whole milliseconds, saturating at the int64 limits.
      return v && match_date_rule(rule, saturating_i64(*v));
    }
    // Missing mtime or btime fall back to modificationTime.
    case Property::Mtime: return match_date_rule(rule, item.mtime.value_or(item.modificationTime));
    case Property::Btime: return match_date_rule(rule, item.btime.value_or(item.modificationTime));
    case Property::CreateTime: return match_date_rule(rule, item.modificationTime);
    case Property::Rating: return match_rating_rule(rule, item.star);
    case Property::Shape: return match_shape_rule(rule, facts.shape);
    case Property::Color: return match_color_rule(rule, item.palettes);
    // This answer ignores the item: only the method "deactivate" passes.
    case Property::FontActivated: return rule.method == "deactivate";
  }
  // Reached only when property holds a value outside the listed enumerators.
  return false;
}

bool evaluate_condition(const RuleContext& ctx, const records::Condition& group, const ItemFacts& facts) {
  const bool negated = group.boolean && *group.boolean == "FALSE";
  bool value = true;
  // Match-any passes an empty rule list and stops at the first matching rule; match-all starts
  // true and stops at the first failing rule.
  if (group.match == records::kMatchAny) {
    value = group.rules.empty();
    for (const records::Rule& rule : group.rules)
      if (match_rule(ctx, rule, facts)) {
        value = true;
        break;
      }
  } else if (group.match == records::kMatchAll) {
    for (const records::Rule& rule : group.rules)
      if (!match_rule(ctx, rule, facts)) {
        value = false;
        break;
      }
  } else {
    // Unknown match texts ("and", "or", empty) still evaluate every rule.
    for (const records::Rule& rule : group.rules) value = match_rule(ctx, rule, facts) && value;
  }
  // Negation applies after combining: an any-group with one matching rule and boolean "FALSE"
  // fails.
  return value != negated;
}

// Each folder on the walk must have conditions and pass them all before its parent is tried. With
// a cycle A to B to A in a map of 2 folders, steps 0, 1 and 2 visit A, B, A and the loop then ends
// with false.
bool evaluate_smart_folder(const RuleContext& ctx, const records::SmartFolder& folder, const ItemFacts& facts) {
  const size_t limit = ctx.smartFoldersById.size();
  const records::SmartFolder* current = &folder;
  // A parent cycle cannot hold more than every folder of the map once.
  for (size_t steps = 0; steps <= limit; ++steps) {
    // A folder without conditions never selects, even when its parent would.
    if (current->conditions.empty()) return false;
    for (const records::Condition& group : current->conditions)
      if (!evaluate_condition(ctx, group, facts)) return false;
    // A missing parent id, or an empty map, ends the walk as a pass.
    if (!current->parent || ctx.smartFoldersById.empty()) return true;
    const auto parent = ctx.smartFoldersById.find(*current->parent);
    if (parent == ctx.smartFoldersById.end()) return true;
    current = &parent->second;
  }
  return false;
}

// Derives facts on every call, so callers testing many folders should derive once and use the
// other overload.
bool evaluate_smart_folder(const RuleContext& ctx, const records::SmartFolder& folder, const records::ItemMeta& item) {
  return evaluate_smart_folder(ctx, folder, derive_item_facts(item));
}

}  // namespace kavix::rules
