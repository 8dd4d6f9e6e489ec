/*
 * Turns a list of smart folders into a flat plan that decides, one item at a time, which of those
 * folders select it. Construction walks each folder's parent chain into a list of shared condition
 * groups. It sorts each rule into a kind: pattern, lowered text, tags or folders, folder-name
 * lookup, or the generic matcher. Identical patterns share one numbered slot, and per text field
 * it settles which patterns go into an RE2::Set. Per item, a Scratch caches pattern hits, lowered
 * texts and group results, so a group reached by several folders is evaluated once; count_item and
 * matches reset it first.
 */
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
// Must equal the number of TextField values, since it sizes the per-field arrays and the Scratch
// vectors indexed by the field.
constexpr size_t kTextFields = 5;

// Any other property gives nullopt. plan_rule then leaves such a rule to the generic matcher,
// except FolderName, which gets its own per-folder-id handling.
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

// Picks the branch of rule_matches. Never always fails, and Generic calls match_property_rule for
// each item.
enum class RuleKind : uint8_t { Never, Generic, Pattern, FolderNamePattern, Text, FolderNameText, Tags };

// One planned rule, with `field` and `slot` only meaningful for the kinds that use them. `rule`
// points into the folder's condition, so the conditions must outlive the plan.
struct PlanRule {
  RuleKind kind = RuleKind::Never;
  Property property = Property::Name;
  TextField field = TextField::Name;
  uint32_t slot = 0;  // pattern slot, folder-name pattern, text rule or tags rule index
  const records::Rule* rule = nullptr;
};

// Any and All come from the condition's match text, and any other match text gives Every, which is
// evaluated like All.
enum class GroupMode : uint8_t { Any, All, Every };

// The rules of a group are the half-open range [begin, end) of Impl::rules, laid out when the
// condition is first planned.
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

// `slot` indexes Scratch::patternHits. `text` is the source added to RE2 sets and can differ from
// the rule's value text.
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
  std::vector<uint32_t> emptyTextHits;   // slots whose pattern matches the empty text
};

// A set of the field's patterns, added in slotOfSetIndex order; null when it
// does not compile.
std::unique_ptr<RE2::Set> compile_set(const FieldPatterns& f) {
  // Sets report matches by the order patterns were added. Adding only slotOfSetIndex members, in
  // f.patterns order, reproduces the probe's order, so set index i maps to slotOfSetIndex[i].
  auto set = std::make_unique<RE2::Set>(rule_pattern_options(), RE2::UNANCHORED);
  for (const SlotPattern& p : f.patterns)
    if (std::find(f.slotOfSetIndex.begin(), f.slotOfSetIndex.end(), p.slot) != f.slotOfSetIndex.end() &&
        set->Add(re2::StringPiece(p.text.data(), p.text.size()), nullptr) < 0)
      return nullptr;
  // A failed Add or Compile gives null, which compute_field treats as running every pattern
  // singly.
  return set->Compile() ? std::move(set) : nullptr;
}

// "equal", "contain", "uncontain" with the value already in lower case.
enum class TextMethod : uint8_t { Equal, Contain, Uncontain };
// A plain text rule resolved at build time; text_matches lowers the item's text and compares it to
// loweredValue.
struct TextRule {
  TextMethod method = TextMethod::Equal;
  std::string loweredValue;
};

enum class TagsMethod : uint8_t { NotEmpty, Empty, Intersection, Union, Identity, Equal };
// Rule texts of a tags or folders rule, read once. Long lists are looked up
// through `index`; short ones are compared one by one.
struct TagsRule {
  TagsMethod method = TagsMethod::NotEmpty;
  bool folders = false;  // the item's folder ids rather than its tags
  bool refuseEmptyList = false;
  // Intersection and Equal compare the number of found texts against this. For Tags, a count of 0
  // is refused (see tags_match).
  size_t count = 0;  // rule texts, repeats included
  std::vector<std::string> distinct;
  std::unordered_map<std::string_view, uint32_t> index;  // filled when distinct is long
};
constexpr size_t kShortTagList = 16;

// Folder-name pattern results precomputed per folder id, so each item only does lookups.
struct FolderNamePattern {
  std::unordered_map<std::string_view, bool> byFolderId;  // every folder with a name
  bool emptyMatches = false;                              // a folder id without a name reads ""
};

}  // namespace

