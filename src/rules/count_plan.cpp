#include "rules/count_plan.hpp"

#include <re2/set.h>
#include <tbb/enumerable_thread_specific.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "rules/matchers.hpp"
#include "rules/pattern_cache.hpp"
#include "rules/pattern_options.hpp"
#include "rules/property.hpp"

namespace kavix::rules {

namespace {

// The texts a pattern rule reads straight from the item; folder names are
// handled apart, per folder id.
enum class TextField : uint8_t { Name, Url, Annotation, Camera, Comments };
constexpr size_t kTextFields = 5;

std::optional<TextField> text_field_of(Property p) {
  switch (p) {
    case Property::Name: return TextField::Name;
    case Property::Url: return TextField::Url;
    case Property::Annotation: return TextField::Annotation;
    case Property::Camera: return TextField::Camera;
    case Property::Comments: return TextField::Comments;
    default: return std::nullopt;
  }
}

enum class RuleKind : uint8_t { Never, Generic, Pattern, FolderNamePattern };

struct PlanRule {
  RuleKind kind = RuleKind::Never;
  Property property = Property::Name;
  TextField field = TextField::Name;
  uint32_t slot = 0;  // pattern slot, or folder-name pattern index
  const records::Rule* rule = nullptr;
};

enum class GroupMode : uint8_t { Any, All, Every };

struct PlanGroup {
  GroupMode mode = GroupMode::Every;
  bool negated = false;
  uint32_t begin = 0;  // into rules
  uint32_t end = 0;
};

struct PlanFolder {
  bool never = false;  // a walk that ends in a folder without groups or in a parent cycle
  std::vector<uint32_t> groups;  // every group of the walk, in walk order
};

struct SlotPattern {
  uint32_t slot = 0;
  CompiledPattern pattern;
  std::string text;  // what the pattern was compiled from
};

// The pattern rules of one text field. A set answers all of them in one
// pass; when it cannot (not built, or out of memory on a text), each pattern
// is run on its own, which gives the same answers.
struct FieldPatterns {
  std::vector<SlotPattern> patterns;
  bool useSet = false;
  std::vector<uint32_t> slotOfSetIndex;  // the patterns the set holds, in the order they were added
  std::vector<SlotPattern> outsideSet;   // patterns the set refused to take
};

// A set of the field's patterns, added in slotOfSetIndex order; null when it
// does not compile.
std::unique_ptr<RE2::Set> compile_set(const FieldPatterns& f) {
  auto set = std::make_unique<RE2::Set>(rule_pattern_options(), RE2::UNANCHORED);
  for (const SlotPattern& p : f.patterns)
    if (std::find(f.slotOfSetIndex.begin(), f.slotOfSetIndex.end(), p.slot) != f.slotOfSetIndex.end() &&
        set->Add(re2::StringPiece(p.text.data(), p.text.size()), nullptr) < 0)
      return nullptr;
  return set->Compile() ? std::move(set) : nullptr;
}

struct FolderNamePattern {
  std::unordered_map<std::string_view, bool> byFolderId;  // every folder with a name
  bool emptyMatches = false;                              // a folder id without a name reads ""
};

}  // namespace

struct CountPlan::ThreadSets {
  std::array<std::unique_ptr<RE2::Set>, kTextFields> byField;
};

struct CountPlan::Impl {
  const RuleContext* ctx = nullptr;
  std::vector<PlanRule> rules;
  std::vector<PlanGroup> groups;
  std::vector<PlanFolder> folders;
  std::array<FieldPatterns, kTextFields> fields;
  std::vector<FolderNamePattern> folderNamePatterns;
  uint32_t slots = 0;
  mutable tbb::enumerable_thread_specific<std::unique_ptr<ThreadSets>> threadSets;

  void build(std::span<const records::SmartFolder* const> list);
  PlanRule plan_rule(const records::Rule& rule, std::map<std::tuple<int, int, std::string>, uint32_t>& slot_of);
  void build_sets();

