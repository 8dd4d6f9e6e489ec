/*
 * Builds and reads the per-kind map from a text rule's value to its compiled RE2 pattern.
 * build_rule_regex_cache scans every rule of every smart folder once, keeps only pattern methods
 * on text properties with a non-empty value, and compiles each distinct kind and value pair a
 * single time, storing failures too. match_text_rule then looks entries up with find and compiles
 * by itself only on a miss. Cached and uncached patterns alike use rule_pattern_options, so both
 * give the same answer.
 */
#include "rules/pattern_cache.hpp"

#include <re2/re2.h>

#include <string>

#include "rules/matchers.hpp"
#include "rules/pattern_options.hpp"

namespace kavix::rules {

namespace {

using namespace std::string_view_literals;

// These must be the properties whose evaluator branch calls match_text_rule, or their patterns are
// compiled by match_text_rule on each call instead.
bool is_pattern_property(std::string_view p) {
  return p == "url"sv || p == "name"sv || p == "camera"sv || p == "comments"sv || p == "annotation"sv ||
         p == "folderName"sv;
}

void add_rules(RulePatternCache& cache, const records::SmartFolder& folder) {
  for (const auto& condition : folder.conditions) {
    for (const auto& rule : condition.rules) {
      const auto kind = pattern_kind_of(rule.method);
      if (!kind || !is_pattern_property(rule.property)) continue;
      std::string text = rule_value_text(rule.value);
      if (text.empty()) continue;
      PatternMap& map = cache.byKind[static_cast<size_t>(*kind)];
      // A value used by several folders is compiled once; the first result, failure included, is
      // kept.
      if (map.contains(text)) continue;
      auto pattern = rule_regex_pattern(*kind, text);
      map.emplace(std::move(text), std::move(pattern));
    }
  }
}

}  // namespace

std::optional<PatternKind> pattern_kind_of(std::string_view method) {
  if (method == "regex"sv) return PatternKind::Regex;
  if (method == "startWith"sv) return PatternKind::StartWith;
  if (method == "endWith"sv) return PatternKind::EndWith;
  return std::nullopt;
}

RE2::Options rule_pattern_options() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  // Case is ignored, so "^abc" matches "ABCdef".
  options.set_case_sensitive(false);
  // Without POSIX syntax "^" and "$" anchor the whole text and no multi-line
  // mode is on; "." stays off line breaks.
  options.set_posix_syntax(false);
  options.set_dot_nl(false);
  // A refused pattern writes nothing to the log; compile returns none instead.
  options.set_log_errors(false);
  return options;
}

std::optional<CompiledPattern> CompiledPattern::compile(std::string_view pattern) {
  // The shared pointer lets copies of a CompiledPattern use one compiled program.
  auto re = std::make_shared<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), rule_pattern_options());
  if (!re->ok()) return std::nullopt;
  return CompiledPattern(std::move(re));
}

bool CompiledPattern::found_in(std::string_view text) const {
  // The match is unanchored, so "ab" is found in "xaby"; anchors come only from the pattern text.
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re_);
}

std::string rule_pattern_text(PatternKind kind, std::string_view value_text) {
  std::string pattern;
  pattern.reserve(value_text.size() + 1);
  // The value is not escaped: startWith "a.c" also matches "abcd", and a value with unbalanced
  // brackets fails to compile.
  if (kind == PatternKind::StartWith) pattern.push_back('^');
  pattern.append(value_text);
  if (kind == PatternKind::EndWith) pattern.push_back('$');
  return pattern;
}

std::optional<CompiledPattern> rule_regex_pattern(PatternKind kind, std::string_view value_text) {
  return CompiledPattern::compile(rule_pattern_text(kind, value_text));
}

// The transparent hash and equal_to<> let a string_view be looked up without building a
// std::string.
const std::optional<CompiledPattern>* RulePatternCache::find(PatternKind kind, std::string_view value_text) const {
  const PatternMap& map = byKind[static_cast<size_t>(kind)];
  const auto it = map.find(value_text);
  return it == map.end() ? nullptr : &it->second;
}

RulePatternCache build_rule_regex_cache(const std::unordered_map<std::string, records::SmartFolder>& smart_folders) {
  RulePatternCache cache;
  for (const auto& [id, folder] : smart_folders) add_rules(cache, folder);
  return cache;
}

}  // namespace kavix::rules
