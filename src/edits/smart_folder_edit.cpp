/*
 * Reads smart-folder edit requests from JSON trees and applies them to the "smartFolders" list of
 * the root document. Each record may come as an object or as a positional array, and repeated keys
 * are refused. A mutation runs under the library write lock: it reads the root document, finds the
 * folder by id and compares its stored modificationTime with the caller's. It then either rebuilds
 * the groups and rules from positions into the stored ones, or lifts a deleted folder's children
 * into its place, before stamping a new time on the folder and the root and committing. Creation
 * checks the rules and the name before taking the lock, then appends a one-group folder at the top
 * level.
 */
#include "edits/smart_folder_edit.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

#include "base/try.hpp"
#include "base/utf8.hpp"
#include "edits/library_lock.hpp"
#include "json/messages.hpp"
#include "json/tree.hpp"
#include "rules/vocabulary.hpp"

namespace kavix::edits {

namespace {

// Expectation texts given to the reader's type and length errors, so a malformed record reports
// the same message the JSON reader gives.
constexpr std::string_view kExpectMutation = "internally tagged enum SmartFolderMutation";
constexpr std::string_view kExpectGroupEdit = "struct GroupEdit";
constexpr std::string_view kExpectGroupEditSeq = "struct GroupEdit with 4 elements";
constexpr std::string_view kExpectRuleEdit = "struct RuleEdit";
constexpr std::string_view kExpectRuleEditSeq = "struct RuleEdit with 2 elements";
// Refusal messages shared by several checks below: a folder whose time no longer matches, a
// position past the stored list or a group that cannot take keys, and a position named twice in
// one list.
constexpr std::string_view kStaleFolder = "规则文件夹已变更，请刷新后重新打开";
constexpr std::string_view kStalePosition = "原条件已变更，请重新打开规则编辑器";
constexpr std::string_view kRepeatedPosition = "条件编辑包含重复引用";
constexpr std::string_view kRatingRefused = "请使用参考状态建立条件";
// The six fields a program-written rule has. A replaced rule loses exactly these from its stored
// object before the fresh ones go in, so any other key stays.
constexpr std::string_view kRuleKeys[] = {"property", "method", "value", "unit", "width", "height"};

// ---------------------------------------------------------------- reading

Result<std::optional<uint64_t>> opt_index(const json::Value* v) {
  // A missing key and null both mean no position, so a new group or rule may leave the field out
  // or send null.
  if (v == nullptr || v->is_null()) return std::optional<uint64_t>();
  return std::optional<uint64_t>(KAVIX_TRY(json::tree_u64(*v)));
}

Result<std::optional<std::string>> opt_text(const json::Value* v) {
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(json::type_error(*v, json::kExpectString));
  return std::optional<std::string>(v->as_string());
}

Result<std::optional<bool>> opt_bool(const json::Value* v) {
  if (v == nullptr || v->is_null()) return std::optional<bool>();
  return std::optional<bool>(KAVIX_TRY(json::tree_bool(*v)));
}

// A rule as sent: its six fields once each; the free-form "value" is taken
// as it stands, repeated keys inside it included.
Result<records::Rule> read_rule(json::Value&& value) {
  // Only the object form is checked for repeated keys. Any other shape is left for rule_from_value
  // to accept or refuse.
  if (value.is_object()) {
    KAVIX_TRY(json::tree_fields_once(value.as_object(),
                                     {"property", "method", "value", "unit", "width", "height"}));
  }
  return records::rule_from_value(std::move(value));
}

Result<RuleEdit> read_rule_edit(json::Value&& value) {
  const json::Value* index = nullptr;
  json::Value* rule = nullptr;
  if (value.is_object()) {
    KAVIX_TRY(json::tree_fields_once(value.as_object(), {"originalIndex", "rule"}));
    index = value.as_object().find("originalIndex");
    rule = value.as_object().find("rule");
  } else if (value.is_array()) {
    json::Array& arr = value.as_array();
    if (arr.size() != 2) return fail(json::invalid_length(arr.size(), kExpectRuleEditSeq));
    index = &arr[0];
    rule = &arr[1];
  } else {
    return std::unexpected(json::type_error(value, kExpectRuleEdit));
  }
  RuleEdit edit;
  edit.originalIndex = KAVIX_TRY(opt_index(index));
  // A missing or null rule leaves edit.rule empty, which build_rule reads as keeping the stored
  // rule unchanged. A rule with no position then has nothing to build from and is refused there.
  if (rule != nullptr && !rule->is_null()) edit.rule = KAVIX_TRY(read_rule(std::move(*rule)));
  return edit;
}

Result<GroupEdit> read_group_edit(json::Value&& value) {
  const json::Value* index = nullptr;
  const json::Value* match = nullptr;
  const json::Value* negated = nullptr;
  json::Value* rules = nullptr;
  if (value.is_object()) {
    json::Object& obj = value.as_object();
    KAVIX_TRY(json::tree_fields_once(obj, {"originalIndex", "matchMode", "negated", "rules"}));
    index = obj.find("originalIndex");
    match = obj.find("matchMode");
    negated = obj.find("negated");
    rules = obj.find("rules");
  } else if (value.is_array()) {
    // Array form order is originalIndex, matchMode, negated, rules. Only rules must be present and
    // must be an array.
    json::Array& arr = value.as_array();
    if (arr.size() != 4) return fail(json::invalid_length(arr.size(), kExpectGroupEditSeq));
    index = &arr[0];
    match = &arr[1];
    negated = &arr[2];
    rules = &arr[3];
  } else {
    return std::unexpected(json::type_error(value, kExpectGroupEdit));
  }
  GroupEdit edit;
  edit.originalIndex = KAVIX_TRY(opt_index(index));
  edit.matchMode = KAVIX_TRY(opt_text(match));
  edit.negated = KAVIX_TRY(opt_bool(negated));
  // Unlike the other fields, rules has no default: a group record without it is refused even when
  // it would keep everything else.
  if (rules == nullptr) return fail(missing_field_message("rules"));
  if (!rules->is_array()) return std::unexpected(json::type_error(*rules, json::kExpectSeq));
  for (json::Value& e : rules->as_array()) edit.rules.push_back(KAVIX_TRY(read_rule_edit(std::move(e))));
  return edit;
}

Result<SmartFolderMutation> read_update(const json::Value* name, json::Value* groups) {
  if (name == nullptr) return fail(missing_field_message("name"));
  if (!name->is_string()) return std::unexpected(json::type_error(*name, json::kExpectString));
  // Groups left out or sent as null leave the stored groups as they are, and only the name is
  // applied.
  SmartFolderUpdate update{name->as_string(), std::nullopt};
  if (groups != nullptr && !groups->is_null()) {
    if (!groups->is_array()) return std::unexpected(json::type_error(*groups, json::kExpectSeq));
    std::vector<GroupEdit> list;
    for (json::Value& g : groups->as_array()) list.push_back(KAVIX_TRY(read_group_edit(std::move(g))));
    update.groups = std::move(list);
  }
  return SmartFolderMutation(std::move(update));
}

// ---------------------------------------------------------------- applying

bool is_match_mode(std::string_view mode) { return mode == "AND" || mode == "OR"; }

// The stored time is the freshness token. A missing key, a non-integer value, or an unsigned value
// past the int64 maximum all read as 0, so a caller expecting 0 matches them.
int64_t stored_time(const json::Object& folder) {
  const json::Value* t = folder.find("modificationTime");
  if (t == nullptr) return 0;
  if (t->kind() == json::Kind::U64) {
    return t->as_u64() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? 0
                                                                                     : static_cast<int64_t>(t->as_u64());
  }
  if (t->kind() == json::Kind::I64) return t->as_i64();
  return 0;
}

const json::Array* array_at(const json::Object& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  return v != nullptr && v->is_array() ? &v->as_array() : nullptr;
}

// The stored groups that positions refer to, the older single-group shape
// seen as one group.
json::Array stored_groups(const json::Object& folder) {
  // A non-empty conditions array wins. An empty one falls through to the older rules/set shape.
  const json::Array* conditions = array_at(folder, "conditions");
  if (conditions != nullptr && !conditions->empty()) return *conditions;
  const json::Array* rules = array_at(folder, "rules");
  if (rules == nullptr || rules->empty()) return {};
  const json::Value* set = folder.find("set");
  // Example: {"set":"intersection","rules":[a,b]} reads as [{"match":"AND","rules":[a,b]}]. Any
  // other set value, or none, gives OR.
  const bool all = set != nullptr && set->is_string() && set->as_string() == "intersection";
  json::Object group;
  group.insert_or_assign("match", all ? "AND" : "OR");
  group.insert_or_assign("rules", *rules);
  return json::Array{json::Value(std::move(group))};
}

// A position alone copies the stored rule as it stands, unchecked. A sent rule, with or without a
// position, is checked, normalized and serialized. g and r count from 1 and only feed the error
// text.
Result<json::Value> build_rule(const RuleEdit& edit, size_t g, size_t r, const json::Array& stored_rules) {
  const json::Value* stored = nullptr;
  if (edit.originalIndex) {
    if (*edit.originalIndex >= stored_rules.size()) return fail(std::string(kStalePosition));
    stored = &stored_rules[*edit.originalIndex];
    if (!edit.rule) return *stored;
  }
  if (!edit.rule) return fail("新增规则缺少条件");
  // Every new or replaced rating rule is refused, while a stored rating rule sent back as a bare
  // position returns above and survives.
  if (edit.rule->property == "rating") return fail(std::string(kRatingRefused));
  if (!rules::is_valid_rule(*edit.rule)) {
    return fail("第 " + std::to_string(g) + " 组的第 " + std::to_string(r) + " 条规则无效");
  }
  json::Value fresh = records::ser_rule_to_value(rules::normalize_rule(*edit.rule));
  // With no stored object to merge into, the fresh rule stands alone.
  if (stored == nullptr || !stored->is_object()) return fresh;
  // Keys the program does not know survive a replaced rule.
  json::Object merged = stored->as_object();
  for (std::string_view key : kRuleKeys) merged.erase(key);
  for (auto& [key, value] : fresh.as_object()) merged.insert_or_assign(key, std::move(value));
  return json::Value(std::move(merged));
}

// Starts from a copy of the stored group, so keys other than match, boolean and rules survive. A
// null stored group starts empty, with no match key unless the edit sends one, and a new group
// starts with AND.
Result<json::Value> build_group(const GroupEdit& edit, size_t g, const json::Array& stored) {
  json::Object group;
  json::Array stored_rules;
  if (edit.originalIndex) {
    if (*edit.originalIndex >= stored.size()) return fail(std::string(kStalePosition));
    const json::Value& base = stored[*edit.originalIndex];
    // A group that is neither an object nor null cannot take the group keys.
    if (!base.is_object() && !base.is_null()) return fail(std::string(kStalePosition));
    if (base.is_object()) group = base.as_object();
    if (const json::Array* rules = array_at(group, "rules")) stored_rules = *rules;
  } else {
    group.insert_or_assign("match", "AND");
  }
  const size_t count = stored_rules.size();
  // Example: a stored group of 60 rules may be sent back with up to 60. A new group, or a stored
  // one that has rules, needs 1 to 50, and only a stored group with no rules may stay empty.
  const bool empty_allowed = edit.originalIndex && count == 0;
  if ((edit.rules.empty() && !empty_allowed) || edit.rules.size() > std::max<size_t>(50, count)) {
    return fail("每组须包含 1–50 条规则");
  }
  std::set<uint64_t> seen;
  json::Array rules;
  for (size_t r = 0; r < edit.rules.size(); ++r) {
    const RuleEdit& rule = edit.rules[r];
    // Each stored rule may be named at most once per group. Stored rules that no edit names are
    // dropped from the group.
    if (rule.originalIndex && !seen.insert(*rule.originalIndex).second) return fail(std::string(kRepeatedPosition));
    rules.push_back(KAVIX_TRY(build_rule(rule, g, r + 1, stored_rules)));
  }
  if (edit.matchMode) {
    if (!is_match_mode(*edit.matchMode)) return fail("条件组须为全部满足或任一满足");
    group.insert_or_assign("match", *edit.matchMode);
  }
  // The stored flag is inverted: negated writes FALSE and not negated writes TRUE. With no negated
  // value, the stored flag stays.
  if (edit.negated) group.insert_or_assign("boolean", *edit.negated ? "FALSE" : "TRUE");
  group.insert_or_assign("rules", std::move(rules));
  return json::Value(std::move(group));
}

// Every check and group build runs before the folder is written, so a refused update leaves the
// tree as read. siblings[index] is the folder the caller found by id.
Result<void> apply_update(json::Array& siblings, size_t index, const SmartFolderUpdate& update, int64_t t,
                          std::string& name_out) {
  json::Object& folder = siblings[index].as_object();
  const std::string trimmed(trim_unicode_white_space(update.name));
  if (!is_visible_name(trimmed)) return fail("规则文件夹名称须为 1–100 个可见字符");
  const json::Value* own = folder.find("name");
  // A folder keeping its own name is not checked against its siblings, so a clash already stored
  // does not block other edits.
  const bool unchanged = own != nullptr && own->is_string() && own->as_string() == trimmed;
  if (!unchanged && sibling_name_taken(siblings, trimmed, index)) return fail("同级已有同名规则文件夹");

  if (update.groups) {
    const json::Array* conditions = array_at(folder, "conditions");
    // The older shape is a rules array with no non-empty conditions. It is tracked so that a
    // result which still fits it is written back in that shape.
    const bool older = array_at(folder, "rules") != nullptr && (conditions == nullptr || conditions->empty());
    const json::Array stored = stored_groups(folder);
    const std::vector<GroupEdit>& edits = *update.groups;
    // The limit is 16 groups, or the stored count if that is larger, as for rules within a group.
    // Each stored group may be named once, and unnamed groups are dropped.
    if (edits.empty() || edits.size() > std::max<size_t>(16, stored.size())) {
      return fail("规则文件夹须包含 1–16 组条件");
    }
    std::set<uint64_t> seen;
    json::Array groups;
    for (size_t g = 0; g < edits.size(); ++g) {
      if (edits[g].originalIndex && !seen.insert(*edits[g].originalIndex).second) {
        return fail(std::string(kRepeatedPosition));
      }
      groups.push_back(KAVIX_TRY(build_group(edits[g], g + 1, stored)));
    }
    const auto negated = [](const json::Value& group) {
      const json::Value* b = group.as_object().find("boolean");
      return b != nullptr && b->is_string() && b->as_string() == "FALSE";
    };
    // A single non-negated group goes back to set and rules, with AND as intersection and anything
    // else as union. Otherwise the older keys are removed and conditions takes over.
    if (older && groups.size() == 1 && !negated(groups[0])) {
      const json::Object& only = groups[0].as_object();
      const json::Value* match = only.find("match");
      const bool all = match != nullptr && match->is_string() && match->as_string() == "AND";
      folder.insert_or_assign("set", all ? "intersection" : "union");
      const json::Value* rules = only.find("rules");
      folder.insert_or_assign("rules", rules != nullptr ? *rules : json::Value(json::Array{}));
      folder.erase("conditions");
    } else {
      if (older) {
        folder.erase("rules");
        folder.erase("set");
      }
      folder.insert_or_assign("conditions", std::move(groups));
    }
  }
  // Name and time are written even when the groups stay as stored.
  folder.insert_or_assign("name", trimmed);
  folder.insert_or_assign("modificationTime", t);
  name_out = trimmed;
  return {};
}

// Removes the folder and puts its children, in their order, at its index. Example: [A, X, B] with
// X holding [c1, c2] becomes [A, c1, c2, B].
void apply_delete(json::Array& siblings, size_t index, std::string_view id, const std::optional<std::string>& parent,
                  int64_t t, std::string& name_out) {
  json::Value removed = std::move(siblings[index]);
  siblings.erase(siblings.begin() + static_cast<std::ptrdiff_t>(index));
  json::Object& folder = removed.as_object();
  const json::Value* name = folder.find("name");
  name_out = name != nullptr && name->is_string() ? name->as_string() : std::string();
  json::Value* children = folder.find("children");
  if (children == nullptr || !children->is_array()) return;
  json::Array& list = children->as_array();
  for (json::Value& child : list) {
    if (!child.is_object()) continue;
    json::Object& obj = child.as_object();
    const json::Value* own_parent = obj.find("parent");
    // Only children whose parent names the removed folder are repointed, to its own parent or to
    // null at the top level, and stamped with t. Other children move unchanged.
    if (own_parent == nullptr || !own_parent->is_string() || own_parent->as_string() != id) continue;
    obj.insert_or_assign("parent", parent ? json::Value(*parent) : json::Value());
    obj.insert_or_assign("modificationTime", t);
  }
  siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(index), std::make_move_iterator(list.begin()),
                  std::make_move_iterator(list.end()));
}

}  // namespace

