/*
 * Reads smart folders, their condition groups and their rules from JSON value trees, and writes
 * them back through the header's writer templates. For each record type, a key lookup and one
 * field setter are shared by read_object (keyed members) and read_array (positional elements), so
 * both shapes fill the same fields. Rules and conditions are read strictly, and one bad entry
 * fails the whole list. Folder lists are lenient: smart_folder_from_value drops an element whose
 * plain read fails. It also turns the older top-level `rules`/`set` shape into one condition
 * group.
 */
#include "records/smart_folder.hpp"

#include <algorithm>
#include <tuple>

namespace kavix::records {

using json::Reader;
using json::Value;

// Written out: clang cannot default a comparison of a self-containing record.
bool operator==(const SmartFolder& a, const SmartFolder& b) {
  // The tuple holds references to every member, imageCount included, so two folders that differ
  // only in that count compare unequal.
  auto tie = [](const SmartFolder& s) {
    return std::tie(s.id, s.name, s.description, s.icon, s.iconColor, s.parent, s.children, s.conditions,
                    s.orderBy, s.sortIncrease, s.modificationTime, s.imageCount);
  };
  return tie(a) == tie(b);
}

// Keys not listed here give none and are skipped by read_object; this covers `imageCount`, and
// also `rules` and `set`, which only smart_folder_from_value looks at.
std::optional<SmartFolderField> smart_folder_field_id(std::string_view key) {
  using F = SmartFolderField;
  if (key == "id") return F::id;
  if (key == "name") return F::name;
  if (key == "description") return F::description;
  if (key == "icon") return F::icon;
  if (key == "iconColor") return F::iconColor;
  if (key == "parent") return F::parent;
  if (key == "children") return F::children;
  if (key == "conditions") return F::conditions;
  if (key == "orderBy") return F::orderBy;
  if (key == "sortIncrease") return F::sortIncrease;
  if (key == "modificationTime") return F::modificationTime;
  return std::nullopt;
}

std::optional<ConditionField> condition_field_id(std::string_view key) {
  if (key == "rules") return ConditionField::rules;
  if (key == "match") return ConditionField::match;
  if (key == "boolean") return ConditionField::boolean;
  return std::nullopt;
}

std::optional<RuleField> rule_field_id(std::string_view key) {
  if (key == "property") return RuleField::property;
  if (key == "method") return RuleField::method;
  if (key == "value") return RuleField::value;
  if (key == "unit") return RuleField::unit;
  if (key == "width") return RuleField::width;
  if (key == "height") return RuleField::height;
  return std::nullopt;
}

namespace {

// Null gives an empty optional; any other value must convert through tree_f64, or its error is
// returned.
Result<std::optional<double>> opt_f64_from_value(const Value& v) {
  if (v.is_null()) return std::optional<double>();
  return std::optional<double>(KAVIX_TRY(json::tree_f64(v)));
}

// Object and positional forms over one field setter.
template <class Rec, class Field, class FieldOf, class Set>
Result<Rec> read_object(json::Object&& members, FieldOf field_of, Set set) {
  // Fields start at their defaults, so a missing key keeps, for example, modificationTime at 0 or
  // Rule::value null. The first setter that fails ends the read, and that record is lost.
  Rec rec;
  for (auto& [key, value] : members) {
    const std::optional<Field> field = field_of(key);
    if (!field) continue;
    KAVIX_TRY(set(*field, std::move(value), rec));
  }
  return rec;
}

// Element i sets the field whose enum value is i, so each enum's order is the positional order.
// Shorter arrays leave the trailing fields at their defaults. Longer ones still set the first N
// fields (any of which can fail first) and then fail: a rule array of 7 sets all 6 fields, then
// reports 7 elements.
template <class Rec, class Field, size_t N, class Set>
Result<Rec> read_array(json::Array&& elements, Set set) {
  Rec rec;
  const size_t n = std::min(elements.size(), N);
  for (size_t i = 0; i < n; ++i) {
    KAVIX_TRY(set(static_cast<Field>(i), std::move(elements[i]), rec));
  }
  if (elements.size() > N) return std::unexpected(too_many_elements(elements.size()));
  return rec;
}

// `value` is kept as whatever JSON it holds. `unit`, `width` and `height` turn null into an absent
// optional.
Result<void> set_rule_field(RuleField field, Value&& v, Rule& r) {
  switch (field) {
    case RuleField::property: r.property = KAVIX_TRY(json::tree_string(std::move(v))); break;
    case RuleField::method: r.method = KAVIX_TRY(json::tree_string(std::move(v))); break;
    case RuleField::value: r.value = std::move(v); break;
    case RuleField::unit: r.unit = KAVIX_TRY(opt_string_from_value(std::move(v))); break;
    case RuleField::width: r.width = KAVIX_TRY(opt_f64_from_value(v)); break;
    case RuleField::height: r.height = KAVIX_TRY(opt_f64_from_value(v)); break;
  }
  return {};
}

Result<void> set_condition_field(ConditionField field, Value&& v, Condition& c) {
  switch (field) {
    case ConditionField::rules:
      // The value must be an array, and each rule in it is read strictly, so one bad rule fails
      // this condition and every list that contains it.
      c.rules = KAVIX_TRY(de_rule_list_value(KAVIX_TRY(seq_from_value(std::move(v)))));
      break;
    case ConditionField::match: c.match = KAVIX_TRY(json::tree_string(std::move(v))); break;
    case ConditionField::boolean: c.boolean = KAVIX_TRY(opt_string_from_value(std::move(v))); break;
  }
  return {};
}

// icon and iconColor take any value without a fallible conversion. children goes through the
// lenient list, so a bad child folder is dropped, not reported.
Result<void> set_smart_folder_field(SmartFolderField field, Value&& v, SmartFolder& s) {
  using F = SmartFolderField;
  switch (field) {
    case F::id: s.id = KAVIX_TRY(json::tree_string(std::move(v))); break;
    case F::name: s.name = KAVIX_TRY(json::tree_string(std::move(v))); break;
    case F::description: s.description = KAVIX_TRY(json::tree_string(std::move(v))); break;
    case F::icon: s.icon = opt_value_from_value(std::move(v)); break;
    case F::iconColor: s.iconColor = opt_value_from_value(std::move(v)); break;
    case F::parent: s.parent = KAVIX_TRY(opt_string_from_value(std::move(v))); break;
    case F::children: s.children = KAVIX_TRY(de_smart_folder_list_value(std::move(v))); break;
    case F::conditions: s.conditions = KAVIX_TRY(de_condition_list_opt_value(std::move(v))); break;
    case F::orderBy: s.orderBy = KAVIX_TRY(opt_string_from_value(std::move(v))); break;
    case F::sortIncrease: s.sortIncrease = KAVIX_TRY(opt_bool_from_value(v)); break;
    case F::modificationTime: s.modificationTime = KAVIX_TRY(json::tree_i64(v)); break;
  }
  return {};
}

// The first element that fails ends the read, and its error is returned without the elements
// already read.
template <class T, class F>
Result<std::vector<T>> read_list(json::Array&& elements, F from_value) {
  std::vector<T> out;
  out.reserve(elements.size());
  for (auto& e : elements) {
    out.push_back(KAVIX_TRY(from_value(std::move(e))));
  }
  return out;
}

}  // namespace

// ---- rules and conditions

Result<Rule> visit_rule_value(json::Object&& members) {
  return read_object<Rule, RuleField>(std::move(members), rule_field_id, set_rule_field);
}

Result<Rule> visit_rule_value_array(json::Array&& elements) {
  return read_array<Rule, RuleField, kRuleFields>(std::move(elements), set_rule_field);
}

// Objects read by key, arrays by position; any other kind fails with a type error naming "struct
// Rule".
Result<Rule> rule_from_value(Value&& v) {
  if (v.is_object()) return visit_rule_value(std::move(v.as_object()));
  if (v.is_array()) return visit_rule_value_array(std::move(v.as_array()));
  return std::unexpected(json::type_error(v, kExpectRule));
}

Result<std::vector<Rule>> de_rule_list_value(json::Array&& elements) {
  return read_list<Rule>(std::move(elements), rule_from_value);
}

Result<Condition> visit_condition_value(json::Object&& members) {
  return read_object<Condition, ConditionField>(std::move(members), condition_field_id, set_condition_field);
}

Result<Condition> visit_condition_value_array(json::Array&& elements) {
  return read_array<Condition, ConditionField, kConditionFields>(std::move(elements), set_condition_field);
}

Result<Condition> condition_from_value(Value&& v) {
  if (v.is_object()) return visit_condition_value(std::move(v.as_object()));
  if (v.is_array()) return visit_condition_value_array(std::move(v.as_array()));
  return std::unexpected(json::type_error(v, kExpectCondition));
}

Result<std::vector<Condition>> de_condition_list_value(json::Array&& elements) {
  return read_list<Condition>(std::move(elements), condition_from_value);
}

// Used for a folder's `conditions`: null and an array are both accepted, so a folder without
// groups reads as an empty list.
Result<std::vector<Condition>> de_condition_list_opt_value(Value&& v) {
  if (v.is_null()) return std::vector<Condition>();
  if (!v.is_array()) return std::unexpected(json::type_error(v, json::kExpectSeq));
  return de_condition_list_value(std::move(v.as_array()));
}

// ---- smart folders

Result<SmartFolder> visit_smart_folder_fields_value(json::Object&& members) {
  return read_object<SmartFolder, SmartFolderField>(std::move(members), smart_folder_field_id,
                                                    set_smart_folder_field);
}

Result<SmartFolder> visit_smart_folder_fields_value_array(json::Array&& elements) {
  return read_array<SmartFolder, SmartFolderField, kSmartFolderFields>(std::move(elements),
                                                                        set_smart_folder_field);
}

Result<SmartFolder> smart_folder_fields_from_value(Value&& v) {
  if (v.is_object()) return visit_smart_folder_fields_value(std::move(v.as_object()));
  if (v.is_array()) return visit_smart_folder_fields_value_array(std::move(v.as_array()));
  return std::unexpected(json::type_error(v, kExpectSmartFolder));
}

std::optional<SmartFolder> smart_folder_from_value(Value element) {
  // The plain read skips `rules` and `set`, so they can be taken out first
  // instead of reading a copy of the whole element.
  std::optional<Value> rules;
  // Both are moved out only when the element is an object; a positional element never gets the
  // upgrade.
  std::optional<Value> set;
  if (element.is_object()) {
    auto& obj = element.as_object();
    if (Value* v = obj.find("rules")) rules = std::move(*v);
    if (Value* v = obj.find("set")) set = std::move(*v);
  }
  auto plain = smart_folder_fields_from_value(std::move(element));
  // The reason for the failure is discarded; the caller only sees that there is no folder.
  if (!plain) return std::nullopt;
  SmartFolder folder = std::move(*plain);
  // Explicit conditions win: the upgrade runs only when no groups were read and `rules` is an
  // array.
  if (!folder.conditions.empty() || !rules || !rules->is_array()) return folder;

  auto list = de_rule_list_value(std::move(rules->as_array()));
  // A rules list that is empty or holds any unreadable rule leaves the folder without conditions,
  // and the folder is still kept.
  if (!list || list->empty()) return folder;
  // Only the exact string "intersection" gives kMatchAll ("AND"). Any other string, a non-string
  // or a missing `set` gives kMatchAny ("OR").
  const bool all = set && set->is_string() && set->as_string() == "intersection";
  Condition group;
  group.rules = std::move(*list);
  group.match = all ? kMatchAll : kMatchAny;
  folder.conditions.push_back(std::move(group));
  return folder;
}

// Keeps the order of the surviving elements; each element is moved into the read, so `elements` is
// left spent.
std::vector<SmartFolder> collect_smart_folders(json::Array&& elements) {
  std::vector<SmartFolder> out;
  out.reserve(elements.size());
  for (auto& e : elements) {
    if (auto s = smart_folder_from_value(std::move(e))) out.push_back(std::move(*s));
  }
  return out;
}

// The `children` field reads through here, so nested lists are as lenient as the top level.
Result<std::vector<SmartFolder>> de_smart_folder_list_value(Value&& v) {
  if (v.is_null()) return std::vector<SmartFolder>();
  if (!v.is_array()) return std::unexpected(json::type_error(v, json::kExpectSeq));
  return collect_smart_folders(std::move(v.as_array()));
}

// Elements are first read whole as values, so a JSON fault fails the call, but a well-formed
// element that is no folder is only dropped. On null this returns true and leaves `out` as it was;
// on failure `out` is also untouched.
bool de_smart_folder_list(Reader& r, std::vector<SmartFolder>& out) {
  bool was_null;
  if (!r.read_null(was_null)) return false;
  if (was_null) return true;
  if (!r.begin_seq()) return false;
  json::Array elements;
  bool first = true;
  for (;;) {
    bool has;
    if (!r.next_element(first, has)) return false;
    if (!has) break;
    if (!r.read_value(elements.emplace_back())) return false;
  }
  if (!r.end_seq()) return false;
  out = collect_smart_folders(std::move(elements));
  return true;
}

// ---- writers

void ser_smart_folder_json(const SmartFolder& s, std::string& out) {
  json::StringOut o{out};
  write_smart_folder(o, s);
}

void ser_condition_json(const Condition& c, std::string& out) {
  json::StringOut o{out};
  write_condition(o, c);
}

void ser_rule_json(const Rule& r, std::string& out) {
  json::StringOut o{out};
  write_rule(o, r);
}

// Optional members are left out when absent rather than written as null, which matches write_rule.
Value ser_rule_to_value(const Rule& r) {
  json::Object obj;
  obj.insert_or_assign("property", Value(r.property));
  obj.insert_or_assign("method", Value(r.method));
  obj.insert_or_assign("value", r.value);
  if (r.unit) obj.insert_or_assign("unit", Value(*r.unit));
  // A float that is not finite becomes null, as in the text form.
  if (r.width) obj.insert_or_assign("width", Value(*r.width));
  if (r.height) obj.insert_or_assign("height", Value(*r.height));
  return Value(std::move(obj));
}

}  // namespace kavix::records