// Each thread's own compiled sets, one per text field; null where the field uses no set or
// compilation failed.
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
  std::vector<TextRule> textRules;
  std::vector<TagsRule> tagsRules;
  // Keys are views of ctx->folderNames ids, and the values are the lowered names, built only when
  // the first folder-name text rule is planned.
  std::unordered_map<std::string_view, std::string> loweredFolderNames;  // filled when a rule needs them
  // The largest indexed (long) rule list; it sizes Scratch::tagStamp so every index fits.
  size_t longestTagList = 0;
  // Next free pattern slot, shared by all five fields, so patternHits is one flat vector.
  uint32_t slots = 0;
  // Mutable because sets are created lazily from const methods, one entry per thread.
  mutable tbb::enumerable_thread_specific<std::unique_ptr<ThreadSets>> threadSets;

  void build(std::span<const records::SmartFolder* const> list);
  PlanRule plan_rule(const records::Rule& rule, std::map<std::tuple<int, int, std::string>, uint32_t>& slot_of);
  void build_sets();

  const ThreadSets& sets_of_this_thread() const;
  PlanRule plan_text_rule(PlanRule out, const records::Rule& rule);
  PlanRule plan_tags_rule(PlanRule out, const records::Rule& rule);
  bool text_matches(const PlanRule& r, const ItemFacts& facts, Scratch& s) const;
  bool tags_match(const TagsRule& t, const records::ItemMeta& item, Scratch& s) const;
  void compute_field(TextField field, const records::ItemMeta& item, Scratch& s) const;
  bool rule_matches(const PlanRule& r, const ItemFacts& facts, Scratch& s) const;
  bool group_passes(uint32_t g, const ItemFacts& facts, Scratch& s) const;
  bool folder_matches(size_t k, const ItemFacts& facts, Scratch& s) const;
  void reset(Scratch& s) const;
};