// kind is checked for repetition first, and name and groups only for an update, since a delete
// ignores every other key.
Result<SmartFolderMutation> read_smart_folder_mutation(json::Value&& value) {
  auto kind_of = [](const json::Value& tag) -> Result<bool> {  // true: update
    if (!tag.is_string()) return std::unexpected(json::type_error(tag, "variant identifier"));
    if (tag.as_string() == "update") return true;
    if (tag.as_string() == "delete") return false;
    return fail(unknown_variant_message(tag.as_string(), {"update", "delete"}));
  };
  if (value.is_object()) {
    json::Object& obj = value.as_object();
    KAVIX_TRY(json::tree_fields_once(obj, {"kind"}));
    const json::Value* tag = obj.find("kind");
    if (tag == nullptr) return fail(missing_field_message("kind"));
    // A delete has no fields: every other key is skipped.
    if (!KAVIX_TRY(kind_of(*tag))) return SmartFolderMutation(SmartFolderDelete{});
    KAVIX_TRY(json::tree_fields_once(obj, {"name", "groups"}));
    return read_update(obj.find("name"), obj.find("groups"));
  }
  if (value.is_array()) {
    json::Array& arr = value.as_array();
    if (arr.empty()) return fail(missing_field_message("kind"));
    if (!KAVIX_TRY(kind_of(arr[0]))) {
      // Lengths in these messages count the elements after the tag, so ["delete", x] reports 1.
      if (arr.size() != 1) return fail(json::invalid_length(arr.size() - 1, "struct variant SmartFolderMutation::Delete with 0 elements"));
      return SmartFolderMutation(SmartFolderDelete{});
    }
    // An update needs the tag, name and groups, as in ["update", name, groups], and groups may be
    // null.
    if (arr.size() != 3) {
      return fail(json::invalid_length(arr.size() - 1, "struct variant SmartFolderMutation::Update with 2 elements"));
    }
    return read_update(&arr[1], &arr[2]);
  }
  return std::unexpected(json::type_error(value, kExpectMutation));
}