  const ThreadSets& sets_of_this_thread() const;
  void compute_field(TextField field, const records::ItemMeta& item, Scratch& s) const;
  bool rule_matches(const PlanRule& r, const ItemFacts& facts, Scratch& s) const;
  bool group_passes(uint32_t g, const ItemFacts& facts, Scratch& s) const;
  bool folder_matches(size_t k, const ItemFacts& facts, Scratch& s) const;
  void reset(Scratch& s) const;
};

void CountPlan::Impl::build(std::span<const records::SmartFolder* const> list) {
  std::unordered_map<const records::Condition*, uint32_t> group_of;
  std::map<std::tuple<int, int, std::string>, uint32_t> slot_of;  // (field or -1 for folder names, kind, text)

  auto group_index = [&](const records::Condition& c) {
    const auto found = group_of.find(&c);
    if (found != group_of.end()) return found->second;
    PlanGroup g;
    g.mode = c.match == records::kMatchAny ? GroupMode::Any
             : c.match == records::kMatchAll ? GroupMode::All
                                             : GroupMode::Every;
    g.negated = c.boolean && *c.boolean == "FALSE";
    g.begin = static_cast<uint32_t>(rules.size());
    for (const records::Rule& rule : c.rules) rules.push_back(plan_rule(rule, slot_of));
    g.end = static_cast<uint32_t>(rules.size());
    const auto index = static_cast<uint32_t>(groups.size());
    groups.push_back(g);
    group_of.emplace(&c, index);
    return index;
  };

  // The same walk as evaluate_smart_folder, with the item left out: a walk
  // that reaches a folder without groups or runs past the step limit selects
  // nothing, whatever the groups before.
  const size_t limit = ctx->smartFoldersById.size();
  for (const records::SmartFolder* start : list) {
    PlanFolder plan;
    const records::SmartFolder* current = start;
    bool finished = false;
    for (size_t steps = 0; steps <= limit && !finished; ++steps) {
      if (current->conditions.empty()) break;
      for (const records::Condition& c : current->conditions) plan.groups.push_back(group_index(c));
      if (!current->parent || ctx->smartFoldersById.empty()) {
        finished = true;
        break;
      }
      const auto parent = ctx->smartFoldersById.find(*current->parent);
      if (parent == ctx->smartFoldersById.end()) {
        finished = true;
        break;
      }
      current = &parent->second;
    }
    plan.never = !finished;
    if (plan.never) plan.groups.clear();
    folders.push_back(std::move(plan));
  }
  build_sets();
}

PlanRule CountPlan::Impl::plan_rule(const records::Rule& rule,
                                    std::map<std::tuple<int, int, std::string>, uint32_t>& slot_of) {
  PlanRule out;
  const std::optional<Property> property = property_of(rule.property);
  if (!property) return out;  // Never
  out.property = *property;
  out.rule = &rule;
  out.kind = RuleKind::Generic;

  const std::optional<PatternKind> kind = pattern_kind_of(rule.method);
  const std::optional<TextField> field = text_field_of(*property);
  if (!kind || (!field && *property != Property::FolderName)) return out;

  // A pattern rule: resolved to its compiled pattern here, as the text matcher
  // would resolve it for every item.
  std::string text = rule_value_text(rule.value);
  if (text.empty()) {
    out.kind = RuleKind::Never;
    return out;
  }
  std::optional<CompiledPattern> pattern;
  if (const auto* entry = ctx->rulePatterns.find(*kind, text)) pattern = *entry;
  else pattern = rule_regex_pattern(*kind, text);
  if (!pattern) {
    out.kind = RuleKind::Never;
    return out;
  }

  const int field_key = field ? static_cast<int>(*field) : -1;
  const auto key = std::make_tuple(field_key, static_cast<int>(*kind), text);
  if (!field) {
    out.kind = RuleKind::FolderNamePattern;
    const auto found = slot_of.find(key);
    if (found != slot_of.end()) {
      out.slot = found->second;
      return out;
    }
    FolderNamePattern names;
    names.byFolderId.reserve(ctx->folderNames.size());
    for (const auto& [id, name] : ctx->folderNames) names.byFolderId.emplace(id, pattern->found_in(name));
    names.emptyMatches = pattern->found_in({});
    out.slot = static_cast<uint32_t>(folderNamePatterns.size());
    folderNamePatterns.push_back(std::move(names));
    slot_of.emplace(key, out.slot);
    return out;
  }

  out.kind = RuleKind::Pattern;
  out.field = *field;
  const auto found = slot_of.find(key);
  if (found != slot_of.end()) {
    out.slot = found->second;
    return out;
  }
  out.slot = slots++;
  slot_of.emplace(key, out.slot);
  fields[static_cast<size_t>(*field)].patterns.push_back(
      SlotPattern{out.slot, std::move(*pattern), rule_pattern_text(*kind, text)});
  return out;
}

void CountPlan::Impl::build_sets() {
  for (FieldPatterns& f : fields) {
    if (f.patterns.size() < 2) {
      f.outsideSet = f.patterns;
      continue;
    }
    // Decide once which patterns the sets hold; every thread's copy is then
    // built from the same list in the same order.
    RE2::Set probe(rule_pattern_options(), RE2::UNANCHORED);
    for (const SlotPattern& p : f.patterns) {
      if (probe.Add(re2::StringPiece(p.text.data(), p.text.size()), nullptr) < 0) f.outsideSet.push_back(p);
      else f.slotOfSetIndex.push_back(p.slot);
    }
    f.useSet = !f.slotOfSetIndex.empty() && probe.Compile();
    if (!f.useSet) {
      f.slotOfSetIndex.clear();
      f.outsideSet = f.patterns;
    }
  }
}

const CountPlan::ThreadSets& CountPlan::Impl::sets_of_this_thread() const {
  std::unique_ptr<ThreadSets>& local = threadSets.local();
  if (!local) {
    local = std::make_unique<ThreadSets>();
    for (size_t i = 0; i < kTextFields; ++i)
      if (fields[i].useSet) local->byField[i] = compile_set(fields[i]);
  }
  return *local;
}

void CountPlan::Impl::reset(Scratch& s) const {
  std::fill(s.fieldDone.begin(), s.fieldDone.end(), uint8_t{0});
  std::fill(s.groupState.begin(), s.groupState.end(), uint8_t{0});
}

void CountPlan::Impl::compute_field(TextField field, const records::ItemMeta& item, Scratch& s) const {
  const FieldPatterns& f = fields[static_cast<size_t>(field)];
  for (const SlotPattern& p : f.patterns) s.patternHits[p.slot] = 0;
  std::string_view text;
  switch (field) {
    case TextField::Name: text = item.name; break;
    case TextField::Url: text = item.url; break;
    case TextField::Annotation: text = item.annotation; break;
    case TextField::Camera: text = camera_text(item); break;
    case TextField::Comments:
      // An item without comments matches no pattern on them, not even one
      // that accepts the empty text.
      if (item.comments.empty()) return;
      if (item.comments.size() == 1) {
        text = item.comments.front().annotation;
      } else {
        s.joined.clear();
        for (const records::ItemComment& c : item.comments) s.joined += c.annotation;
        text = s.joined;
      }
      break;
  }
  const re2::StringPiece piece(text.data(), text.size());
  const RE2::Set* set = s.sets->byField[static_cast<size_t>(field)].get();
  bool one_by_one = set == nullptr;
  if (set) {
    RE2::Set::ErrorInfo error{RE2::Set::kNoError};
    if (set->Match(piece, &s.setMatches, &error)) {
      for (const int i : s.setMatches) s.patternHits[f.slotOfSetIndex[static_cast<size_t>(i)]] = 1;
    } else if (error.kind != RE2::Set::kNoError) {
      one_by_one = true;
    }
  }
  for (const SlotPattern& p : one_by_one ? f.patterns : f.outsideSet)
    s.patternHits[p.slot] = p.pattern.found_in(text) ? 1 : 0;
}

bool CountPlan::Impl::rule_matches(const PlanRule& r, const ItemFacts& facts, Scratch& s) const {
  switch (r.kind) {
    case RuleKind::Never: return false;
    case RuleKind::Generic: return match_property_rule(*ctx, r.property, *r.rule, facts);
    case RuleKind::Pattern: {
      const auto field = static_cast<size_t>(r.field);
      if (!s.fieldDone[field]) {
        compute_field(r.field, facts.item, s);
        s.fieldDone[field] = 1;
      }
      return s.patternHits[r.slot] != 0;
    }
    case RuleKind::FolderNamePattern: {
      const FolderNamePattern& names = folderNamePatterns[r.slot];
      for (const std::string& id : facts.item.folders) {
        const auto it = names.byFolderId.find(id);
        if (it == names.byFolderId.end() ? names.emptyMatches : it->second) return true;
      }
      return false;
    }
  }
  return false;
}

bool CountPlan::Impl::group_passes(uint32_t g, const ItemFacts& facts, Scratch& s) const {
  if (s.groupState[g] != 0) return s.groupState[g] == 1;
  const PlanGroup& group = groups[g];
  bool value = true;
  switch (group.mode) {
    case GroupMode::Any:
      value = group.begin == group.end;
      for (uint32_t i = group.begin; i != group.end && !value; ++i) value = rule_matches(rules[i], facts, s);
      break;
    case GroupMode::All:
      for (uint32_t i = group.begin; i != group.end && value; ++i) value = rule_matches(rules[i], facts, s);
      break;
    case GroupMode::Every:
      // Every rule is looked at, as for an unknown match text; rules are pure,
      // so stopping at the first failure gives the same value.
      for (uint32_t i = group.begin; i != group.end && value; ++i) value = rule_matches(rules[i], facts, s);
      break;
  }
  const bool passes = value != group.negated;
  s.groupState[g] = passes ? 1 : 2;
  return passes;
}

bool CountPlan::Impl::folder_matches(size_t k, const ItemFacts& facts, Scratch& s) const {
  const PlanFolder& f = folders[k];
  if (f.never) return false;
  for (const uint32_t g : f.groups)
    if (!group_passes(g, facts, s)) return false;
  return true;
}

CountPlan::CountPlan(const RuleContext& ctx, std::span<const records::SmartFolder* const> folders)
    : impl_(std::make_unique<Impl>()) {
  impl_->ctx = &ctx;
  impl_->build(folders);
}

CountPlan::~CountPlan() = default;
CountPlan::CountPlan(CountPlan&&) noexcept = default;
CountPlan& CountPlan::operator=(CountPlan&&) noexcept = default;

CountPlan::Scratch CountPlan::make_scratch() const {
  Scratch s;
  s.sets = &impl_->sets_of_this_thread();
  s.patternHits.assign(impl_->slots, 0);
  s.fieldDone.assign(kTextFields, 0);
  s.groupState.assign(impl_->groups.size(), 0);
  return s;
}

size_t CountPlan::folder_count() const { return impl_->folders.size(); }

void CountPlan::count_item(const ItemFacts& facts, Scratch& scratch, std::span<uint64_t> counts) const {
  impl_->reset(scratch);
  for (size_t k = 0; k < impl_->folders.size(); ++k)
    if (impl_->folder_matches(k, facts, scratch)) ++counts[k];
}

bool CountPlan::matches(size_t k, const ItemFacts& facts, Scratch& scratch) const {
  impl_->reset(scratch);
  return impl_->folder_matches(k, facts, scratch);
}

}  // namespace kavix::rules