void CountPlan::Impl::build(std::span<const records::SmartFolder* const> list) {
  std::unordered_map<const records::Condition*, uint32_t> group_of;
  std::map<std::tuple<int, int, std::string>, uint32_t> slot_of;  // (field or -1 for folder names, kind, text)

  // Groups are deduplicated by condition address, so a parent reached from several folders is
  // planned once. Its rules are planned once too, and later share one groupState entry per item.
  auto group_index = [&](const records::Condition& c) {
    const auto found = group_of.find(&c);
    if (found != group_of.end()) return found->second;
    PlanGroup g;
    // Any match text other than kMatchAny and kMatchAll gives Every.
    g.mode = c.match == records::kMatchAny ? GroupMode::Any
             : c.match == records::kMatchAll ? GroupMode::All
                                             : GroupMode::Every;
    // Only the exact text "FALSE" negates; an absent or other boolean leaves the group as is.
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
  // Each folder in `list` becomes folders[k] at the same index, which is the index count_item
  // increments.
  for (const records::SmartFolder* start : list) {
    PlanFolder plan;
    const records::SmartFolder* current = start;
    bool finished = false;
    // Up to limit+1 folders are visited. Example: with 3 folders known by id, a cycle a→b→a is
    // still unfinished after 4 steps, so the folder becomes never.
    for (size_t steps = 0; steps <= limit && !finished; ++steps) {
      if (current->conditions.empty()) break;
      for (const records::Condition& c : current->conditions) plan.groups.push_back(group_index(c));
      // A parent is not looked up when the id map is empty, so the walk ends there as finished.
      if (!current->parent || ctx->smartFoldersById.empty()) {
        finished = true;
        break;
      }
      const auto parent = ctx->smartFoldersById.find(*current->parent);
      // A parent id that names no known folder ends the walk normally; the groups gathered so far
      // still apply.
      if (parent == ctx->smartFoldersById.end()) {
        finished = true;
        break;
      }
      current = &parent->second;
    }
    plan.never = !finished;
    // Groups are dropped so folder_matches cannot evaluate them for a folder that selects nothing.
    if (plan.never) plan.groups.clear();
    folders.push_back(std::move(plan));
  }
  // Runs only after every rule is planned, since the sets need each field's complete pattern list.
  build_sets();
}

PlanRule CountPlan::Impl::plan_rule(const records::Rule& rule,
                                    std::map<std::tuple<int, int, std::string>, uint32_t>& slot_of) {
  PlanRule out;
  const std::optional<Property> property = property_of(rule.property);
  // An unknown property yields a rule that never matches, with `rule` left null.
  if (!property) return out;  // Never
  out.property = *property;
  out.rule = &rule;
  out.kind = RuleKind::Generic;

  // Tags and Folders rules are handled by plan_tags_rule whatever their method.
  if (*property == Property::Tags || *property == Property::Folders) return plan_tags_rule(out, rule);
  const std::optional<PatternKind> kind = pattern_kind_of(rule.method);
  const std::optional<TextField> field = text_field_of(*property);
  // Properties without a text field, other than FolderName, keep every method on the generic
  // matcher.
  if (!field && *property != Property::FolderName) return out;
  // Without a pattern kind the method is a plain text one; plan_text_rule may still fall back to
  // Generic.
  if (!kind) return plan_text_rule(out, rule);

  // A pattern rule: resolved to its compiled pattern here, as the text matcher
  // would resolve it for every item.
  std::string text = rule_value_text(rule.value);
  // An empty value makes the pattern rule fail for every item.
  if (text.empty()) {
    out.kind = RuleKind::Never;
    return out;
  }
  std::optional<CompiledPattern> pattern;
  // A pattern already in the context's cache is copied; otherwise it is compiled here once, and a
  // failed compile makes the rule Never.
  if (const auto* entry = ctx->rulePatterns.find(*kind, text)) pattern = *entry;
  else pattern = rule_regex_pattern(*kind, text);
  if (!pattern) {
    out.kind = RuleKind::Never;
    return out;
  }

  // Folder-name keys use -1, so they never collide with the field keys 0 to 4 in the shared
  // slot_of map.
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
    // An item's folder id missing from folderNames reads as "", so that result is kept separately.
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
  // An identical (field, kind, text) reuses the slot above; only a new one adds a pattern to the
  // field.
  out.slot = slots++;
  slot_of.emplace(key, out.slot);
  fields[static_cast<size_t>(*field)].patterns.push_back(
      SlotPattern{out.slot, std::move(*pattern), rule_pattern_text(*kind, text)});
  return out;
}

PlanRule CountPlan::Impl::plan_text_rule(PlanRule out, const records::Rule& rule) {
  TextRule t;
  // Any other method, such as "empty" or "not-empty", returns `out` still Generic.
  if (rule.method == "equal") t.method = TextMethod::Equal;
  else if (rule.method == "contain") t.method = TextMethod::Contain;
  else if (rule.method == "uncontain") t.method = TextMethod::Uncontain;
  else return out;  // "empty", "not-empty" and the rest stay with the plain matcher
  const std::string value = rule_value_text(rule.value);
  if (value.empty()) {
    out.kind = RuleKind::Never;
    return out;
  }
  t.loweredValue = rule_lower_case(value);
  if (const std::optional<TextField> field = text_field_of(out.property)) {
    out.kind = RuleKind::Text;
    out.field = *field;
  } else {
    out.kind = RuleKind::FolderNameText;
    // Filled from all folder names once, so each item only needs a lookup.
    if (loweredFolderNames.empty())
      for (const auto& [id, name] : ctx->folderNames) loweredFolderNames.emplace(id, rule_lower_case(name));
  }
  out.slot = static_cast<uint32_t>(textRules.size());
  textRules.push_back(std::move(t));
  return out;
}

PlanRule CountPlan::Impl::plan_tags_rule(PlanRule out, const records::Rule& rule) {
  TagsRule t;
  const std::string_view m = rule.method;
  // An unrecognised method makes the rule Never rather than Generic.
  if (m == "not-empty") t.method = TagsMethod::NotEmpty;
  else if (m == "empty") t.method = TagsMethod::Empty;
  else if (m == "intersection") t.method = TagsMethod::Intersection;
  else if (m == "union") t.method = TagsMethod::Union;
  else if (m == "identity") t.method = TagsMethod::Identity;
  else if (m == "equal") t.method = TagsMethod::Equal;
  else {
    out.kind = RuleKind::Never;
    return out;
  }
  t.folders = out.property == Property::Folders;
  // Only the tags rule treats an empty rule list as failing Intersection and Equal; the folders
  // rule does not.
  t.refuseEmptyList = out.property == Property::Tags;
  std::vector<std::string> texts = rule_number_text(rule.value);
  t.count = texts.size();
  for (std::string& text : texts)
    if (std::find(t.distinct.begin(), t.distinct.end(), text) == t.distinct.end()) t.distinct.push_back(std::move(text));
  // Lists of up to 16 distinct texts are scanned directly in tags_match; longer ones get a hash
  // index and use tagStamp.
  if (t.distinct.size() > kShortTagList) {
    for (size_t i = 0; i < t.distinct.size(); ++i) t.index.emplace(t.distinct[i], static_cast<uint32_t>(i));
    longestTagList = std::max(longestTagList, t.distinct.size());
  }
  out.kind = RuleKind::Tags;
  out.slot = static_cast<uint32_t>(tagsRules.size());
  tagsRules.push_back(std::move(t));
  return out;
}

void CountPlan::Impl::build_sets() {
  for (FieldPatterns& f : fields) {
    // Empty texts are common (no source address, no note) and need no search.
    for (const SlotPattern& p : f.patterns)
      if (p.pattern.found_in({})) f.emptyTextHits.push_back(p.slot);
    // With fewer than two patterns a set buys nothing, so each pattern runs on its own.
    if (f.patterns.size() < 2) {
      f.outsideSet = f.patterns;
      continue;
    }
    // Decide once which patterns the sets hold; every thread's copy is then
    // built from the same list in the same order.
    RE2::Set probe(rule_pattern_options(), RE2::UNANCHORED);
    for (const SlotPattern& p : f.patterns) {
      // A pattern RE2::Set refuses is kept out and always run on its own.
      if (probe.Add(re2::StringPiece(p.text.data(), p.text.size()), nullptr) < 0) f.outsideSet.push_back(p);
      else f.slotOfSetIndex.push_back(p.slot);
    }
    // If nothing was added or the probe does not compile, the field drops its set and runs every
    // pattern singly.
    f.useSet = !f.slotOfSetIndex.empty() && probe.Compile();
    if (!f.useSet) {
      f.slotOfSetIndex.clear();
      f.outsideSet = f.patterns;
    }
  }
}

const CountPlan::ThreadSets& CountPlan::Impl::sets_of_this_thread() const {
  // Each calling thread gets its own entry. The first call on a thread compiles its sets, so later
  // scratches on that thread reuse them.
  std::unique_ptr<ThreadSets>& local = threadSets.local();
  if (!local) {
    local = std::make_unique<ThreadSets>();
    for (size_t i = 0; i < kTextFields; ++i)
      if (fields[i].useSet) local->byField[i] = compile_set(fields[i]);
  }
  return *local;
}

void CountPlan::Impl::reset(Scratch& s) const {
  // patternHits is not cleared here; compute_field clears a field's slots before filling them. The
  // lowered strings stay allocated but are marked stale.
  std::fill(s.fieldDone.begin(), s.fieldDone.end(), uint8_t{0});
  std::fill(s.lowerDone.begin(), s.lowerDone.end(), uint8_t{0});
  std::fill(s.groupState.begin(), s.groupState.end(), uint8_t{0});
}

void CountPlan::Impl::compute_field(TextField field, const records::ItemMeta& item, Scratch& s) const {
  const FieldPatterns& f = fields[static_cast<size_t>(field)];
  // Clearing first means a return on empty comments leaves every slot of the field as a miss.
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
      // A single comment is read in place; several are concatenated into s.joined with no
      // separator.
      if (item.comments.size() == 1) {
        text = item.comments.front().annotation;
      } else {
        s.joined.clear();
        for (const records::ItemComment& c : item.comments) s.joined += c.annotation;
        text = s.joined;
      }
      break;
  }
  // Empty text skips the search, and only the precomputed empty-text matches are hits.
  if (text.empty()) {
    for (const uint32_t slot : f.emptyTextHits) s.patternHits[slot] = 1;
    return;
  }
  const re2::StringPiece piece(text.data(), text.size());
  // These are the sets of the thread that made the scratch; null means no set for this field.
  const RE2::Set* set = s.sets->byField[static_cast<size_t>(field)].get();
  bool one_by_one = set == nullptr;
  if (set) {
    RE2::Set::ErrorInfo error{RE2::Set::kNoError};
    // On success setMatches holds set indices, translated to slots through slotOfSetIndex.
    if (set->Match(piece, &s.setMatches, &error)) {
      for (const int i : s.setMatches) s.patternHits[f.slotOfSetIndex[static_cast<size_t>(i)]] = 1;
    } else if (error.kind != RE2::Set::kNoError) {
      one_by_one = true;
    }
  }
  // Patterns outside the set always run here. In the fallback the full list overwrites any set
  // hits.
  for (const SlotPattern& p : one_by_one ? f.patterns : f.outsideSet)
    s.patternHits[p.slot] = p.pattern.found_in(text) ? 1 : 0;
}