Result<std::vector<records::Rule>> read_rule_list(json::Value&& value) {
  if (!value.is_array()) return std::unexpected(json::type_error(value, json::kExpectSeq));
  std::vector<records::Rule> rules;
  for (json::Value& e : value.as_array()) rules.push_back(KAVIX_TRY(read_rule(std::move(e))));
  return rules;
}

Result<FolderRef> write_new_smart_folder(library::LibraryState& state, std::string_view name,
                                         std::string_view match_mode, std::vector<records::Rule> rules) {
  // Everything that needs no library state is checked before the lock: the match mode, 1 to 50
  // rules each valid (the message counts from 1), then the trimmed name.
  if (!is_match_mode(match_mode)) return fail("智能文件夹条件组合须为全部满足或任一满足");
  if (rules.empty() || rules.size() > 50) return fail("智能文件夹须包含 1–50 条规则");
  for (size_t i = 0; i < rules.size(); ++i) {
    if (!rules::is_valid_rule(rules[i])) return fail("第 " + std::to_string(i + 1) + " 条规则的条件或取值无效");
  }
  json::Array rule_values;
  for (records::Rule& rule : rules) rule_values.push_back(records::ser_rule_to_value(rules::normalize_rule(std::move(rule))));
  const std::string trimmed(trim_unicode_white_space(name));
  if (!is_visible_name(trimmed)) return fail("文件夹名称须为 1–100 个可见字符");

  // The lock lives to the end of the call, so it covers the read through the commit.
  const LibraryWriteLock lock = KAVIX_TRY(LibraryWriteLock::take(state.root));
  RootDocument doc = KAVIX_TRY(read_root_document(state));
  if (!doc.tree.is_object()) return fail("库根元数据必须是 JSON 对象");
  json::Object& root = doc.tree.as_object();
  // A root without smartFolders gets an empty list. A smartFolders value that is not an array is
  // refused.
  if (root.find("smartFolders") == nullptr) root.insert_or_assign("smartFolders", json::Array{});
  json::Value& list = *root.find("smartFolders");
  if (!list.is_array()) return fail("库的文件夹结构无效");
  // Names are compared only with the top-level smart folders, where the new one goes.
  if (sibling_name_taken(list.as_array(), trimmed, std::nullopt)) return fail("同级已有同名文件夹");

  // Until the commit the tree changes only in memory, so a failing id here leaves the file and the
  // open library as they were.
  FolderRef ref{KAVIX_TRY(new_folder_id()), trimmed};
  const int64_t now = edit_time_now();
  json::Object group;
  group.insert_or_assign("match", std::string(match_mode));
  group.insert_or_assign("rules", std::move(rule_values));
  json::Object folder;
  folder.insert_or_assign("id", ref.id);
  folder.insert_or_assign("name", ref.name);
  folder.insert_or_assign("children", json::Array{});
  // A folder made here is in the conditions shape, with one group and no children.
  folder.insert_or_assign("conditions", json::Array{json::Value(std::move(group))});
  folder.insert_or_assign("modificationTime", now);
  list.as_array().push_back(std::move(folder));
  root.insert_or_assign("modificationTime", now);

  KAVIX_TRY(commit_root_document(state, doc));
  return ref;
}

