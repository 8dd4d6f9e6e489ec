#pragma once

// Smart folders: saved queries with condition groups of rules. They are only
// ever read from value trees; in serialized input each list element is parsed
// whole first, so an element that is well-formed JSON but no smart folder can
// be left out while the rest of the root file reads on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "records/folder.hpp"

namespace kavix::records {

inline constexpr std::string_view kExpectSmartFolder = "struct SmartFolder";
inline constexpr std::string_view kExpectCondition = "struct Condition";
inline constexpr std::string_view kExpectRule = "struct Rule";

// Match texts given to a group upgraded from the older single-group shape.
inline constexpr std::string_view kMatchAll = "AND";
inline constexpr std::string_view kMatchAny = "OR";

struct Rule {
  std::string property;
  std::string method;
  json::Value value;  // null when missing
  std::optional<std::string> unit;
  std::optional<double> width;
  std::optional<double> height;

  friend bool operator==(const Rule&, const Rule&) = default;
};

struct Condition {
  std::vector<Rule> rules;
  std::string match;
  std::optional<std::string> boolean;

  friend bool operator==(const Condition&, const Condition&) = default;
};

struct SmartFolder {
  std::string id;
  std::string name;
  std::string description;
  std::optional<json::Value> icon;
  std::optional<json::Value> iconColor;
  std::optional<std::string> parent;
  std::vector<SmartFolder> children;
  std::vector<Condition> conditions;
  std::optional<std::string> orderBy;
  std::optional<bool> sortIncrease;
  int64_t modificationTime = 0;
  uint64_t imageCount = 0;  // never read: the library fills in its own count

  friend bool operator==(const SmartFolder&, const SmartFolder&);
};

enum class SmartFolderField : uint8_t {
  id, name, description, icon, iconColor, parent, children, conditions, orderBy, sortIncrease, modificationTime,
};
inline constexpr size_t kSmartFolderFields = 11;  // imageCount has no element and no key

enum class ConditionField : uint8_t { rules, match, boolean };
inline constexpr size_t kConditionFields = 3;

enum class RuleField : uint8_t { property, method, value, unit, width, height };
inline constexpr size_t kRuleFields = 6;

std::optional<SmartFolderField> smart_folder_field_id(std::string_view key);
std::optional<ConditionField> condition_field_id(std::string_view key);
std::optional<RuleField> rule_field_id(std::string_view key);

constexpr std::string_view expecting_smart_folder() { return kExpectSmartFolder; }
constexpr std::string_view expecting_condition() { return kExpectCondition; }
constexpr std::string_view expecting_rule() { return kExpectRule; }

// ---- lenient smart-folder lists

// Null gives the empty list, an array is collected, anything else fails with
// the expected text "a sequence".
Result<std::vector<SmartFolder>> de_smart_folder_list_value(json::Value&& v);
// Serialized kinds: null, or an array whose elements are parsed whole and then
// collected. Any JSON fault inside the array fails the read.
bool de_smart_folder_list(json::Reader& r, std::vector<SmartFolder>& out);
inline bool de_smart_folder_list_slice(json::Reader& r, std::vector<SmartFolder>& out) {
  return de_smart_folder_list(r, out);
}
inline bool de_smart_folder_list_reader(json::Reader& r, std::vector<SmartFolder>& out) {
  return de_smart_folder_list(r, out);
}

// The smart folders that the elements give, in order; the others are left out
// without a word. Takes the elements over (callers that keep them pass a copy).
std::vector<SmartFolder> collect_smart_folders(json::Array&& elements);
// One element, with the older shape upgraded; none when it is no smart folder.
// Takes its argument by value: pass a copy to keep the element.
std::optional<SmartFolder> smart_folder_from_value(json::Value element);

// ---- plain reads (no upgrade), each taking the node over

Result<SmartFolder> smart_folder_fields_from_value(json::Value&& v);
Result<SmartFolder> visit_smart_folder_fields_value(json::Object&& members);
Result<SmartFolder> visit_smart_folder_fields_value_array(json::Array&& elements);

// Null gives the empty list, an array is read strictly.
Result<std::vector<Condition>> de_condition_list_opt_value(json::Value&& v);
Result<std::vector<Condition>> de_condition_list_value(json::Array&& elements);
Result<Condition> condition_from_value(json::Value&& v);
Result<Condition> visit_condition_value(json::Object&& members);
Result<Condition> visit_condition_value_array(json::Array&& elements);

Result<std::vector<Rule>> de_rule_list_value(json::Array&& elements);
Result<Rule> rule_from_value(json::Value&& v);
Result<Rule> visit_rule_value(json::Object&& members);
Result<Rule> visit_rule_value_array(json::Array&& elements);

// ---- writers

template <class Out>
void write_rule(Out& out, const Rule& r) {
  out.put('{');
  OpenObject<Out> obj{out};
  json::write_string(obj.key("property"), r.property);
  json::write_string(obj.key("method"), r.method);
  json::write_value(obj.key("value"), r.value);
  if (r.unit) json::write_string(obj.key("unit"), *r.unit);
  if (r.width) json::write_f64(obj.key("width"), *r.width);
  if (r.height) json::write_f64(obj.key("height"), *r.height);
  out.put('}');
}

template <class Out>
void write_condition(Out& out, const Condition& c) {
  out.put('{');
  OpenObject<Out> obj{out};
  write_array(obj.key("rules"), c.rules, [](Out& o, const Rule& r) { write_rule(o, r); });
  json::write_string(obj.key("match"), c.match);
  if (c.boolean) json::write_string(obj.key("boolean"), *c.boolean);
  out.put('}');
}

template <class Out>
void ser_conditions_key(OpenObject<Out>& obj, const std::vector<Condition>& list) {
  write_array(obj.key("conditions"), list, [](Out& o, const Condition& c) { write_condition(o, c); });
}

template <class Out>
void write_smart_folder(Out& out, const SmartFolder& s) {
  out.put('{');
  OpenObject<Out> obj{out};
  json::write_string(obj.key("id"), s.id);
  json::write_string(obj.key("name"), s.name);
  json::write_string(obj.key("description"), s.description);
  write_opt_value(obj.key("icon"), s.icon);
  write_opt_value(obj.key("iconColor"), s.iconColor);
  write_opt_string(obj.key("parent"), s.parent);
  write_array(obj.key("children"), s.children, [](Out& o, const SmartFolder& c) { write_smart_folder(o, c); });
  ser_conditions_key(obj, s.conditions);
  write_opt_string(obj.key("orderBy"), s.orderBy);
  write_opt_bool(obj.key("sortIncrease"), s.sortIncrease);
  json::write_i64(obj.key("modificationTime"), s.modificationTime);
  json::write_u64(obj.key("imageCount"), s.imageCount);
  out.put('}');
}

void ser_smart_folder_json(const SmartFolder& s, std::string& out);
void ser_condition_json(const Condition& c, std::string& out);
void ser_rule_json(const Rule& r, std::string& out);
// The rule as a value-tree object (members in key byte order), for edits that
// place stored rules into the root file's tree.
json::Value ser_rule_to_value(const Rule& r);

}  // namespace kavix::records