bool CountPlan::Impl::text_matches(const PlanRule& r, const ItemFacts& facts, Scratch& s) const {
  const TextRule& t = textRules[r.slot];
  auto test = [&](std::string_view lowered) {
    switch (t.method) {
      case TextMethod::Equal: return lowered == t.loweredValue;
      case TextMethod::Contain: return lowered.find(t.loweredValue) != std::string_view::npos;
      case TextMethod::Uncontain: return lowered.find(t.loweredValue) == std::string_view::npos;
    }
    return false;
  };
  const records::ItemMeta& item = facts.item;
  // The item matches if any of its folders passes, and a folder id without a name is tested as "".
  // An item with no folders fails every method, "uncontain" included.
  if (r.kind == RuleKind::FolderNameText) {
    for (const std::string& id : item.folders) {
      const auto it = loweredFolderNames.find(id);
      if (test(it == loweredFolderNames.end() ? std::string_view{} : std::string_view{it->second})) return true;
    }
    return false;
  }
  // With no comments every method fails, "uncontain" included.
  if (r.field == TextField::Comments && item.comments.empty()) return false;
  const auto field = static_cast<size_t>(r.field);
  // The lowered field is computed once per item and shared by every text rule on that field.
  if (!s.lowerDone[field]) {
    std::string_view text;
    switch (r.field) {
      case TextField::Name: text = item.name; break;
      case TextField::Url: text = item.url; break;
      case TextField::Annotation: text = item.annotation; break;
      case TextField::Camera: text = camera_text(item); break;
      case TextField::Comments:
        // Lowered whole: a final sigma depends on what follows it.
        s.joined.clear();
        for (const records::ItemComment& c : item.comments) s.joined += c.annotation;
        text = s.joined;
        break;
    }
    s.lowered[field] = rule_lower_case(text);
    s.lowerDone[field] = 1;
  }
  return test(s.lowered[field]);
}