Result<FolderRef> apply_smart_folder_mutation(library::LibraryState& state, std::string_view id,
                                              int64_t expected_modified, SmartFolderMutation mutation) {
  const LibraryWriteLock lock = KAVIX_TRY(LibraryWriteLock::take(state.root));
  RootDocument doc = KAVIX_TRY(read_root_document(state));
  // Anything other than an object root holding an array smartFolders is refused.
  json::Value* list = doc.tree.is_object() ? doc.tree.as_object().find("smartFolders") : nullptr;
  if (list == nullptr || !list->is_array()) return fail("库的规则文件夹结构无效");
  // Both lookups are needed: the parent id lets a delete repoint children, and the mutable place
  // is where the edit happens. If either is missing, the edit is refused.
  const FolderParent parent = find_folder_parent(list->as_array(), id);
  auto found = find_folder_mut(list->as_array(), id);
  if (!parent.found || !found) return fail("找不到规则文件夹");
  auto [siblings, index] = *found;
  // The stale check runs before any change: the caller's expected time must equal stored_time
  // exactly.
  if (stored_time((*siblings)[index].as_object()) != expected_modified) return fail(std::string(kStaleFolder));
  // The new time is above the expected one even when the clock is behind, so the next stale check
  // sees a change. Example: expected 1000 with now 900 gives 1001, and with now 2000 gives 2000.
  // At the int64 maximum it stays put.
  const int64_t bumped =
      expected_modified == std::numeric_limits<int64_t>::max() ? expected_modified : expected_modified + 1;
  const int64_t t = std::max(bumped, edit_time_now());

  FolderRef ref{std::string(id), {}};
  if (auto* update = std::get_if<SmartFolderUpdate>(&mutation)) {
    KAVIX_TRY(apply_update(*siblings, index, *update, t, ref.name));
  } else {
    apply_delete(*siblings, index, id, parent.parentId, t, ref.name);
    // A delete also drops quick-access entries of type smartFolder with this id, which an update
    // leaves alone.
    drop_quick_access(doc.tree, "smartFolder", id);
  }
  // The root time moves with the folder's.
  doc.tree.as_object().insert_or_assign("modificationTime", t);
  KAVIX_TRY(commit_root_document(state, doc));
  return ref;
}

}  // namespace kavix::edits