bool CountPlan::Impl::tags_match(const TagsRule& t, const records::ItemMeta& item, Scratch& s) const {
  const std::vector<std::string>& values = t.folders ? item.folders : item.tags;
  // These two ignore the rule texts entirely.
  if (t.method == TagsMethod::NotEmpty) return !values.empty();
  if (t.method == TagsMethod::Empty) return values.empty();
  // w: rule texts (each counted once) found among the item's values.
  size_t w = 0;
  // Short lists: each distinct rule text is searched in the item's values.
  if (t.index.empty()) {
    for (const std::string& text : t.distinct)
      if (std::find(values.begin(), values.end(), text) != values.end()) ++w;
  } else {
    // The epoch makes old stamps stale without clearing; only when the counter wraps to 0 is the
    // array zeroed once.
    if (++s.tagEpoch == 0) {
      std::fill(s.tagStamp.begin(), s.tagStamp.end(), 0u);
      s.tagEpoch = 1;
    }
    for (const std::string& v : values) {
      const auto it = t.index.find(v);
      // The stamp stops an item value repeated in the item from counting the same rule text twice.
      if (it == t.index.end() || s.tagStamp[it->second] == s.tagEpoch) continue;
      s.tagStamp[it->second] = s.tagEpoch;
      ++w;
    }
  }
  const bool any = w > 0;
  // Example: rule texts [a,b], item tags [b,c] give w=1, so Union is true, while Intersection,
  // Identity and Equal are false.
  const bool all = w == t.count && !(t.refuseEmptyList && t.count == 0);
  switch (t.method) {
    case TagsMethod::Intersection: return all;
    case TagsMethod::Union: return any;
    case TagsMethod::Identity: return !any;
    // Example: rule [a,b] with item [a,b,a] gives w=2 and all true, but 3 values ≠ 2, so Equal
    // fails.
    case TagsMethod::Equal: return all && values.size() == t.count;
    default: return false;
  }
}

bool CountPlan::Impl::rule_matches(const PlanRule& r, const ItemFacts& facts, Scratch& s) const {
  switch (r.kind) {
    case RuleKind::Never: return false;
    // Rules left Generic are evaluated by the shared matcher for each item, with no
    // precomputation.
    case RuleKind::Generic: return match_property_rule(*ctx, r.property, *r.rule, facts);
    case RuleKind::Pattern: {
      const auto field = static_cast<size_t>(r.field);
      if (!s.fieldDone[field]) {
        // The first pattern rule on a field runs every pattern of that field, so later ones read
        // their slot.
        compute_field(r.field, facts.item, s);
        s.fieldDone[field] = 1;
      }
      return s.patternHits[r.slot] != 0;
    }
    case RuleKind::Text:
    case RuleKind::FolderNameText: return text_matches(r, facts, s);
    case RuleKind::Tags: return tags_match(tagsRules[r.slot], facts.item, s);
    case RuleKind::FolderNamePattern: {
      const FolderNamePattern& names = folderNamePatterns[r.slot];
      // Any folder of the item whose precomputed result is true selects it; with no folders the
      // rule fails.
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
  // groupState: 0 means not yet evaluated for this item, 1 passed and 2 failed.
  if (s.groupState[g] != 0) return s.groupState[g] == 1;
  const PlanGroup& group = groups[g];
  bool value = true;
  switch (group.mode) {
    case GroupMode::Any:
      // An empty Any group passes; otherwise it stops at the first matching rule.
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
  // Negation flips the combined value. Example: a negated Any group where no rule matches passes.
  const bool passes = value != group.negated;
  s.groupState[g] = passes ? 1 : 2;
  return passes;
}

bool CountPlan::Impl::folder_matches(size_t k, const ItemFacts& facts, Scratch& s) const {
  const PlanFolder& f = folders[k];
  // Walks that hit a folder without groups or exceed the step limit select nothing.
  if (f.never) return false;
  for (const uint32_t g : f.groups)
    if (!group_passes(g, facts, s)) return false;
  return true;
}

// The plan keeps pointers and views into `ctx` and the folders' conditions, which must stay alive
// and unchanged while it is used.
CountPlan::CountPlan(const RuleContext& ctx, std::span<const records::SmartFolder* const> folders)
    : impl_(std::make_unique<Impl>()) {
  impl_->ctx = &ctx;
  impl_->build(folders);
}

CountPlan::~CountPlan() = default;
CountPlan::CountPlan(CountPlan&&) noexcept = default;
CountPlan& CountPlan::operator=(CountPlan&&) noexcept = default;

// Sized to this plan; its sets are those of the calling thread, as count_matching does by making
// one per range.
CountPlan::Scratch CountPlan::make_scratch() const {
  Scratch s;
  s.sets = &impl_->sets_of_this_thread();
  s.patternHits.assign(impl_->slots, 0);
  s.fieldDone.assign(kTextFields, 0);
  s.lowerDone.assign(kTextFields, 0);
  s.lowered.resize(kTextFields);
  s.tagStamp.assign(impl_->longestTagList, 0);
  s.groupState.assign(impl_->groups.size(), 0);
  return s;
}

size_t CountPlan::folder_count() const { return impl_->folders.size(); }

// `counts` needs one entry per folder passed to the constructor, in that order. Group results are
// reused across folders for this one item.
void CountPlan::count_item(const ItemFacts& facts, Scratch& scratch, std::span<uint64_t> counts) const {
  impl_->reset(scratch);
  for (size_t k = 0; k < impl_->folders.size(); ++k)
    if (impl_->folder_matches(k, facts, scratch)) ++counts[k];
}

// Resets first, so no group result carries over from an earlier call.
bool CountPlan::matches(size_t k, const ItemFacts& facts, Scratch& scratch) const {
  impl_->reset(scratch);
  return impl_->folder_matches(k, facts, scratch);
}

}  // namespace kavix::rules
